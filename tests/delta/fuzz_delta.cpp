// The applier on any bytes: a patch comes from a server. The input is a base of up to
// 64 KiB (its length in the first two bytes) and the patch; the expected size is the one
// the patch names when small, so that the fuzzer reaches past the size checks. Besides
// not crashing: a success makes exactly that size, a failure leaves the output alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Delta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t baseSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const uint8_t* base = data + 2;
  const uint8_t* patch = base + baseSize;
  const size_t patchSize = size - 2 - baseSize;
  uint64_t expected = 1000;
  velqor::delta::Header h;
  velqor::delta::ProgramLayout layout;
  size_t used;
  if (velqor::delta::ReadHeader(patch, patchSize, &h, &layout, &used)) expected = h.outputSize;
  if (expected > (1u << 20)) expected = 1000;
  std::vector<uint8_t> out = {0xAB};
  std::string why;
  if (velqor::ApplyPatch(base, baseSize, patch, patchSize, expected, &out, &why)) {
    if (out.size() != expected) std::abort();
  } else if (out.size() != 1 || out[0] != 0xAB || why.empty()) {
    std::abort();
  }
  return 0;
}
