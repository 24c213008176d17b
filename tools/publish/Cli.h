// What publish's commands share: the command-line reader, the file helpers (whole files,
// digests, listings), aligned tables and the progress line.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Listing.h"
#include "Signing.h"
#include "ToolEntry.h"

namespace publish {

namespace fs = std::filesystem;

// The errors that end a command (exit status 1, and 2 with the usage).
using tool::Failure;
using tool::UsageError;

// Whether a file name here may hold a '\' (Linux), so that a release folder can also keep
// a subfolder file under its flat name; Windows has no such names.
#ifdef _WIN32
constexpr bool kFlatNames = false;
#else
constexpr bool kFlatNames = true;
#endif

// A command line: options with a value (--from DIR), switches (--json) and the rest.
struct Args {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;

  bool Flag(const std::string& name) const { return flags.count(name) != 0; }
  const std::string* Value(const std::string& name) const;
  // The value, or a UsageError naming the command that needs it.
  std::string Need(const std::string& name, const std::string& command) const;
};

Args ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valued,
               const std::vector<std::string>& switches, size_t maxPositional = 0);

std::string Show(const fs::path& p);
std::string ReadWhole(const fs::path& path);

class Progress;
// SHA-256 of a file in lowercase hex; false when it cannot be read.
bool HashFile(const fs::path& path, std::string* hex, Progress* progress = nullptr);
// Legacy code-page text to UTF-8 (the machine's ANSI page on Windows, 936 on Linux).
bool DecodeAnsi(const std::string& bytes, std::string* utf8);
// An INI file as the profile functions read it; Failure when it cannot be read.
IniText LoadIni(const fs::path& path);
// A listing, strictly read; Failure with every problem ("FILE:LINE: ...").
Listing LoadListing(const fs::path& path, std::string* encoding = nullptr);

// Columns padded to their widest cell (at least minWidth), the last one unpadded.
class Table {
 public:
  struct Column {
    std::string head;
    size_t minWidth = 0;
    bool right = false;
    size_t gap = 1;  // blanks before the column (ignored for the first)
  };
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  void Add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  std::string Text() const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// A line on the terminal that shows how far long work has come ("hashing 12.0 of 300.0
// MiB"), rewritten in place; nothing when stderr is no terminal or the work is small.
class Progress {
 public:
  Progress(const char* what, uint64_t totalBytes);
  ~Progress();
  void Add(uint64_t bytes);

 private:
  void Draw(bool force);
  std::string what_;
  uint64_t total_ = 0, done_ = 0;
  bool shown_ = false;
  int lastTenth_ = -1;
};

// A release folder checked against its listing: every entry's file (and its flat copy when
// flat), then every listed patch.
std::vector<VerifyLine> VerifyServerFolder(const Listing& listing, const std::string& file,
                                           const fs::path& server, bool flat);

// The JSON array of the texts.
std::string JsonList(const std::vector<std::string>& texts);

// Signing (SignCommands.cpp). What --sign asks of a build, settled before anything is
// written; the --product option; a listing's seal checked against one key as the updater
// checks it ("" when good).
struct SignRequest {
  bool sign = false;
  KeyPair key;
  SignedTerms terms;
};
// sources: the suite folder's files (PlannedEntry::source indexes them); carried: entry i's
// file taken from the release before, or empty.
SignRequest SigningFor(const Args& a, const std::string& previousFile, const Plan& plan,
                       const std::vector<fs::path>& sources, const std::vector<fs::path>& carried);
std::string ProductOption(const Args& a);
std::string SealProblem(const std::string& bytes, const velqor::PublicKey& point,
                        const std::string& product, velqor::ReleaseTerms* terms);

// The commands, each given its arguments after the command word.
int BuildCommand(const std::vector<std::string>& args);
int VerifyCommand(const std::vector<std::string>& args);
int DiffCommand(const std::vector<std::string>& args);
int PlanCommand(const std::vector<std::string>& args);
int KeygenCommand(const std::vector<std::string>& args);

}  // namespace publish
