// Any bytes given to the PNG decoder: refused or decoded, never a crash or an overrun; and
// streaming straight to planes gives exactly what decoding whole and converting gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PngCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  png::Image img;
  std::string error;
  bool whole = png::Decode(data, size, &img, &error);
  std::vector<uint8_t> sBgr, sAlpha;
  png::Image info;
  bool streamed = png::DecodeToPlanes(
      data, size, &info,
      [&](const png::Image& i, png::PlaneTarget* t) {
        const size_t w = i.header.width, n = w * i.header.height;
        sBgr.resize(n * 3);
        sAlpha.resize(n);
        *t = {sBgr.data(), w * 3, sAlpha.data(), w};
        return true;
      },
      &error);
  if (whole != streamed) std::abort();
  if (!whole) return 0;
  const size_t w = img.header.width, h = img.header.height;
  std::vector<uint8_t> bgr(w * h * 3), alpha(w * h);
  png::ToPlanes(img, bgr.data(), w * 3, alpha.data(), w);
  if (bgr != sBgr || alpha != sAlpha) std::abort();
  if (w * h > (1u << 20)) return 0;  // the encoder's own speed is not what is fuzzed
  std::vector<uint8_t> again;
  png::Encode(img.header.width, img.header.height, bgr.data(), w * 3, alpha.data(), w, &again);
  return 0;
}
