// publish: makes a release folder from a folder of suite files (the files named with their
// trailing "t", and the listing VersionFile.ini with per-file digests), checks a published
// one, and shows what clients will fetch.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "ToolEntry.h"

using namespace publish;

namespace {

const char kToolVersion[] = "publish 1.1";

// The commands and options are written out by hand here and nothing ties them to kCommands, so a
// new command needs an entry in both.
const char kUsage[] =
    "usage:\n"
    "  publish build --from DIR --version V --out SERVERDIR [--previous OLD_VersionFile.ini]\n"
    "                [--carry-from OLD_SERVERDIR | --allow-missing] [--dry-run] [--json]\n"
    "                [--patch-from OLD_SERVERDIR ...] [--sign KEY.key ...]\n"
    "      DIR mirrors the installation folder (programs at its top, pictures under\n"
    "      ressrc\\, data under Data\\). Writes SERVERDIR/<name>t for every file and\n"
    "      SERVERDIR/VersionFile.ini (UTF-16 LE); SERVERDIR must be new or empty.\n"
    "      --carry-from copies the files the suite folder no longer has from the release\n"
    "      before (its listing is the previous one unless --previous names another).\n"
    "      --patch-from OLD_SERVERDIR (repeatable, Linux program): patches from the files\n"
    "      of that earlier release folder, listed beside the entries.\n"
    "      --sign KEY signs the listing with KEY.key from keygen: --expires DAYS or\n"
    "      YYYY-MM-DDTHH:MM:SSZ (default 30 days), --serial N (default the previous\n"
    "      listing's + 1, and never lower), --product NAME (default Lumetra).\n"
    "  publish verify --listing VersionFile.ini --server SERVERDIR [--folders-only] [--json]\n"
    "                 [--key KEY.pub [--product NAME]]\n"
    "  publish keygen --out KEYBASE   (KEYBASE.key, owner only, and KEYBASE.pub)\n"
    "  publish diff OLD_VersionFile.ini NEW_VersionFile.ini [--json]\n"
    "  publish plan --client INSTALL_DIR_OR_UPDATECONFIG --release SERVERDIR [--json]\n"
    "      what that client fetches, in which order, how many bytes, and what fails\n"
    "  publish --version\n"
    "exit status: 0 done, 1 refused or failed (with a message), 2 command line not understood\n";

// One line per command.
const struct {
  // Compared whole and case-sensitively with the first argument; abbreviations do not match.
  const char* name;
  // Gets the arguments after the command's name; what it returns becomes the result of the lambda
  // in ToolRun.
  int (*run)(const std::vector<std::string>& args);
} kCommands[] = {
    {"build", BuildCommand},
    {"verify", VerifyCommand},
    {"diff", DiffCommand},
    {"plan", PlanCommand},
    {"keygen", KeygenCommand},
};

}  // namespace

// args begins at the command, without the program's name. A help option is looked for first, then
// the empty command line, --version, the word help and last the table; what fits none of them
// leaves the lambda as a UsageError.
int ToolRun(const std::vector<std::string>& args) {
  return tool::RunCommand("publish", kUsage, [&] {
    // Looks at every argument, not just the first, so "publish build --from X -h" prints the usage
    // and builds nothing.
    for (const std::string& a : args) {
      if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        return 0;
      }
    }
    // Must stay ahead of the reads of args[0] below.
    if (args.empty()) throw UsageError{""};
    // With more words after it, --version falls through to the table, matches no name and ends as
    // an unknown command.
    if (args[0] == "--version" && args.size() == 1) {
      std::cout << kToolVersion << "\n";
      return 0;
    }
    if (args[0] == "help") {
      std::cout << kUsage;
      return 0;
    }
    // begin() + 1 is valid because the empty case has thrown; a command given alone gets an empty
    // list.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const auto& c : kCommands) {
      if (args[0] == c.name) return c.run(rest);
    }
    throw UsageError{"unknown command '" + args[0] + "'"};
  });
}
