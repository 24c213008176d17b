/*
 * Predicts what an updater client would do with a listing, given the client's installed state,
 * without fetching or placing anything. PlanClient first compares the suite versions, then reads
 * the entry count, then walks the entries in order and records a step for each one that is newer
 * than the installed one. What the server holds and which folders the installation has come from
 * the two lookups passed in. Each early return leaves a verdict behind, and the final verdict is
 * chosen from the stop flag and the failure count.
 */
#include "ClientPlan.h"

#include "Placement.h"
#include "Version.h"

namespace publish {
namespace {

// Goes through UTF-16 and then to whatever wchar_t holds: UTF-16 units where it is two bytes wide,
// whole code points where it is four.
std::wstring Wide(const std::string& utf8) {
  std::u16string units;
  Utf8ToUtf16(utf8, &units);
  std::wstring out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
      // Joins a surrogate pair and steps over its second half. D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

// The text as the updater reads it: the profile default when the key is absent.
std::string Read(const IniText& ini, const char* section, const std::string& key,
                 const char* fallback) {
  const IniValue* v = ini.Find(section, key);
  // A key that is present but empty returns the empty text, not the fallback, so an empty version
  // is put to the parser as it is.
  return v ? v->value : fallback;
}

bool Version(const std::string& text, double* value) { return ::ParseVersion(Wide(text), value); }

const char* Label(velqor::TargetFolder t) {
  switch (t) {
    case velqor::TargetFolder::Install: return "installation folder";
    case velqor::TargetFolder::Ressrc: return "ressrc\\";
    case velqor::TargetFolder::Data: return "Data\\";
  }
  return "";
}

// Accepts both letter cases, since the digest is lowered before it is compared.
bool IsHex64(const std::string& t) {
  if (t.size() != 64) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Changes ASCII letters only and does not depend on the locale.
std::string Lower(std::string t) {
  for (char& c : t) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return t;
}

}  // namespace

ClientPlan PlanClient(const IniText& state, const IniText& listing, const ServedLookup& served,
                      const FolderLookup& folders) {
  ClientPlan plan;
  plan.installedSuite = Read(state, "UpdateConfig", "Version", "");
  plan.latestSuite = Read(listing, "UpdateConfig", "Version", "");
  plan.baseUrl = Read(state, "UpdateConfig", "ServerName", "") + "/" +
                 Read(state, "UpdateConfig", "UpdateFolder", "");

  // Start-up: both suite versions must convert, and the latest must be greater.
  double latest = 0, installed = 0;
  const bool latestOk = Version(plan.latestSuite, &latest);
  const bool installedOk = Version(plan.installedSuite, &installed);
  if (!latestOk || !installedOk) {
    // When both versions are unreadable, the latest one is named.
    plan.verdict = std::string("the client cannot compare suite versions (") +
                   (latestOk ? "installed '" + plan.installedSuite : "latest '" + plan.latestSuite) +
                   "' is not a decimal number): its window shows an error and offers no update";
    return plan;
  }
  // Equal versions end here too. The comparison is numeric, not part by part: 1.10 is 1.1 and
  // therefore lower than 1.9.
  if (!(latest > installed)) {
    plan.verdict = "the client is current: latest " + plan.latestSuite + " is not newer than "
                   "installed " + plan.installedSuite + " as numbers, so nothing is fetched "
                   "(the updater never installs a lower version: roll back by publishing the "
                   "old files as a newer version)";
    return plan;
  }
  plan.offered = true;

  int count = 0;
  const std::string num = Read(listing, "VelqorNum", "Num", "");
  if (!::ParseEntryCount(Wide(num), &count)) {
    plan.stops = true;
    plan.verdict = "the run stops before its first entry: [VelqorNum] Num=" + num +
                   " is not a whole number";
    return plan;
  }
  // Keys count from 1, so Num=3 covers Value1 to Value3. With a count of zero or less the loop
  // does not run and the plan finishes without fetching anything.
  for (int i = 1; i <= count; ++i) {
    const std::string key = "Value" + std::to_string(i);
    ClientStep step;
    step.index = i;
    // An absent version reads as 0.0 on either side: an entry new to this client is newer than its
    // 0.0, while one without a listed version is not newer and is passed over.
    step.latest = Read(listing, "FilesVersion", key, "0.0");
    step.installed = Read(state, "FilesVersion", key, "0.0");
    double l = 0, h = 0;
    if (!Version(step.latest, &l) || !Version(step.installed, &h)) {
      step.outcome = "stops";
      step.why = "version '" + (Version(step.latest, &l) ? step.installed : step.latest) +
                 "' is not a decimal number: the run stops here without a word, later entries "
                 "are not reached and the suite version stays";
      // The stopping entry is recorded but counts as neither a fetch nor a failure; the counts
      // from earlier entries stay in the plan.
      plan.steps.push_back(step);
      plan.stops = true;
      break;
    }
    // Entries that are not newer leave no step, so step.index can have gaps and must not be taken
    // as a position in plan.steps.
    if (!(l > h)) continue;
    step.name = Read(listing, "FilesValue", key, "");
    const std::wstring wide = Wide(step.name);
    step.target = Label(velqor::PlacementOf(wide));
    std::vector<std::string> fails;
    // A refused name skips the lookups below, so a name that would leave its target folder is not
    // searched for in the release.
    if (!velqor::IsPlaceableName(wide)) {
      fails.push_back(step.name.empty() ? "the entry has no name"
                                        : "the updater refuses the name (it would leave its "
                                          "target folder, or change the URL it is fetched from)");
    } else {
      const IniValue* digest = listing.Find("FilesHash", key);
      // The digest is optional: without one, the served file is accepted on its presence alone. A
      // malformed one fails the entry here and is left out of the comparison below, so it is
      // reported once.
      if (digest && !IsHex64(digest->value)) {
        fails.push_back("its [FilesHash] value is not 64 hexadecimal digits");
      }
      ServedFile folderFile, flatFile;
      const bool inFolders = served(ServerPath(step.name), &folderFile);
      // The two paths differ only for some names; when they are equal, a second lookup would just
      // repeat the first.
      const bool isFlat = FlatServerPath(step.name) != ServerPath(step.name);
      const bool inFlat = isFlat && served(FlatServerPath(step.name), &flatFile);
      // The copy in folders wins when both exist, so the size and digest below describe that one
      // and the flat copy is not compared.
      const ServedFile& file = inFolders ? folderFile : flatFile;
      if (!inFolders && !inFlat) {
        fails.push_back(ServerPath(step.name) + " is not in the release folder: the server "
                        "answers 404");
      } else {
        step.bytes = file.size;
        if (digest && IsHex64(digest->value) && Lower(digest->value) != file.sha256) {
          fails.push_back("the served file's digest differs from the listing: the updater "
                          "does not place it");
        }
        if (isFlat && !inFlat) {
          step.notes.push_back("served only by a server that rewrites '\\' into a folder "
                               "(the updater asks for the name with %5C)");
        }
      }
      const size_t cut = step.name.find_last_of("\\/");
      // The folder lookup may be left empty, in which case missing folders are not noted. Notes do
      // not affect the outcome: an entry with notes alone is still a fetch.
      if (cut != std::string::npos && folders) {
        std::string folder = step.name.substr(0, cut);
        std::string prefix;
        for (const wchar_t* c = velqor::FolderPrefix(velqor::PlacementOf(wide)); *c; ++c) {
          prefix.push_back(static_cast<char>(*c));  // "", "ressrc\" or "Data\"
        }
        // Slashes become backslashes so that the lookup gets one spelling: "a/b/c.dat" under Data
        // asks for "Data\a\b".
        for (char& c : folder) c = c == '/' ? '\\' : c;
        if (!folders(prefix + folder)) {
          step.notes.push_back("the installation lacks " + prefix + folder +
                               "\\: an updater that makes listed folders makes it, an older "
                               "one fails this entry");
        }
      }
      if (SameName(step.name, "Velqor.exe")) {
        step.notes.push_back("the updater's own program: placed by moving the running image "
                             "aside; an older updater fails this entry on every run");
      }
      bool ascii = true;
      // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
      // pass as ASCII.
      for (unsigned char c : step.name) ascii = ascii && c < 0x80;
      if (!ascii) {
        step.notes.push_back("the name passes through the client's ANSI code page: it reaches "
                             "the server only where that page holds it (936 for Chinese)");
      }
    }
    if (fails.empty()) {
      step.outcome = "fetch";
      ++plan.fetches;
      // Only entries that will be placed add to the total; a file with a differing digest keeps
      // its size in its own step.
      plan.bytes += step.bytes;
    } else {
      step.outcome = "fails";
      ++plan.failures;
      for (size_t k = 0; k < fails.size(); ++k) step.why += (k ? "; " : "") + fails[k];
    }
    plan.steps.push_back(step);
  }
  // A failure does not end the loop as a stop does, so a plan can hold fetches and failures side
  // by side.
  plan.finishes = !plan.stops && plan.failures == 0;
  // The stop is tested first, so a run that has both failures and a stop is described as stopped;
  // its failures still show in the count and the steps.
  if (plan.stops) {
    plan.verdict = "the run stops part-way: entries before the stop are recorded, the suite "
                   "version stays " + plan.installedSuite + " and the window stays running";
  } else if (plan.finishes) {
    plan.verdict = "the run finishes: suite version " + plan.latestSuite + " recorded, "
                   "ServerName reset to the built-in default, ZaZid.exe started";
  } else {
    plan.verdict = "the run ends failed (更新失败，请关闭后重试): the other entries are placed and "
                   "recorded, the suite version stays " + plan.installedSuite +
                   ", and each later run fetches the failing entries again";
  }
  return plan;
}

}  // namespace publish
