// Any bytes given to the PNG decoder: refused or decoded, never a crash or an overrun.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PngCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  png::Image img;
  std::string error;
  if (!png::Decode(data, size, &img, &error)) return 0;
  const size_t w = img.header.width, h = img.header.height;
  std::vector<uint8_t> bgr(w * h * 3), alpha(w * h);
  png::ToPlanes(img, bgr.data(), w * 3, alpha.data(), w);
  if (w * h > (1u << 20)) return 0;  // the encoder's own speed is not what is fuzzed
  std::vector<uint8_t> again;
  png::Encode(img.header.width, img.header.height, bgr.data(), w * 3, alpha.data(), w, &again);
  return 0;
}
