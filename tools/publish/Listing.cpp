/*
 * Reads and writes release listings, plans the next one from a folder of files, and checks or
 * compares finished ones, with the same version, name and placement rules throughout. Raw bytes
 * pass through IniText::Parse into items, and ReadListing turns those into a Listing, so Parse has
 * to succeed first. PlanRelease matches that Listing against the source files and fills a new one,
 * which WriteListing turns back into bytes that Parse accepts. An entry is known by its position:
 * ValueN in every section belongs to entry N, and DiffListings compares versions position by
 * position, so planning keeps old entries in place and appends new ones. Results and problems
 * travel through return values and the caller's arguments, with no state kept between calls.
 */
#include "Listing.h"

#include "Patches.h"

#include "text/Trim.h"
#include "text/Utf8.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace publish {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds A to Z and nothing else, independent of the locale. Bytes from 0x80 up pass unchanged, so
// multi-byte UTF-8 characters survive it.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Number as a short text: 2.1 for "2.10".
std::string Shown(double v) {
  char buf[64];
  // At most 15 significant digits, which hides the binary rounding of a decimal such as 2.1 and
  // drops trailing zeros.
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Splits at both kinds of slash and keeps empty parts: "a\\\\b" (two backslashes) gives "a", "",
// "b", and a trailing slash gives a last empty part. NameProblem relies on this to find doubled
// and trailing separators.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '\\' || c == '/') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

bool IsDeviceName(const std::string& component) {
  // Windows opens the device for these, whatever extension follows and with blanks
  // before it.
  std::string base = component.substr(0, component.find('.'));
  // Cut at the first point, then trimmed and lowered: "COM1.txt" becomes "com1" and "nul .log"
  // becomes "nul", and both count as devices.
  base = LowerAscii(text::Trimmed(base));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  // Ports are matched by exact length, so "com1" to "com9" are refused while "com", "com0" and
  // "com10" stay ordinary names.
  if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
      base[3] >= '1' && base[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

// ---- versions ------------------------------------------------------------------------

bool ParseVersion(const std::string& text, double* value) {
  // Accepts digits with at most one point, and that point between digits: "2", "2.4" and "2.10"
  // pass; "", ".5", "2." and "-1" do not. Only the first point is skipped in the loop, so the
  // second one in "2.1.3" fails the digit test. When the text is refused for its form, *value
  // keeps what the caller put there.
  size_t point = text.find('.');
  size_t digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == point) continue;
    if (!IsDigit(text[i])) return false;
    ++digits;
  }
  if (digits == 0 || point == 0 || point + 1 == text.size()) return false;
  if (digits > 30) return false;
  // strtod in the "C" locale (never changed here): the point is the decimal separator.
  *value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(*value);
}

namespace {

// "2.10" read as dotted parts (2, 10): how a person tends to read a version.
bool DottedAfter(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& t) {
    size_t point = t.find('.');
    // A text without a point gets the tail "0", so "2" is read as (2, 0). The pairs then compare
    // head first: (2, 10) is after (2, 9), although 2.10 is the smaller decimal.
    std::string head = t.substr(0, point), tail = point == std::string::npos ? "0" : t.substr(point + 1);
    return std::make_pair(std::strtod(head.c_str(), nullptr), std::strtod(tail.c_str(), nullptr));
  };
  return parts(a) > parts(b);
}

}  // namespace

// Builds the explanation and two versions that would work. Both texts must already have passed
// ParseVersion, since its result is not looked at here. For newer "2.10" and older "2.9" it shows
// 2.1 and 2.9, says that 2.10 merely reads as later, and suggests 2.91 or 3.0.
std::string NotNewerReason(const std::string& newer, const std::string& older) {
  double n = 0, o = 0;
  ParseVersion(newer, &n);
  ParseVersion(older, &o);
  std::string why = "the updater compares them as decimal numbers, " + newer + " = " + Shown(n) +
                    " and " + older + " = " + Shown(o);
  // Comparing doubles exactly is enough here: texts such as "2.1" and "2.10" denote one decimal
  // value and convert to the same double.
  if (n == o) {
    why += ", the same number";
  } else if (DottedAfter(newer, older)) {
    why += ", so " + newer + " is older although it reads as a later dotted version";
  }
  // Two texts that are newer as numbers: one more decimal on the old text, and the next
  // whole number.
  const std::string longer = older + (older.find('.') == std::string::npos ? ".1" : "1");
  char next[64];
  std::snprintf(next, sizeof next, "%.0f.0", std::floor(o) + 1);
  return why + "; use " + longer + " or " + next;
}

// ---- names ---------------------------------------------------------------------------

Target PlacementOf(const std::string& name) {
  // The extension starts at the first point of the whole name, folders included, and is compared
  // with case. So "app.exe" goes to the installation folder, but "app.EXE" and "my.app.exe"
  // (extension "app.exe") go to Data\. A name without a point is its own extension.
  size_t point = name.find('.');
  const std::string ext = point == std::string::npos ? name : name.substr(point + 1);
  if (ext == "exe" || ext == "dll" || ext == "pak" || ext == "bpl") return Target::Install;
  if (name == "icudtl.dat") return Target::Install;
  if (ext == "gif") return Target::Ressrc;
  return Target::Data;
}

const char* TargetPrefix(Target target) {
  switch (target) {
    case Target::Install: return "";
    case Target::Ressrc: return "ressrc\\";
    case Target::Data: return "Data\\";
  }
  return "";
}

const char* TargetLabel(Target target) {
  // The installation folder has an empty prefix, which would leave a hole in a message, so it gets
  // words instead.
  return target == Target::Install ? "installation folder" : TargetPrefix(target);
}

// Returns the first problem found, or an empty text when there is none. The order decides which
// reason is given: two leading slashes are tested before one, and a drive letter before a ':'
// elsewhere. Characters are checked on the whole name, then the rules for single folder names on
// its parts.
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name[0] == '\\' || name[0] == '/') {
    if (name.size() > 1 && (name[1] == '\\' || name[1] == '/')) {
      return "a UNC or device path (\\\\...) lies outside the installation folder";
    }
    return "an absolute path lies outside the installation folder";
  }
  if (name.size() >= 2 && name[1] == ':') return "a drive path lies outside the installation folder";
  if (name.find(':') != std::string::npos) return "':' names a drive or a stream, not a file";
  for (unsigned char c : name) {
    if (c < 0x20) return "control characters cannot be in a Windows file name";
    // strchr also finds the terminating zero of its list, so a zero byte would match here; the
    // control character test above has already returned for it.
    if (std::strchr("<>\"|?*", c)) {
      return std::string("'") + static_cast<char>(c) + "' cannot be in a Windows file name";
    }
    if (c == '#' || c == '%') {
      return std::string("'") + static_cast<char>(c) +
             "' does not travel unescaped in the URL the updater requests";
    }
  }
  for (const std::string& part : Components(name)) {
    if (part.empty()) return "an empty folder name (doubled or trailing '\\')";
    if (part == "..") return "a '..' folder leads outside the installation folder";
    if (part == ".") return "a '.' folder is not a name";
    if (part.back() == '.' || part.back() == ' ') {
      return Quote(part) + " ends in a point or blank, which Windows drops";
    }
    if (IsDeviceName(part)) return Quote(part) + " is a device name, not a file";
  }
  return "";
}

// Turns a path in the suite folder into the name to list, such that the updater's placement leads
// back to that same path. "Data\readme.txt" becomes "readme.txt" and "ressrc\a.gif" becomes
// "a.gif". An empty result means that no name does this, and only then is *why set.
std::string NameForPath(const std::string& relPath, std::string* why) {
  // Candidates: the path itself (installation folder), or the path below ressrc\ or Data\.
  const Target targets[] = {Target::Install, Target::Ressrc, Target::Data};
  for (Target t : targets) {
    const std::string prefix = TargetPrefix(t);
    // The prefix is matched without regard to case, so "data\x.txt" counts as lying in Data\. The
    // size test also rules out a path that is nothing but the prefix, which would leave an empty
    // name.
    if (relPath.size() <= prefix.size() || !SameName(relPath.substr(0, prefix.size()), prefix)) {
      continue;
    }
    std::string name = relPath.substr(prefix.size());
    // Being below the folder is not enough, the name must also be sent there: "Data\a.gif" yields
    // "a.gif", which belongs in ressrc\, so this candidate is passed over and the path is refused.
    if (PlacementOf(name) == t) return name;
  }
  // No candidate fitted, so the message shows where the untouched path would end up: "readme.txt"
  // at the top lands in Data\readme.txt.
  Target lands = PlacementOf(relPath);
  std::string rule;
  switch (lands) {
    case Target::Install:
      rule = "its extension sends it to the installation folder";
      break;
    case Target::Ressrc:
      rule = "gif files go to ressrc\\";
      break;
    case Target::Data:
      rule = "only exe, dll, pak, bpl (exactly so, lower case) and icudtl.dat go to the "
             "installation folder and gif to ressrc\\; everything else goes to Data\\";
      break;
  }
  *why = "the updater cannot place it there: as " + Quote(relPath) + " it would land in " +
         TargetPrefix(lands) + relPath + " (" + rule + ")";
  return "";
}

// The path under which a file is served: folders split by '/', and a "t" added at the end, so
// "bin\a.dll" is served as "bin/a.dllt".
std::string ServerPath(const std::string& name) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path + "t";
}

// The same with the backslashes left in, so "bin\a.dll" gives the single file name "bin\a.dllt".
// For a name without a backslash it equals ServerPath, which VerifyRelease uses to avoid looking
// twice.
std::string FlatServerPath(const std::string& name) { return name + "t"; }

bool SameName(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// ---- text ----------------------------------------------------------------------------

bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  // Strict decoding: false at the first malformed sequence, with *out then holding the characters
  // before it. Parse uses this as its test of whether bytes are UTF-8 at all, so leniency here
  // would let ANSI text pass as UTF-8.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = text[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point for each sequence length, indexed by n. A smaller value means an
    // overlong form: C0 80 decodes to 0 in two bytes, below 0x80, and is refused.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // Above 0xFFFF a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600; its upper ten
      // bits give D83D and its lower ten DE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

bool Utf16ToUtf8(const std::u16string& text, std::string* out) {
  // The inverse of Utf8ToUtf16, equally strict: a high surrogate must be followed by a low one,
  // and a low one may not stand alone. A valid pair takes two units, the second consumed by the
  // ++i inside the sum.
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    text::AppendUtf8(out, cp);
  }
  return true;
}

// Settles the encoding first, converts everything to UTF-8, then splits it into items. Byte order
// marks are tested first, then zero bytes, then UTF-8, and the ANSI decoder comes last, because it
// is the fallback for bytes that fail the stricter tests. Old items are dropped at the start, so a
// failed call leaves none behind.
bool IniText::Parse(const std::string& bytes, const AnsiDecoder& decode, std::string* error) {
  items_.clear();
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    encoding_ = "UTF-16 LE";
    if (bytes.size() % 2 != 0) {
      *error = "UTF-16 text with an odd number of bytes";
      return false;
    }
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (!Utf16ToUtf8(units, &text)) {
      *error = "malformed UTF-16 (a lone surrogate)";
      return false;
    }
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    *error = "UTF-16 big-endian text, which the updater cannot read; save it as UTF-16 LE";
    return false;
  } else {
    if (bytes.find('\0') != std::string::npos) {
      *error = "holds zero bytes: UTF-16 without a byte order mark, which the updater reads "
               "as ANSI text";
      return false;
    }
    std::u16string probe;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      encoding_ = "UTF-8";
      text = bytes.substr(3);
      if (!Utf8ToUtf16(text, &probe)) {
        *error = "malformed UTF-8 after its byte order mark";
        return false;
      }
    } else if (Utf8ToUtf16(bytes, &probe)) {
      // Pure ASCII is also valid UTF-8; it is told apart only for the encoding name, the text is
      // the same.
      bool ascii = true;
      for (unsigned char c : bytes) ascii = ascii && c < 0x80;
      encoding_ = ascii ? "ASCII" : "UTF-8";
      text = bytes;
    } else {
      encoding_ = "ANSI";
      if (!decode || !decode(bytes, &text)) {
        *error = "neither UTF-16 LE, UTF-8 nor text of the ANSI code page";
        return false;
      }
    }
  }

  std::string section;
  int lineNo = 0;
  size_t pos = 0;
  // With no newline left, end is the text's size and pos becomes one more, which ends the loop. A
  // text ending in a newline gives one more, empty line, which is skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = text::Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A header without its ']' takes the rest of the line as its name. Lowering section and key
      // here is what lets Find ignore case.
      section = LowerAscii(text::Trimmed(line.substr(1, close == std::string::npos ? std::string::npos
                                                                           : close - 1)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // the profile functions skip such lines too
    Item item;
    item.section = section;
    item.key = LowerAscii(text::Trimmed(line.substr(0, eq)));
    item.value.value = text::Trimmed(line.substr(eq + 1));
    const std::string& v = item.value.value;
    // One enclosing pair of quotes is removed after trimming, so blanks inside the quotes are
    // kept. The length test leaves a lone '"' as it is.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      item.value.value = v.substr(1, v.size() - 2);
    }
    item.value.line = lineNo;
    items_.push_back(std::move(item));
  }
  return true;
}

// The first match wins when a key occurs twice, since items stay in file order. The pointer leads
// into items_, so it must not be used after another Parse. Null means the key is absent, whereas a
// key with nothing after '=' gives an empty value.
const IniValue* IniText::Find(const std::string& section, const std::string& key) const {
  const std::string s = LowerAscii(section), k = LowerAscii(key);
  for (const Item& item : items_) {
    if (item.section == s && item.key == k) return &item.value;
  }
  return nullptr;
}

// ---- the listing -----------------------------------------------------------------------

bool ReadListing(const IniText& ini, const std::string& file, Listing* out,
                 std::vector<std::string>* errors) {
  // The caller's list may already hold errors from elsewhere, so success is judged by whether it
  // grew. *out is assigned only on success; on failure it stays as it was.
  const size_t before = errors->size();
  auto where = [&](const IniValue* v) {
    return file + (v && v->line ? ":" + std::to_string(v->line) : std::string()) + ": ";
  };
  Listing listing;
  if (const IniValue* v = ini.Find("UpdateConfig", "Version")) listing.version = v->value;
  long count = 0;
  const IniValue* num = ini.Find("VelqorNum", "Num");
  // A missing or empty Num means no entries, and so does a negative one, since the loop below then
  // does not run.
  if (num && !num->value.empty()) {
    const std::string& t = num->value;
    size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    // Six digits at most after the sign, so strtol cannot overflow and a damaged count cannot set
    // off a huge loop. Without a count no entry can be read, hence the return at once; later
    // errors are gathered instead.
    bool digits = i < t.size() && t.size() - i <= 6;
    for (size_t k = i; digits && k < t.size(); ++k) digits = IsDigit(t[k]);
    if (!digits) {
      errors->push_back(where(num) + "[VelqorNum] Num=" + t + " is not a whole number (at most 999999)");
      return false;
    }
    count = std::strtol(t.c_str(), nullptr, 10);
  }
  for (long i = 1; i <= count; ++i) {
    const std::string key = "Value" + std::to_string(i);
    Entry e;
    // A missing version is no error here. It shows later, when the planning, verifying or
    // comparing code passes it to ParseVersion.
    if (const IniValue* v = ini.Find("FilesVersion", key)) e.version = v->value;
    if (const IniValue* v = ini.Find("FilesValue", key)) {
      e.name = v->value;
      e.line = v->line;
    } else {
      errors->push_back(file + ": entry " + std::to_string(i) + " has no name ([FilesValue] " +
                        key + ")");
    }
    if (const IniValue* v = ini.Find("FilesHash", key)) {
      // Digests are kept in lower case because they are later compared as plain text with those of
      // the files, which therefore have to be lower case too.
      std::string h = LowerAscii(v->value);
      bool hex = h.size() == 64;
      for (char c : h) hex = hex && (IsDigit(c) || (c >= 'a' && c <= 'f'));
      if (hex) {
        e.hash = h;
      } else {
        errors->push_back(where(v) + "[FilesHash] " + key + " is not 64 hexadecimal digits");
      }
    }
    listing.entries.push_back(e);
  }
  // Runs before the error count is compared, so what it reports also refuses the listing.
  ReadPatchSections(ini, file, &listing, errors);
  if (errors->size() != before) return false;
  *out = std::move(listing);
  return true;
}

// Writes UTF-16 LE with its byte order mark and CRLF line ends, the first form Parse looks for.
// Entries are numbered from 1 in each section, as ReadListing expects.
std::string WriteListing(const Listing& listing, bool withSizes) {
  std::string text;
  auto line = [&](const std::string& l) { text += l + "\r\n"; };
  line("[UpdateConfig]");
  line("Version=" + listing.version);
  line("[VelqorNum]");
  line("Num=" + std::to_string(listing.entries.size()));
  line("[FilesVersion]");
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    line("Value" + std::to_string(i + 1) + "=" + listing.entries[i].version);
  }
  line("[FilesValue]");
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    line("Value" + std::to_string(i + 1) + "=" + listing.entries[i].name);
  }
  line("[FilesHash]");
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    // An entry without a digest gets no line here, but the numbers of the others do not close up:
    // with only entries 1 and 3 hashed, the keys are Value1 and Value3.
    if (!listing.entries[i].hash.empty()) {
      line("Value" + std::to_string(i + 1) + "=" + listing.entries[i].hash);
    }
  }
  text += PatchSectionsText(listing, withSizes);
  std::u16string units;
  Utf8ToUtf16(text, &units);  // the texts come from UTF-8 checked on the way in
  std::string bytes = "\xFF\xFE";
  // Low byte first, to agree with the FF FE mark.
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// ---- a release ---------------------------------------------------------------------------

Plan PlanRelease(const Listing* previous, const std::string& previousFile,
                 const std::vector<SourceFile>& files, const std::string& version) {
  // Checks the version, names the files, pairs old entries with files, then appends the files left
  // over. Apart from a malformed release version, errors do not stop it, so that one run reports
  // as much as it can; the caller must look at plan.errors before using the listing. A null
  // previous means a first release, where every accepted file is Added.
  Plan plan;
  double release = 0;
  if (!ParseVersion(version, &release)) {
    plan.errors.push_back("release version " + Quote(version) +
                          " is not a decimal number (digits with at most one point, such as 2.4)");
    return plan;
  }
  plan.listing.version = version;
  if (previous) {
    double before = 0;
    if (ParseVersion(previous->version, &before)) {
      // Equal is refused as well: 2.10 after 2.1 is the same number.
      if (!(release > before)) {
        plan.errors.push_back("release version " + version +
                              " is not newer than the previous suite version " +
                              previous->version + ": " + NotNewerReason(version, previous->version) +
                              " (clients offer no update otherwise)");
      }
    } else {
      plan.warnings.push_back(previousFile + ": previous suite version " +
                              Quote(previous->version) + " is not a number; not compared");
    }
  }

  // Names for the files, refused where the updater would refuse them or put them elsewhere.
  std::vector<std::string> names(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    std::string why;
    std::string problem = NameProblem(files[f].relPath);
    if (!problem.empty()) {
      plan.errors.push_back(Quote(files[f].relPath) + ": " + problem +
                            "; rename it or leave it out of the suite folder");
      continue;
    }
    names[f] = NameForPath(files[f].relPath, &why);
    if (names[f].empty()) {
      plan.errors.push_back(Quote(files[f].relPath) + ": " + why +
                            "; move it where its name sends it, or leave it out");
      continue;
    }
    // The updater's own files in Data\: fetching one would overwrite the listing it is
    // reading or the installed state it is writing.
    for (const char* own : {"VersionFile.ini", "UpdateConfig.ini", "version.ini"}) {
      if (PlacementOf(names[f]) == Target::Data && SameName(names[f], own)) {
        plan.errors.push_back(Quote(files[f].relPath) +
                              " is the updater's own state file; leave it out of the suite folder");
        // Clearing the name also keeps the remaining names of this inner loop from matching.
        names[f].clear();
      }
    }
    if (names[f].empty()) continue;
    // Looking at earlier files only reports a pair once.
    for (size_t g = 0; g < f; ++g) {
      if (!names[g].empty() && SameName(names[g], names[f])) {
        plan.errors.push_back(Quote(files[f].relPath) + " and " + Quote(files[g].relPath) +
                              " are one file on Windows (names differ only in case); keep one");
      }
    }
  }

  // Set once an old entry has claimed a file. If the previous listing names a file twice, the
  // first entry gets it and the second becomes Missing; files still unclaimed at the end are the
  // new ones.
  std::vector<bool> used(files.size(), false);
  if (previous) {
    for (size_t i = 0; i < previous->entries.size(); ++i) {
      const Entry& old = previous->entries[i];
      const std::string at = previousFile + (old.line ? ":" + std::to_string(old.line) : "") +
                             ": entry " + std::to_string(i + 1) + " " + Quote(old.name);
      PlannedEntry p;
      p.entry = old;
      // The line number belongs to the previous listing's file, not to the one being planned.
      p.entry.line = 0;
      p.previousVersion = old.version;
      for (size_t f = 0; f < files.size(); ++f) {
        if (!used[f] && !names[f].empty() && SameName(names[f], old.name)) {
          p.source = static_cast<int>(f);
          used[f] = true;
          break;
        }
      }
      if (p.source < 0) {
        // The old entry stays in the plan with its version and digest. Dropping it would shift
        // each later entry by one position, and their versions would then be compared with those
        // of other files.
        p.state = EntryState::Missing;
        // The caller decides: refused, carried from the release before, or allowed.
        p.where = at;
        if (!NameProblem(old.name).empty()) {
          plan.warnings.push_back(at + ": the updater refuses this name: " + NameProblem(old.name));
        }
      } else {
        const SourceFile& src = files[p.source];
        const std::string& name = names[p.source];
        if (name != old.name) {
          plan.warnings.push_back(at + " is now spelt " + Quote(name));
          // A change of case alone can move a file, since extensions are compared with case:
          // "App.EXE" was placed in Data\, "App.exe" goes to the installation folder.
          if (PlacementOf(name) != PlacementOf(old.name)) {
            plan.warnings.push_back(at + " moves from " + TargetLabel(PlacementOf(old.name)) +
                                    " to " + TargetLabel(PlacementOf(name)));
          }
          p.entry.name = name;
        }
        p.entry.hash = src.hash;
        double was = 0;
        bool wasNumber = ParseVersion(old.version, &was);
        // Unchanged needs an earlier digest, equal content and the same spelling, and it keeps the
        // old version so that up-to-date clients do not fetch the file again. The test reads old,
        // as p.entry already carries the new digest and name.
        if (!old.hash.empty() && old.hash == src.hash && name == old.name) {
          p.state = EntryState::Unchanged;
          if (!wasNumber) {
            plan.errors.push_back(at + ": its version " + Quote(old.version) +
                                  " is not a number; the updater stops its run at this entry (mend "
                                  "the previous listing, or publish the file changed so that it "
                                  "gets the release version)");
          }
        } else {
          // No digest before: the file counts as changed, so every client gets it once and
          // from then on the digest tells.
          p.state = EntryState::Changed;
          p.entry.version = version;
          // An entry can be ahead of the suite: with suite 2.0, release 2.10 passes the check at
          // the top, but an entry at 2.9 is still newer than 2.1.
          if (wasNumber && !(release > was)) {
            plan.errors.push_back(at + " changed, but release version " + version + " (" +
                                  Shown(release) + " as a number) is not newer than its version " +
                                  old.version + " (" + Shown(was) +
                                  "): clients would never fetch it; " +
                                  NotNewerReason(version, old.version));
          } else if (!wasNumber) {
            plan.warnings.push_back(at + ": its version " + Quote(old.version) +
                                    " was not a number; it becomes " + version);
          }
        }
      }
      plan.entries.push_back(p);
    }
  }
  // New files go behind the old entries, in the order given, so existing positions stay as they
  // are.
  for (size_t f = 0; f < files.size(); ++f) {
    if (used[f] || names[f].empty()) continue;
    PlannedEntry p;
    p.entry.name = names[f];
    p.entry.version = version;
    p.entry.hash = files[f].hash;
    p.state = EntryState::Added;
    p.source = static_cast<int>(f);
    plan.entries.push_back(p);
  }
  for (const PlannedEntry& p : plan.entries) {
    bool ascii = true;
    for (unsigned char c : p.entry.name) ascii = ascii && c < 0x80;
    if (!ascii && p.state != EntryState::Missing) {
      plan.warnings.push_back(Quote(p.entry.name) +
                              ": the updater passes names through the ANSI code page; it "
                              "arrives only where that page holds these characters (936 for "
                              "Chinese)");
    }
    // Missing entries are copied too, which keeps the listing parallel to plan.entries: the same
    // index means the same entry in both.
    plan.listing.entries.push_back(p.entry);
  }
  return plan;
}

// ---- checks of a published release ----------------------------------------------------------

std::vector<VerifyLine> VerifyRelease(const Listing& listing, const std::string& file,
                                      const ServerLookup& lookup, bool flat) {
  // Gives one line for the suite version, then one for each entry in listing order. Problems of an
  // entry are collected rather than ending the check, so its line names them together.
  std::vector<VerifyLine> lines;
  double v = 0;
  VerifyLine head;
  head.version = listing.version;
  head.status = "ok";
  head.text = "suite version " + listing.version;
  if (!ParseVersion(listing.version, &v)) {
    head.good = false;
    head.status = "FAILED";
    head.text = file + ": suite version " + Quote(listing.version) + " is not a number";
  }
  lines.push_back(head);
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const Entry& e = listing.entries[i];
    VerifyLine l;
    l.index = static_cast<int>(i + 1);
    l.name = e.name;
    l.version = e.version;
    l.target = TargetLabel(PlacementOf(e.name));
    std::vector<std::string> problems;
    std::string nameProblem = NameProblem(e.name);
    if (!nameProblem.empty()) problems.push_back("refused name: " + nameProblem);
    if (!ParseVersion(e.version, &v)) problems.push_back("version " + Quote(e.version) + " is not a number");
    // A refused name is not looked up, so no path is built from it.
    if (nameProblem.empty()) {
      std::vector<std::pair<std::string, const char*>> paths = {{ServerPath(e.name), ""}};
      if (flat && FlatServerPath(e.name) != ServerPath(e.name)) {
        paths.push_back({FlatServerPath(e.name), " (the copy for servers without the '\\' rewrite)"});
      }
      for (const auto& path : paths) {
        std::string hash;
        // The lookup is asked for the digest of the served file. Where the listing has none,
        // presence is all that can be tested, and the entry ends as "not checked" instead of "ok".
        if (!lookup(path.first, &hash)) {
          problems.push_back(path.first + path.second + " is not in the release folder");
        } else if (!e.hash.empty() && hash != e.hash) {
          problems.push_back(path.first + path.second + " has digest " + hash +
                             ", the listing says " + e.hash);
        }
      }
    }
    if (problems.empty()) {
      l.status = e.hash.empty() ? "not checked" : "ok";
      l.text = e.name;
    } else {
      l.good = false;
      l.status = "FAILED";
      l.text = file + (e.line ? ":" + std::to_string(e.line) : "") + ": entry " +
               std::to_string(i + 1) + " " + Quote(e.name) + ": ";
      for (size_t k = 0; k < problems.size(); ++k) l.text += (k ? "; " : "") + problems[k];
    }
    lines.push_back(l);
  }
  return lines;
}

// Plays through what a client holding the before listing would do with the after listing. Entries
// are compared by position, not by name, and rows are kept only for those fetched and for the one
// that stops the run.
DiffReport DiffListings(const Listing& before, const Listing& after) {
  DiffReport r;
  r.before = before.version;
  r.after = after.version;
  double a = 0, b = 0;
  // False as well when either suite version is not a number.
  r.newer = ParseVersion(after.version, &a) && ParseVersion(before.version, &b) && a > b;
  for (size_t i = 0; i < after.entries.size(); ++i) {
    const Entry& e = after.entries[i];
    DiffRow row;
    row.index = static_cast<int>(i + 1);
    row.name = e.name;
    // A position the old listing lacks counts as version 0.0, so a new entry is fetched whenever
    // its version is above zero.
    row.installed = i < before.entries.size() ? before.entries[i].version : "0.0";
    row.latest = e.version;
    row.target = TargetLabel(PlacementOf(e.name));
    double latest = 0, have = 0;
    if (!ParseVersion(e.version, &latest) || !ParseVersion(row.installed, &have)) {
      row.stop = true;
      row.note = "version not a number: the updater's run stops here";
      r.rows.push_back(row);
      break;  // nothing after this entry is reached
    }
    // Equal or older versions are left alone, even if the name at this position has changed: with
    // 2.0 installed at entry 3, another file listed there as 1.5 gives no row.
    if (!(latest > have)) continue;
    ++r.fetched;
    if (i >= before.entries.size()) {
      row.note = "new entry";
    } else if (before.entries[i].name != e.name) {
      row.note = "entry was " + Quote(before.entries[i].name);
    }
    r.rows.push_back(row);
  }
  if (after.entries.size() < before.entries.size()) {
    // Positions counted from 1, both ends included: 5 entries before and 3 after give 4 to 5. This
    // is worked out even when the run stopped early.
    r.goneFrom = after.entries.size() + 1;
    r.goneTo = before.entries.size();
  }
  return r;
}

}  // namespace publish
