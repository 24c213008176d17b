// publish build --patch-from: patches from the files of earlier release folders to the
// files of the release being built. Linux program only (the differ is native).
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Listing.h"

namespace publish {

using ListingLoader = std::function<Listing(const std::filesystem::path& file)>;

// For every entry of *listing with a file (sources[i], empty for none) and every earlier
// release folder whose listing names the same file with other content, a patch written to
// out and listed with the entry, kept only when at most three quarters of the file's size.
// Each patch is applied once and compared with the file before it is kept. Messages for
// the operator go to *lines; false with *error when the release cannot be written.
bool AddReleasePatches(const std::vector<std::filesystem::path>& oldReleases,
                       const ListingLoader& load,
                       const std::vector<std::filesystem::path>& sources,
                       const std::filesystem::path& out, Listing* listing,
                       std::vector<std::string>* lines, std::string* error);

}  // namespace publish
