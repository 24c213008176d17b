/*
 * Makes the patches that turn files of earlier releases into those of a new one, writes them under
 * the output folder and records them in the listing. Each new file is compared with the entry of
 * the same name in each old release, and a patch is kept only if it rebuilds the file exactly and
 * is small enough. Skipped patches leave a message in lines and the work goes on; a false return
 * stops it, with patches already written and recorded left in place. The listing must be written
 * out after this, since its entries change here.
 */
#include "ReleasePatches.h"

#include <fstream>
#include <iterator>
#include <set>

#include "Delta.h"
#include "Differ.h"
#include "Patches.h"
#include "Sha256.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

bool ReadAll(const fs::path& path, std::vector<uint8_t>* bytes) {
  // Binary mode matters: text mode on Windows would translate line ends and so change digest and
  // size.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string Digest(const std::vector<uint8_t>& bytes) {
  Sha256 h;
  h.Update(bytes.data(), bytes.size());
  return h.FinalHex();
}

}  // namespace

bool AddReleasePatches(const std::vector<fs::path>& oldReleases, const ListingLoader& load,
                       const std::vector<fs::path>& sources, const fs::path& out,
                       Listing* listing, std::vector<std::string>* lines, std::string* error) {
  // Loaded once for all entries. olds[r] belongs to oldReleases[r], and both are used by the same
  // index below.
  std::vector<Listing> olds;
  for (const fs::path& dir : oldReleases) olds.push_back(load(dir / "VersionFile.ini"));

  for (size_t i = 0; i < listing->entries.size(); ++i) {
    Entry& entry = listing->entries[i];
    // sources runs parallel to the entries; one without a path gets no patches.
    if (i >= sources.size() || sources[i].empty()) continue;
    const std::string at = "entry " + std::to_string(i + 1) + " '" + entry.name + "'";
    std::vector<uint8_t> now;
    if (!ReadAll(sources[i], &now)) {
      *error = "'" + sources[i].u8string() + "' cannot be read";
      return false;
    }
    std::set<std::string> done = {entry.hash};  // a client with the new file fetches nothing
    for (size_t r = 0; r < olds.size(); ++r) {
      const std::string from = "'" + oldReleases[r].u8string() + "' (" + olds[r].version + ")";
      for (const Entry& old : olds[r].entries) {
        // Matched by name, since entry numbers may differ between releases. Every path after a
        // match leaves this loop, so only the first entry of that name in a release is used.
        if (!SameName(old.name, entry.name)) continue;
        const fs::path basePath = oldReleases[r] / fs::u8path(ServerPath(old.name));
        std::vector<uint8_t> base;
        std::error_code ec;
        if (!fs::is_regular_file(basePath, ec) || !ReadAll(basePath, &base)) {
          lines->push_back("warning: " + at + ": no patch from " + from + ": " +
                           ServerPath(old.name) + " is not in that folder");
          break;
        }
        const std::string baseHash = Digest(base);
        // Clients of that release are expected to hold the file its listing names, so a patch made
        // from other bytes would not fit them.
        if (!old.hash.empty() && old.hash != baseHash) {
          lines->push_back("warning: " + at + ": no patch from " + from + ": " +
                           ServerPath(old.name) + " differs from the digest its listing names");
          break;
        }
        // Two old releases with the same bytes share one patch. The digest is entered before the
        // attempt, so a base whose patch fails or is too large is not tried again.
        if (!done.insert(baseHash).second) break;
        std::vector<uint8_t> patch;
        std::string why;
        PatchStats stats;
        if (!MakePatch(base.data(), base.size(), now.data(), now.size(), &patch, &why, &stats)) {
          lines->push_back(at + ": no patch from " + from + ": " + why);
          break;
        }
        // Never list a patch that does not rebuild the file.
        std::vector<uint8_t> rebuilt;
        if (!velqor::ApplyPatch(base.data(), base.size(), patch.data(), patch.size(), now.size(),
                                &rebuilt, &why) ||
            rebuilt != now) {
          *error = at + ": the patch from " + from + " does not rebuild the file (" + why + ")";
          return false;
        }
        // Tenths of a percent, rounded down: 300 bytes for a file of 4096 give 73, shown as 7.3%.
        // An empty file would divide by zero and counts as 100.0%.
        const uint64_t permille = now.empty() ? 1000 : patch.size() * 1000 / now.size();
        const std::string percent =
            std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
        // Drops a patch above three quarters of the file: for 1000 bytes, 750 is kept and 751 is
        // not.
        if (patch.size() * 4 > now.size() * 3) {
          lines->push_back(at + ": patch from " + from + " not kept: " +
                           std::to_string(patch.size()) + " bytes, " + percent + " of the file");
          break;
        }
        PatchRef ref;
        ref.baseHash = baseHash;
        ref.name = PatchName(entry.name, baseHash);
        ref.size = patch.size();
        ref.hash = Digest(patch);
        for (const Entry& e : listing->entries) {
          // Compared as served paths, because the write below truncates whatever is there and
          // would destroy that entry's file.
          if (SameName(ServerPath(e.name), ServerPath(ref.name))) {
            *error = at + ": its patch would be served as " + ServerPath(ref.name) +
                     ", which is the file of entry '" + e.name + "'";
            return false;
          }
        }
        // ofstream creates no folders, so the entry's folder must already exist under out.
        const fs::path target = out / fs::u8path(ServerPath(ref.name));
        std::ofstream f(target, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(patch.data()),
                static_cast<std::streamsize>(patch.size()));
        // Closing flushes the buffer, so a full disk shows in the test below, before the patch is
        // listed.
        f.close();
        if (!f) {
          *error = "'" + target.u8string() + "' cannot be written";
          return false;
        }
        entry.patches.push_back(ref);
        // Set only along with a patch; later patches of the entry store the same value again.
        entry.size = now.size();
        lines->push_back(at + ": patch from " + from + ": " + std::to_string(patch.size()) +
                         " bytes, " + percent + " of " + std::to_string(now.size()) +
                         (stats.program ? " (program)" : ""));
        break;
      }
    }
  }
  return true;
}

}  // namespace publish
