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

// Why version `newer` is not newer than `older` as the updater compares them, with the
// two numbers read from the texts and two versions that would be newer ("2.91 or 3.0"
// after 2.9). For versions that parse and where newer <= older.
std::string NotNewerReason(const std::string& newer, const std::string& older);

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
// the name followed by "t". Clients whose HTTP stack turns '\' into '/', and servers that
// rewrite a '\' of the request into a folder, reach the file here.
std::string ServerPath(const std::string& name);
// The same file as one name that keeps the '\' ("idrovel\idrovel3.exet"): what a plain
// static server maps the updater's request "idrovel%5Cidrovel3.exet" to. Equal to
// ServerPath for a name without '\'.
std::string FlatServerPath(const std::string& name);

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
// withSizes false leaves [FilesSize] out of the patch sections: a signed listing carries
// every entry's size in its signed terms instead (Signing.h).
std::string WriteListing(const Listing& listing, bool withSizes = true);

// ---- a release ---------------------------------------------------------------------------

struct SourceFile {
  std::string relPath;  // relative to the suite folder, '\' between folders
  std::string hash;     // SHA-256, lowercase hex
};

// Carried: missing from the suite folder, its file copied from the release before.
enum class EntryState { Unchanged, Changed, Added, Missing, Carried };

struct PlannedEntry {
  Entry entry;
  EntryState state = EntryState::Unchanged;
  int source = -1;  // index into the files, -1 for a missing file
  std::string previousVersion;
  std::string where;  // "old.ini:5: entry 3 'gone.dll'", for messages about a previous entry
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
  int index = 0;  // entry number; 0 for the suite version
  std::string name, version, target;
  std::string status;  // "ok", "not checked" (no digest), "FAILED"
  std::string text;    // for a failed line: "FILE:LINE: entry ...: problems"
  bool good = true;
};

// Every entry: a name the updater accepts, a version that is a number, the server file
// present, its digest equal (when the listing carries one). With flat, a name with a
// folder is also looked up as FlatServerPath and checked the same way. Line 0 is the
// suite version.
std::vector<VerifyLine> VerifyRelease(const Listing& listing, const std::string& file,
                                      const ServerLookup& lookup, bool flat = false);

struct DiffRow {
  int index = 0;
  std::string name, installed, latest, target;
  std::string note;   // "new entry", "entry was 'x'"
  bool stop = false;  // a version that is no number: the updater's run stops here
};

struct DiffReport {
  std::string before, after;  // suite versions
  bool newer = false;         // after > before as numbers: clients offer the update
  std::vector<DiffRow> rows;  // the entries fetched (or where the run stops), in order
  size_t fetched = 0;
  size_t goneFrom = 0, goneTo = 0;  // entries the new listing no longer has (0 when none)
};

// What a client whose installed state is the old listing fetches under the new one,
// entry numbers as the updater matches them.
DiffReport DiffListings(const Listing& before, const Listing& after);

}  // namespace publish
