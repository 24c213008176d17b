/*
 * Carries the patch lists of a listing from INI text into its entries and back, and checks a
 * release folder against them. Entries and patches are known by position: the entry at index i has
 * the key Value<i+1>, so reordering entries after reading gives their patches other keys.
 * ReadPatchSections therefore needs a listing whose entries are already filled in, and
 * PatchSectionsText writes the same keys from that order. VerifyPatches takes what is on disk from
 * a lookup callback, so no file is opened here. Problems are gathered as text, so one run can
 * report several.
 */
#include "Patches.h"

#include <cstdlib>

namespace publish {
namespace {

// 64 hexadecimal digits, any case; lower case into *hash.
bool HexDigest(const std::string& text, std::string* hash) {
  // The result is built in a copy, so *hash stays untouched on failure. Folding to lower case lets
  // VerifyPatches compare digests as plain strings.
  if (text.size() != 64) return false;
  std::string h = text;
  for (char& c : h) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  *hash = h;
  return true;
}

// Decimal digits only, at most 12 of them.
bool Count(const std::string& text, uint64_t* value) {
  // Twelve digits stay below 10^12, so strtoull cannot overflow a uint64_t. The loop also refuses
  // the signs and leading blanks that strtoull itself would accept.
  if (text.empty() || text.size() > 12) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

void ReadPatchSections(const IniText& ini, const std::string& file, Listing* listing,
                       std::vector<std::string>* errors) {
  for (size_t i = 0; i < listing->entries.size(); ++i) {
    Entry& e = listing->entries[i];
    const std::string key = "Value" + std::to_string(i + 1);
    const IniValue* num = ini.Find("FilesPatchNum", key);
    // No key means no patches, which is not an error.
    if (!num) continue;
    auto at = [&](const IniValue* v) {
      return file + (v->line ? ":" + std::to_string(v->line) : std::string()) + ": ";
    };
    uint64_t n = 0;
    // The limit also bounds the loop over k below, whatever number the file gives.
    if (!Count(num->value, &n) || n > 64) {
      errors->push_back(at(num) + "[FilesPatchNum] " + key + " is not a count of patches (0 to 64)");
      continue;
    }
    if (n == 0) continue;
    // Checked before any patch is read: without a size above zero the entry gets none of its
    // patches.
    const IniValue* size = ini.Find("FilesSize", key);
    if (!size || !Count(size->value, &e.size) || e.size == 0) {
      errors->push_back((size ? at(size) : file + ": ") + "[FilesSize] " + key +
                        " must give the size of a file with patches");
      continue;
    }
    // Patches count from 1: Value3=2 leads to the keys Value3.1 and Value3.2. A bad patch is
    // reported and passed over while the others are still read, so e.patches may end up shorter
    // than n.
    for (uint64_t k = 1; k <= n; ++k) {
      const std::string pk = key + "." + std::to_string(k);
      const IniValue* base = ini.Find("FilesPatchBase", pk);
      const IniValue* name = ini.Find("FilesPatchName", pk);
      // Hides the outer size: within this loop it is the patch's size, not that of the entry's
      // file.
      const IniValue* size = ini.Find("FilesPatchSize", pk);
      const IniValue* hash = ini.Find("FilesPatchHash", pk);
      if (!base || !name || !size || !hash) {
        errors->push_back(file + ": entry " + std::to_string(i + 1) + " patch " +
                          std::to_string(k) + " lacks one of [FilesPatchBase], [FilesPatchName], "
                          "[FilesPatchSize], [FilesPatchHash] " + pk);
        continue;
      }
      PatchRef p;
      p.name = name->value;
      // Only the first wrong field of a patch is reported, and the patch is added only when all
      // three values parse.
      if (!HexDigest(base->value, &p.baseHash)) {
        errors->push_back(at(base) + "[FilesPatchBase] " + pk + " is not 64 hexadecimal digits");
      } else if (!HexDigest(hash->value, &p.hash)) {
        errors->push_back(at(hash) + "[FilesPatchHash] " + pk + " is not 64 hexadecimal digits");
      } else if (!Count(size->value, &p.size)) {
        errors->push_back(at(size) + "[FilesPatchSize] " + pk + " is not a size in bytes");
      } else {
        e.patches.push_back(p);
      }
    }
  }
}

std::string PatchSectionsText(const Listing& listing, bool withSizes) {
  // One string for each section, filled side by side in a single pass. Of a repeated section only
  // the first is read, so each heading may appear just once. The sizes come last so that withSizes
  // can drop them.
  std::string sections[6] = {"[FilesPatchNum]\r\n",  "[FilesPatchBase]\r\n",
                             "[FilesPatchName]\r\n", "[FilesPatchSize]\r\n",
                             "[FilesPatchHash]\r\n", "[FilesSize]\r\n"};
  bool any = false;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const std::vector<PatchRef>& patches = listing.entries[i].patches;
    if (patches.empty()) continue;
    any = true;
    const std::string key = "Value" + std::to_string(i + 1);
    // A second entry with one patch gives Value2=1 here and Value2.1=... in the four patch
    // sections.
    sections[0] += key + "=" + std::to_string(patches.size()) + "\r\n";
    sections[5] += key + "=" + std::to_string(listing.entries[i].size) + "\r\n";
    for (size_t k = 0; k < patches.size(); ++k) {
      const std::string pk = key + "." + std::to_string(k + 1) + "=";
      sections[1] += pk + patches[k].baseHash + "\r\n";
      sections[2] += pk + patches[k].name + "\r\n";
      sections[3] += pk + std::to_string(patches[k].size) + "\r\n";
      sections[4] += pk + patches[k].hash + "\r\n";
    }
  }
  if (!any) return "";
  return sections[0] + sections[1] + sections[2] + sections[3] + sections[4] +
         (withSizes ? sections[5] : "");
}

// The first 16 of the digest's 64 digits tell patches from different bases apart. The folder part
// of entryName is kept: idrovel\idrovel3.exe with a base digest starting 0123456789abcdef gives
// idrovel\idrovel3.exe.0123456789abcdef.lmp.
std::string PatchName(const std::string& entryName, const std::string& baseHash) {
  return entryName + "." + baseHash.substr(0, 16) + ".lmp";
}

std::vector<VerifyLine> VerifyPatches(const Listing& listing, const std::string& file,
                                      const SizedLookup& lookup) {
  std::vector<VerifyLine> lines;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const Entry& e = listing.entries[i];
    if (e.patches.empty()) continue;
    VerifyLine l;
    l.index = static_cast<int>(i + 1);
    std::vector<std::string> problems;
    std::string fileHash;
    uint64_t fileSize = 0;
    // The name is tested first so that lookup is not asked for a refused one. A refused name or an
    // absent file is passed over here, because VerifyRelease covers both; only a wrong size
    // counts.
    if (NameProblem(e.name).empty() && lookup(ServerPath(e.name), &fileHash, &fileSize) &&
        fileSize != e.size) {
      problems.push_back(ServerPath(e.name) + " has " + std::to_string(fileSize) +
                         " bytes, [FilesSize] says " + std::to_string(e.size));
    }
    for (const PatchRef& p : e.patches) {
      const std::string served = ServerPath(p.name);
      std::string why = NameProblem(p.name), hash;
      uint64_t size = 0;
      // Each test relies on the one before: size and hash mean something only after lookup has
      // succeeded. One patch adds at most one problem.
      if (!why.empty()) {
        problems.push_back("patch name '" + p.name + "' refused: " + why);
      } else if (!lookup(served, &hash, &size)) {
        problems.push_back(served + " is not in the release folder");
      } else if (size != p.size) {
        problems.push_back(served + " has " + std::to_string(size) + " bytes, the listing says " +
                           std::to_string(p.size));
      } else if (hash != p.hash) {
        problems.push_back(served + " has digest " + hash + ", the listing says " + p.hash);
      }
    }
    // The outcome is carried by good and text alone; name, version, target and status stay empty
    // in these lines.
    if (problems.empty()) {
      l.text = "      " + std::to_string(e.patches.size()) +
               (e.patches.size() == 1 ? " patch" : " patches") + " of entry " +
               std::to_string(i + 1) + "  ok";
    } else {
      l.good = false;
      l.text = file + ": entry " + std::to_string(i + 1) + " '" + e.name + "': ";
      for (size_t k = 0; k < problems.size(); ++k) l.text += (k ? "; " : "") + problems[k];
    }
    lines.push_back(l);
  }
  return lines;
}

}  // namespace publish
