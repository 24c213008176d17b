// The differ behind publish build --patch-from: a patch that turns one version of a file
// into the next, in the format velqor::ApplyPatch (updater/Delta.h) reads. Native only: the
// matching stands on libdivsufsort's suffix array.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace publish {

struct PatchStats {
  uint64_t blocks = 0, copied = 0, added = 0;  // blocks, bytes copied with differences, new bytes
  bool program = false;                        // address fields predicted
};

// A patch from oldData to newData. False (patch untouched) with *why when none can be
// made, say for a file too fragmented against its old version.
bool MakePatch(const uint8_t* oldData, size_t oldSize, const uint8_t* newData, size_t newSize,
               std::vector<uint8_t>* patch, std::string* why, PatchStats* stats = nullptr);

}  // namespace publish
