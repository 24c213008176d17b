// The listing the updater reads (Data\VersionFile.ini) and the rules a release must keep to
// be read as meant: numbers as versions, names the updater accepts, the folder each name
// lands in, the text encodings, and the merge of a folder of suite files into the previous
// listing. Portable: the command line and the file system stay in main.cpp.
//
// All text here is UTF-8; the listing file is UTF-16 LE with a byte order mark.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace publish {

// ---- versions ------------------------------------------------------------------------

// The updater compares versions as decimal numbers. Only digits with at most one point
// (both sides of it non-empty) are taken: every reading of such a text gives the same
// number. False (value untouched) otherwise.
bool ParseVersion(const std::string& text, double* value);

// ---- names ---------------------------------------------------------------------------

enum class Target { Install, Ressrc, Data };

// The folder the updater writes a file of this listing name to: the text after the first
// point of the whole name (the name itself when it has none), compared with case:
// exe, dll, pak, bpl and the whole name icudtl.dat to the installation folder, gif to
// ressrc\, anything else to Data\.
Target PlacementOf(const std::string& name);
// "" / "ressrc\" / "Data\": the prefix under the installation folder.
const char* TargetPrefix(Target target);
// "installation folder", "ressrc\", "Data\".
const char* TargetLabel(Target target);

// Why the updater would refuse a listing name (a place outside the installation folder,
// a name Windows would change or redirect) or why it could not be fetched; empty when the
// name is good. Folders are separated by '\' (or '/').
std::string NameProblem(const std::string& name);

// The listing name that places a file found at relPath (relative to the folder that
// mirrors the installation folder, folders separated by '\') exactly there; empty with
// *why set when no name does (say a top-level picture: gif files always go to ressrc\).
std::string NameForPath(const std::string& relPath, std::string* why);

// Where the server keeps the file of a listing name: folders as real folders ('\' -> '/'),
// the name followed by "t".
std::string ServerPath(const std::string& name);

// ASCII letters folded: how Windows sees two names as one file.
bool SameName(const std::string& a, const std::string& b);

// ---- INI text --------------------------------------------------------------------------

// Bytes of a legacy code-page text to UTF-8; false when they are not text of that page.
using AnsiDecoder = std::function<bool(const std::string& bytes, std::string* utf8)>;

struct IniValue {
  std::string value;
  int line = 0;
};

// An INI file as the private-profile functions read it: sections and keys without regard
// to case, the first of a repeated section or key wins, values trimmed of blanks, one pair
// of enclosing double quotes removed, ';' lines are comments.
class IniText {
 public:
  // UTF-16 LE with BOM, UTF-8 (BOM or valid without), else ANSI through decode.
  bool Parse(const std::string& bytes, const AnsiDecoder& decode, std::string* error);
  const IniValue* Find(const std::string& section, const std::string& key) const;
  const std::string& Encoding() const { return encoding_; }

 private:
  struct Item {
    std::string section, key;
    IniValue value;
  };
  std::vector<Item> items_;
  std::string encoding_;
};

// UTF-8 to UTF-16 LE code units and back; false on malformed input.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);
bool Utf16ToUtf8(const std::u16string& text, std::string* out);

// ---- the listing -----------------------------------------------------------------------

// A patch that rebuilds an entry's file from an earlier version (see Patches.h).
struct PatchRef {
  std::string baseHash;  // SHA-256 of the file it applies to
  std::string name;      // served as name + "t"
  uint64_t size = 0;
  std::string hash;  // SHA-256 of the patch
};

struct Entry {
  std::string name;
  std::string version = "0.0";
  std::string hash;  // 64 lowercase hex digits, or empty
  int line = 0;      // line of its name in the file it was read from (0: not read)
  std::vector<PatchRef> patches;
  uint64_t size = 0;  // bytes of the file, listed with its patches (0: not listed)
};

struct Listing {
  std::string version;  // suite version
  std::vector<Entry> entries;
};

// Reads the sections the updater reads. Problems that make the listing unusable go to
// *errors ("FILE:LINE: ..." where a line is known); false when there are any.
bool ReadListing(const IniText& ini, const std::string& file, Listing* out,
                 std::vector<std::string>* errors);

// The file as the updater reads it: UTF-16 LE with BOM, CRLF lines, sections
// UpdateConfig/Version, VelqorNum/Num, FilesVersion, FilesValue and FilesHash
// ("Value<i>", entries counted from 1; FilesHash only for entries with a digest), and the
// patch sections of Patches.h.
std::string WriteListing(const Listing& listing);

// ---- a release ---------------------------------------------------------------------------

struct SourceFile {
  std::string relPath;  // relative to the suite folder, '\' between folders
  std::string hash;     // SHA-256, lowercase hex
};

enum class EntryState { Unchanged, Changed, Added, Missing };

struct PlannedEntry {
  Entry entry;
  EntryState state = EntryState::Unchanged;
  int source = -1;  // index into the files, -1 for a missing file
  std::string previousVersion;
};

struct Plan {
  Listing listing;
  std::vector<PlannedEntry> entries;  // entry i + 1 of the listing
  std::vector<std::string> warnings;
  std::vector<std::string> errors;  // a release with any is refused
};

// The new listing from the previous one (null for a first release) and the suite files:
// previous entries keep their numbers, new files are appended in the order given, changed
// files get the release version, unchanged ones keep theirs, missing ones keep entry and
// version. previousFile names the previous listing in messages.
Plan PlanRelease(const Listing* previous, const std::string& previousFile,
                 const std::vector<SourceFile>& files, const std::string& version);

// ---- checks of a published release ----------------------------------------------------------

// Finds a file of the release folder by its server path; false when absent.
using ServerLookup = std::function<bool(const std::string& serverPath, std::string* hash)>;

struct VerifyLine {
  int index = 0;  // entry number
  std::string text;
  bool good = true;
};

// Every entry: a name the updater accepts, a version that is a number, the server file
// present, its digest equal (when the listing carries one). Plus the suite version.
std::vector<VerifyLine> VerifyRelease(const Listing& listing, const std::string& file,
                                      const ServerLookup& lookup);

// What a client whose installed state is the old listing fetches under the new one, one
// line each, entry numbers as the updater matches them.
std::vector<std::string> DiffListings(const Listing& before, const Listing& after);

}  // namespace publish
