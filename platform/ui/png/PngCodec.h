// Our PNG codec on zlib. Portable (no Win32): the native build tests and fuzzes it, and
// TPngImage in the UI layer is built on it.
//
// The decoder reads every colour type and bit depth of the PNG standard, Adam7 interlacing,
// PLTE and tRNS, and checks every chunk's CRC. It refuses corrupt or hostile input (bad CRC,
// truncation, invalid header combinations, sizes past kMaxPixels) with an error text and
// never reads or writes outside its buffers. The encoder writes 8-bit RGB or RGB with alpha.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace png {

enum ColorType : uint8_t {
  kGrey = 0,
  kRgb = 2,
  kPalette = 3,
  kGreyAlpha = 4,
  kRgba = 6,
};

// Largest pixel count the decoder accepts (and the encoder writes): 32 Mi pixels, far above
// any window picture, low enough that a forged header cannot make us allocate gigabytes.
constexpr uint64_t kMaxPixels = uint64_t{1} << 25;

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colorType = 0;
  uint8_t interlace = 0;  // 0 none, 1 Adam7
};

struct Rgb {
  uint8_t r, g, b;
};

// A decoded image at its own depth: rows unfiltered and de-interlaced, samples packed as in
// the file (sub-byte samples from the most significant bit on, 16-bit samples big-endian).
struct Image {
  Header header;
  std::vector<Rgb> palette;
  // tRNS: alpha of palette entries (entries past its end are opaque) ...
  std::vector<uint8_t> paletteAlpha;
  // ... or the transparent key of grey (keyGrey) and RGB (keyRed/Green/Blue) images.
  bool hasKey = false;
  uint16_t keyGrey = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
  size_t rowBytes = 0;           // bytes of one row's samples
  size_t rowStride = 0;          // distance between rows in raw
  size_t rawOffset = 0;          // where row 0 starts in raw
  std::unique_ptr<uint8_t[]> raw;
  size_t rawSize = 0;

  int Channels() const;
  // Sample c (0-based channel of the colour type: grey, RGB, palette index, grey+alpha,
  // RGBA) of pixel (x, y) at the image's bit depth.
  uint32_t Sample(uint32_t x, uint32_t y, int c) const;
  bool HasTransparency() const { return hasKey || !paletteAlpha.empty(); }
};

// Whether the standard allows that bit depth for that colour type.
bool ValidColorTypeAndDepth(uint8_t colorType, uint8_t bitDepth);

// Decodes a whole PNG file. On failure returns false with a short English reason in *error
// and leaves *out unchanged.
bool Decode(const uint8_t* data, size_t size, Image* out, std::string* error);

// Where DecodeToPlanes puts the pixels (layout as ToPlanes; alpha may be null).
struct PlaneTarget {
  uint8_t* bgr = nullptr;
  size_t bgrStride = 0;
  uint8_t* alpha = nullptr;
  size_t alphaStride = 0;
};
// Asked once, when the header and every chunk before the image data have been read (the
// image has no raw rows): fills in the target for header.width x header.height pixels, or
// answers false to give up.
using PlacePlanes = std::function<bool(const Image& info, PlaneTarget* target)>;

// Decodes straight to 8-bit planes, the same pixels as Decode then ToPlanes: rows are
// inflated, unfiltered and converted as the data arrives, a few at a time, so that nothing
// of the picture's size is held besides the planes. On success *info holds the header,
// palette and transparency (no raw rows). On failure returns false with a reason, leaves
// *info unchanged, and the planes may hold part of the picture.
bool DecodeToPlanes(const uint8_t* data, size_t size, Image* info, const PlacePlanes& place,
                    std::string* error);

// Expands an image to 8-bit planes, top row first: blue, green, red per pixel (bgrStride
// bytes a row) and, when alpha is not null, one alpha byte a pixel (alphaStride a row).
// The alpha written is the image's own channel for colour types 4 and 6, else what tRNS
// says (palette alpha, key colour transparent), else 255. 16-bit samples are rounded to
// the nearest 8-bit value; lower depths are scaled up (a 1-bit 1 becomes 255).
void ToPlanes(const Image& image, uint8_t* bgr, size_t bgrStride, uint8_t* alpha,
              size_t alphaStride);

// A sample of the given depth scaled to 8 bits, as ToPlanes does.
uint8_t ScaleTo8(uint32_t sample, int bitDepth);

// Encodes 8-bit planes (layout as ToPlanes) as a non-interlaced PNG: colour type 6 when
// alpha is given, else 2. Returns false (out unchanged) for an empty or oversized image.
bool Encode(uint32_t width, uint32_t height, const uint8_t* bgr, size_t bgrStride,
            const uint8_t* alpha, size_t alphaStride, std::vector<uint8_t>* out);

}  // namespace png
