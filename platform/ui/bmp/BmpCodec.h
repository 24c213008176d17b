// Our BMP reader. Portable (no Win32): the native build tests and fuzzes it, and TBitmap in
// the UI layer loads BMP files through it.
//
// It reads every standard header (the 12-byte core header, the 40-byte info header and the
// longer V2 to V5 ones), 1, 4 and 8 bits with a colour table, RLE8 and RLE4, 16 and 32 bits
// with bit-field masks or the default 5-5-5 / 8-8-8 layout, and 24 bits, stored bottom-up or
// top-down. It refuses damaged or hostile files (truncation, impossible header
// combinations, masks that are no bit fields, pixel data past the end, sizes past
// kMaxPixels) with a reason and never reads or writes outside its buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bmp {

// Largest pixel count accepted: the PNG codec's cap.
constexpr uint64_t kMaxPixels = uint64_t{1} << 25;

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitCount = 0;  // of the file
  // 3: blue, green, red; 4: the same and a fourth byte, which 32-bit files in the standard
  // 8-8-8 layout (no masks, or exactly those masks) carry through unchanged, as the
  // platform's own conversion does; other masks give 0 there.
  int channels = 0;
  std::vector<uint8_t> pixels;  // top row first, width * channels bytes a row
};

struct Bgr {
  uint8_t b, g, r;
};

// Decodes a whole BMP file. Pixels that an RLE file leaves out (by a delta, an early end of
// line or of the picture) get `background`; colour indices past the colour table are black.
// On failure returns false with a short English reason in *error and leaves *out unchanged.
bool Decode(const uint8_t* data, size_t size, Image* out, std::string* error,
            Bgr background = {255, 255, 255});

}  // namespace bmp
