// Any bytes given to the BMP reader: refused or decoded, never a crash or an overrun; a
// decoded picture has exactly the pixels its size says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BmpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bmp::Image img;
  std::string error;
  if (!bmp::Decode(data, size, &img, &error)) return 0;
  if (img.width == 0 || img.height == 0 || uint64_t{img.width} * img.height > bmp::kMaxPixels ||
      img.pixels.size() != size_t(img.width) * img.height * size_t(img.channels)) {
    std::abort();
  }
  return 0;
}
