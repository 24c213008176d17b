// Patches in the listing: for an entry, the patches that rebuild its file from earlier
// versions a client may have, in sections of their own that older clients never read.
//
//   [FilesPatchNum]   Value<i>=<n>               patches of entry i
//   [FilesPatchBase]  Value<i>.<k>=<SHA-256>     the installed file patch k applies to
//   [FilesPatchName]  Value<i>.<k>=<name>        served as <name>t, like the files
//   [FilesPatchSize]  Value<i>.<k>=<bytes>
//   [FilesPatchHash]  Value<i>.<k>=<SHA-256>     of the patch as served
//   [FilesSize]       Value<i>=<bytes>           of entry i's file: what a patch must make
//
// Portable: both builds read, write and check them; only the Linux program makes patches.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Listing.h"

namespace publish {

// Reads the patch sections into listing's entries; problems go to *errors as ReadListing's.
void ReadPatchSections(const IniText& ini, const std::string& file, Listing* listing,
                       std::vector<std::string>* errors);

// The patch sections as INI lines (CR LF), empty when no entry has a patch.
std::string PatchSectionsText(const Listing& listing, bool withSizes = true);

// The server name of the patch that turns the file with digest baseHash into entry name's
// new file: beside the file, the base's digest in its name.
std::string PatchName(const std::string& entryName, const std::string& baseHash);

// Finds a release folder's file by server path: its digest and size; false when absent.
using SizedLookup =
    std::function<bool(const std::string& serverPath, std::string* hash, uint64_t* size)>;

// Every listed patch: an accepted name, the file present with the listed size and digest;
// the entry's file of its listed size. One line for each entry that has patches.
std::vector<VerifyLine> VerifyPatches(const Listing& listing, const std::string& file,
                                      const SizedLookup& lookup);

}  // namespace publish
