// publish verify, diff and plan: a published release checked, two listings compared, and
// one client's view of a release.
#include <iostream>
#include <system_error>

#include "ClientPlan.h"
#include "Cli.h"
#include "text/Json.h"

namespace publish {
namespace {

// The JSON in this file is joined by hand, so a single text value has to pass through here for its
// quotes and escapes, while numbers and true/false go in bare. A new text field written without it
// would break the output at the first quote or backslash.
std::string J(const std::string& t) { return text::JsonString(t); }

}  // namespace

// Findings are collected first and printed afterwards, so a listing with problems still gets its
// full report before the Failure at the end. Each increase of bad comes with one line added to
// problems, which keeps the count in the final message equal to the lines listed; a new check has
// to do both.
int VerifyCommand(const std::vector<std::string>& args) {
  const Args a = ParseArgs(args, {"--listing", "--server", "--key", "--product"},
                           {"--json", "--folders-only"});
  const std::string file = a.Need("--listing", "verify");
  const fs::path server = fs::u8path(a.Need("--server", "verify"));
  const bool json = a.Flag("--json");
  std::error_code ec;
  if (!fs::is_directory(server, ec)) {
    throw Failure{Show(server) + " is not a folder; --server names the release folder"};
  }
  Listing listing = LoadListing(fs::u8path(file));
  // --folders-only can only switch the last argument off: where kFlatNames is false it stays false
  // whatever the flag says.
  const std::vector<VerifyLine> lines =
      VerifyServerFolder(listing, file, server, kFlatNames && !a.Flag("--folders-only"));
  int bad = 0;
  std::vector<std::string> problems;
  // The seal: checked against the key given, as the updater checks it; without one, named.
  std::string sealLine;
  // A product name is compared only during the check against a key, so on its own it is refused
  // instead of being silently ignored.
  if (a.Value("--product") && !a.Value("--key")) throw UsageError{"--product needs --key"};
  if (const std::string* keyFile = a.Value("--key")) {
    velqor::PublicKey point;
    std::string why;
    if (!ParsePublicKeyText(ReadWhole(fs::u8path(*keyFile)), &point, &why)) {
      throw Failure{Show(fs::u8path(*keyFile)) + ": " + why + " (give the .pub file keygen made)"};
    }
    velqor::ReleaseTerms terms;
    // The listing is read again as raw bytes, because a signature covers the bytes and not the
    // parsed entries. An empty answer means the seal held, and the terms are used in that case
    // only.
    const std::string problem = SealProblem(ReadWhole(fs::u8path(file)), point, ProductOption(a), &terms);
    if (!problem.empty()) {
      ++bad;
      problems.push_back(file + ": " + problem);
    } else {
      sealLine = "signed by key " + KeyId(point) + ": " + terms.product + " serial " +
                 std::to_string(terms.serial) + ", expires " + velqor::FormatUtcTime(terms.expires);
      // Signed sizes stand in entry order, so sizes[0] belongs to entries[0], which is reported as
      // entry 1. The second bound keeps the index inside sizes when the two lists differ in
      // length.
      for (size_t i = 0; i < listing.entries.size() && i < terms.sizes.size(); ++i) {
        const fs::path p = server / fs::u8path(ServerPath(listing.entries[i].name));
        const uint64_t size = fs::file_size(p, ec);
        // Only a size that could be read is compared: 998 bytes on disk against 1000 signed is a
        // problem, while a failed file_size adds nothing in this loop.
        if (!ec && size != terms.sizes[i]) {
          ++bad;
          problems.push_back(file + ": entry " + std::to_string(i + 1) + " " +
                             ServerPath(listing.entries[i].name) + " holds " + std::to_string(size) +
                             " bytes, the listing signed " + std::to_string(terms.sizes[i]));
        }
      }
    }
  } else {
    velqor::ListingSeal seal;
    std::string why;
    // Without a key the seal is named and nothing more. A listing in which no seal is found leaves
    // sealLine empty and does not count as a problem.
    if (velqor::FindSeal(ReadWhole(fs::u8path(file)), &seal, &why)) {
      sealLine = "sealed by key " + seal.keyId + ": not checked (give --key KEY.pub)";
    }
  }
  std::vector<std::string> patchLines;
  Table table({{"entry", 5, true, 0}, {"version", 8, false, 2}, {"target folder", 20, false, 1},
               {"check", 11, false, 1}, {"name", 0, false, 1}});
  std::string entries;
  for (const VerifyLine& l : lines) {
    // This test comes before the two skips below, so a bad line is counted even when it gets no
    // row of its own.
    if (!l.good) {
      ++bad;
      problems.push_back(l.text);
    }
    // Entries count from 1; a line with index 0 gets no row in the table or the JSON, and if it
    // was good its text is dropped.
    if (l.index == 0) continue;
    if (l.name.empty()) {  // a line of an entry's patches, said after the table
      // A bad patch line is in problems already, so adding it here too would print it twice.
      if (l.good) patchLines.push_back(l.text);
      continue;
    }
    table.Add({std::to_string(l.index), l.version, l.target, l.status, l.name});
    // The comma is written before each object except the first, which leaves none trailing.
    // "problem" appears only on a bad entry, so its presence is itself a sign of failure.
    entries += std::string(entries.empty() ? "" : ",") + "{\"entry\":" + std::to_string(l.index) +
               ",\"name\":" + J(l.name) + ",\"version\":" + J(l.version) + ",\"target\":" +
               J(l.target) + ",\"check\":" + J(l.status) + (l.good ? "" : ",\"problem\":" + J(l.text)) +
               "}";
  }
  // The JSON is complete even for a bad release: the reader gets "good":false with the problems,
  // and the Failure below still follows. The lines of good patches appear in the text form only.
  if (json) {
    std::cout << "{\"listing\":" << J(file) << ",\"seal\":" << J(sealLine)
              << ",\"suite_version\":" << J(listing.version)
              << ",\"good\":" << (bad ? "false" : "true") << ",\"entries\":[" << entries
              << "],\"problems\":" << JsonList(problems) << "}\n";
  } else {
    if (!sealLine.empty()) std::cout << sealLine << "\n";
    std::cout << "suite version " << listing.version << "\n" << table.Text();
    for (const std::string& p : patchLines) std::cout << p << "\n";
    // Problems go to the error stream, so redirecting standard output keeps the table apart from
    // them.
    for (const std::string& p : problems) std::cerr << "publish: " << p << "\n";
  }
  if (bad) {
    throw Failure{file + ": " + std::to_string(bad) + " problem" + (bad == 1 ? "" : "s") +
                  "; put the listed files into the release folder as publish build wrote them "
                  "(or build the release again)"};
  }
  if (!json) std::cout << file << ": good, " << listing.entries.size() << " entries\n";
  return 0;
}

// Differences are a result and not a failure: the command returns 0 whether or not the listings
// differ, so a script has to read the output to learn what changed.
int DiffCommand(const std::vector<std::string>& args) {
  const Args a = ParseArgs(args, {}, {"--json"}, 2);
  if (a.positional.size() != 2) throw UsageError{"diff needs an old and a new listing"};
  const Listing before = LoadListing(fs::u8path(a.positional[0]));
  const Listing after = LoadListing(fs::u8path(a.positional[1]));
  const DiffReport r = DiffListings(before, after);
  if (a.Flag("--json")) {
    std::string rows;
    for (const DiffRow& d : r.rows) {
      rows += std::string(rows.empty() ? "" : ",") + "{\"entry\":" + std::to_string(d.index) +
              ",\"name\":" + J(d.name) + ",\"installed\":" + J(d.installed) + ",\"latest\":" +
              J(d.latest) + ",\"target\":" + J(d.target) + ",\"note\":" + J(d.note) +
              ",\"stops\":" + (d.stop ? "true" : "false") + "}";
    }
    // "offered" carries the same answer as the NOT newer remark in the text form. The range of
    // entries gone from the listing is printed in the text form only.
    std::cout << "{\"before\":" << J(r.before) << ",\"after\":" << J(r.after)
              << ",\"offered\":" << (r.newer ? "true" : "false") << ",\"fetch\":[" << rows
              << "],\"count\":" << r.fetched << "}\n";
    return 0;
  }
  std::cout << "suite version " << r.before << " -> " << r.after
            << (r.newer ? "" : "  (NOT newer as a number: clients offer no update)") << "\n";
  Table table({{"entry", 5, true, 0}, {"installed", 0, false, 2}, {"latest", 0, false, 2},
               {"target folder", 0, false, 2}, {"name", 0, false, 2}, {"note", 0, false, 2}});
  for (const DiffRow& d : r.rows) {
    // An entry that stops has its target folder left blank in the table, while the JSON above
    // gives the target as it is and marks the stop separately.
    table.Add({std::to_string(d.index), d.installed, d.latest, d.stop ? "" : d.target, d.name, d.note});
  }
  if (!r.rows.empty()) std::cout << table.Text();
  // goneTo doubles as the flag: entries count from 1, so zero means that no entry is gone.
  if (r.goneTo) {
    std::cout << "entries " << r.goneFrom << " to " << r.goneTo
              << " are gone from the listing; clients keep those files\n";
  }
  std::cout << r.fetched << (r.fetched == 1 ? " file" : " files") << " to fetch\n";
  return 0;
}

// The plan is worked out by PlanClient from two parsed ini files and two callbacks, one answering
// for files in the release folder and one for folders of the installation. Expected failures and
// stops are part of the answer, so the command returns 0 for them too; only wrong arguments or
// paths that cannot be used end it early.
int PlanCommand(const std::vector<std::string>& args) {
  const Args a = ParseArgs(args, {"--client", "--release"}, {"--json"});
  const fs::path client = fs::u8path(a.Need("--client", "plan"));
  const fs::path release = fs::u8path(a.Need("--release", "plan"));
  std::error_code ec;
  // An installation folder, or only its UpdateConfig.ini.
  const bool isFolder = fs::is_directory(client, ec);
  // Given a folder C, the state is C/Data/UpdateConfig.ini; any other path is taken as the state
  // file itself.
  const fs::path statePath = isFolder ? client / "Data" / "UpdateConfig.ini" : client;
  if (!isFolder && !fs::exists(client, ec)) {
    throw Failure{Show(client) + " does not exist; --client names an installation folder or "
                  "its Data\\UpdateConfig.ini"};
  }
  IniText state;
  // For an installation folder the state file may be absent: state then stays empty, the plan is
  // still made, and the output says so. A path given directly was already required to exist above.
  const bool haveState = fs::exists(statePath, ec);
  if (haveState) state = LoadIni(statePath);
  if (!fs::is_directory(release, ec)) {
    throw Failure{Show(release) + " is not a folder; --release names the release folder"};
  }
  const IniText listing = LoadIni(release / "VersionFile.ini");
  ClientPlan plan = PlanClient(
      state, listing,
      [&](const std::string& serverPath, ServedFile* f) {
        const fs::path p = release / fs::u8path(serverPath);
        // False covers both a file that is absent and one that cannot be hashed, so f->size is set
        // only after the hash has succeeded.
        if (!fs::is_regular_file(p, ec) || !HashFile(p, &f->sha256)) return false;
        f->size = static_cast<uint64_t>(fs::file_size(p, ec));
        return true;
      },
      isFolder ? FolderLookup([&](const std::string& rel) {
        fs::path p = client;
        size_t at = 0;
        // Listing folders use backslashes, which are no separators on Linux, so the path is built
        // part by part. For "Data\Maps", at=0 and end=4 give "Data", then at=5 and end=9 give
        // "Maps", and at=10 ends the loop. With <= an empty rel still makes one pass and tests the
        // installation folder itself.
        while (at <= rel.size()) {
          size_t end = rel.find('\\', at);
          if (end == std::string::npos) end = rel.size();
          p /= fs::u8path(rel.substr(at, end - at));
          at = end + 1;
        }
        return fs::is_directory(p, ec);
      })
               : FolderLookup());
  // With only an ini file there is no installation to look into, so PlanClient was given an empty
  // FolderLookup, which must be tested before it is called.
  if (a.Flag("--json")) {
    std::string steps;
    for (const ClientStep& s : plan.steps) {
      steps += std::string(steps.empty() ? "" : ",") + "{\"entry\":" + std::to_string(s.index) +
               ",\"name\":" + J(s.name) + ",\"installed\":" + J(s.installed) + ",\"latest\":" +
               J(s.latest) + ",\"target\":" + J(s.target) + ",\"bytes\":" +
               std::to_string(s.bytes) + ",\"outcome\":" + J(s.outcome) + ",\"why\":" + J(s.why) +
               ",\"notes\":" + JsonList(s.notes) + "}";
    }
    std::cout << "{\"state\":" << J(statePath.u8string()) << ",\"state_found\":"
              << (haveState ? "true" : "false") << ",\"installed\":" << J(plan.installedSuite)
              << ",\"latest\":" << J(plan.latestSuite) << ",\"base_url\":" << J(plan.baseUrl)
              << ",\"offered\":" << (plan.offered ? "true" : "false") << ",\"steps\":[" << steps
              << "],\"fetches\":" << plan.fetches << ",\"bytes\":" << plan.bytes
              << ",\"failures\":" << plan.failures << ",\"stops\":" << (plan.stops ? "true" : "false")
              << ",\"finishes\":" << (plan.finishes ? "true" : "false") << ",\"verdict\":"
              << J(plan.verdict) << "}\n";
    return 0;
  }
  std::cout << "client state " << statePath.u8string() << (haveState ? "" : " (absent)") << "\n"
            << "installed " << plan.installedSuite << ", release " << plan.latestSuite
            << ", requests go to " << plan.baseUrl << "/<name>t\n";
  if (!plan.steps.empty()) {
    Table table({{"order", 5, true, 0}, {"entry", 5, true, 2}, {"installed", 0, false, 2},
                 {"latest", 0, false, 2}, {"bytes", 0, true, 2}, {"outcome", 0, false, 2},
                 {"target folder", 0, false, 2}, {"name", 0, false, 2}});
    int order = 0;
    for (const ClientStep& s : plan.steps) {
      // The first column is the position in the plan and the second the entry's number in the
      // listing; the two can differ. A step that stops shows no byte count.
      table.Add({std::to_string(++order), std::to_string(s.index), s.installed, s.latest,
                 s.outcome == "stops" ? "" : std::to_string(s.bytes), s.outcome, s.target, s.name});
    }
    std::cout << table.Text();
    for (const ClientStep& s : plan.steps) {
      // Reasons and notes are too long for table cells, so they follow it, tied to their row by
      // entry number and name.
      const std::string at = "entry " + std::to_string(s.index) + " '" + s.name + "': ";
      if (!s.why.empty()) std::cout << at << s.outcome << ": " << s.why << "\n";
      for (const std::string& n : s.notes) std::cout << at << n << "\n";
    }
  }
  // Totals are printed only for an offered update that runs through; otherwise the verdict stands
  // alone.
  if (plan.offered && !plan.stops) {
    std::cout << plan.fetches << (plan.fetches == 1 ? " file" : " files") << " to fetch, "
              << plan.bytes << " bytes; " << plan.failures << " would fail\n";
  }
  std::cout << plan.verdict << "\n";
  return 0;
}

}  // namespace publish
