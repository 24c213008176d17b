/*
 * Turns the bytes of a BMP file into a top-down image of 3 or 4 bytes a pixel. Decode reads the
 * header, then checks size, compression, masks, colour table and pixel extent in that order, since
 * later checks rely on values bounded by earlier ones. Only then does it allocate the image and
 * fill it, through an RLE interpreter or a row-by-row loop; both write through the row lambda,
 * which settles the vertical flip. The picture is built in a local image and moved to the caller
 * last, so a failure cannot leave a half-filled result.
 */
#include "BmpCodec.h"

#include <cstring>

namespace bmp {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// One colour channel selected by a contiguous bit mask, scaled to 8 bits by repeating its
// bits (a 5-bit 31 becomes 255), as the platform's own conversion does.
struct Field {
  int shift = 0, bits = 0;
  // Counts the zeros below the mask into shift and the ones after them into bits; anything left
  // over means a gap. 0x07E0 gives shift 5 and bits 6. Zero is refused first because the first
  // loop would never end on it. Both counts add to their present values, so call it once on a
  // fresh Field.
  bool Set(uint32_t mask) {
    if (mask == 0) return false;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
    return mask == 0;  // contiguous
  }
  uint8_t Get(uint32_t v) const {
    // Shifting a 32-bit value by 32 is undefined, so a mask of full width is a case of its own.
    const uint32_t x = (v >> shift) & (bits >= 32 ? ~0u : (uint32_t{1} << bits) - 1);
    if (bits >= 8) return uint8_t(x >> (bits - 8));
    uint32_t out = 0;
    // Lays copies of x from the top bit down until the byte is full. With 5 bits and x = 16, pos 3
    // gives 128 and pos -2 gives 4, so the result is 132.
    for (int pos = 8 - bits; pos > -bits; pos -= bits) out |= pos >= 0 ? x << pos : x >> -pos;
    return uint8_t(out);
  }
};

}  // namespace

bool Decode(const uint8_t* file, size_t size, Image* out, std::string* error, Bgr background) {
  // The 26 bytes cover the file header and the smallest info header, so the next two reads stay
  // inside the file and size - 14 cannot wrap.
  if (!file || size < 14 + 12 || file[0] != 'B' || file[1] != 'M') {
    return Fail(error, "not a BMP file");
  }
  const uint32_t offBits = Le32(file + 10);
  const uint32_t hdrSize = Le32(file + 14);
  if (hdrSize > size - 14) return Fail(error, "header runs past the end");

  int64_t width = 0, height = 0;
  uint32_t planes = 0, bpp = 0, comp = kRgb, sizeImage = 0, clrUsed = 0;
  size_t tableAt = 14 + size_t{hdrSize};
  size_t tableEntry = 4;
  if (hdrSize == 12) {
    width = int16_t(Le16(file + 18));
    height = int16_t(Le16(file + 20));
    planes = Le16(file + 22);
    bpp = Le16(file + 24);
    tableEntry = 3;
  } else if (hdrSize >= 40) {
    width = int32_t(Le32(file + 18));
    height = int32_t(Le32(file + 22));
    planes = Le16(file + 26);
    bpp = Le16(file + 28);
    comp = Le32(file + 30);
    sizeImage = Le32(file + 34);
    clrUsed = Le32(file + 46);
  } else {
    return Fail(error, "unknown header size");
  }
  const bool topDown = height < 0;
  // Held in 64 bits, so even -2147483648 can be negated.
  if (topDown) height = -height;
  if (planes != 1) return Fail(error, "plane count is not 1");
  if (width <= 0 || height <= 0) return Fail(error, "bad image size");
  if (uint64_t(width) * uint64_t(height) > kMaxPixels) return Fail(error, "image too large");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return Fail(error, "bad bit count");
  }
  const bool rle = comp == kRle8 || comp == kRle4;
  if (!(comp == kRgb || (comp == kRle8 && bpp == 8) || (comp == kRle4 && bpp == 4) ||
        (comp == kBitFields && (bpp == 16 || bpp == 32)))) {
    return Fail(error, "bad compression for the bit count");
  }
  if (rle && topDown) return Fail(error, "RLE stored top-down");

  // Colour table, or the bit fields of 16 and 32 bits.
  uint32_t colors = 0;
  if (bpp <= 8) {
    // A count of zero stands for the full table, 16 entries at 4 bits. The limit below also keeps
    // the fill of table[256] within its bounds.
    colors = clrUsed ? clrUsed : (1u << bpp);
    if (colors > (1u << bpp)) return Fail(error, "colour table larger than the bit count allows");
  }
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // red, green, blue of 16-bit files
  if (bpp == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
  if (comp == kBitFields) {
    size_t at = hdrSize >= 52 ? 14 + 40 : tableAt;  // V2 to V5 headers carry them inside
    if (at + 12 > size) return Fail(error, "bit fields run past the end");
    for (int i = 0; i < 3; ++i) masks[i] = Le32(file + at + 4 * i);
    if (hdrSize == 40) tableAt += 12;
  }
  Field fields[3];
  for (int i = 0; i < 3; ++i) {
    if (!fields[i].Set(masks[i]) || (bpp == 16 && masks[i] > 0xFFFF)) {
      return Fail(error, "bad bit-field mask");
    }
  }
  if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2])) {
    return Fail(error, "overlapping bit-field masks");
  }
  // The first test keeps size - tableAt from wrapping in the second.
  if (tableAt > size || size_t(colors) * tableEntry > size - tableAt) {
    return Fail(error, "colour table runs past the end");
  }
  Bgr table[256] = {};
  for (uint32_t i = 0; i < colors; ++i) {
    const uint8_t* e = file + tableAt + size_t(i) * tableEntry;
    table[i] = {e[0], e[1], e[2]};
  }

  // Pixel data must lie inside the file.
  const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
  // Stored rows are padded to 4 bytes: five 24-bit pixels are 120 bits, and (120 + 31) / 32 * 4
  // gives 16. RLE rows have no fixed length, so the header's byte count serves instead and zero is
  // refused.
  const uint64_t need = rle ? sizeImage : stride * uint64_t(height);
  if (offBits > size || need > size - offBits || (rle && need == 0)) {
    return Fail(error, "pixel data run past the end");
  }
  const uint8_t* pixels = file + offBits;

  Image img;
  img.width = uint32_t(width);
  img.height = uint32_t(height);
  img.bitCount = int(bpp);
  img.channels = bpp == 32 ? 4 : 3;
  const size_t w = size_t(width), h = size_t(height), ch = size_t(img.channels);
  const size_t rowBytes = w * ch;
  img.pixels.resize(rowBytes * h);
  // File row y (0 = first stored) is picture row y of a top-down file, h-1-y otherwise.
  auto row = [&](size_t y) { return img.pixels.data() + (topDown ? y : h - 1 - y) * rowBytes; };

  if (rle) {
    // RLE data may skip pixels, so the background goes in first. The step of 3 holds because RLE
    // is accepted only at 4 or 8 bits, which gives 3 channels.
    for (size_t i = 0; i < w * h; ++i) std::memcpy(&img.pixels[3 * i], &background, 3);
    const uint8_t* p = pixels;
    const uint8_t* end = pixels + need;
    size_t x = 0, y = 0;
    // Runs past a row's end are cut there; a delta or line past the last row ends the
    // picture. The pixel at (x, y) from the bottom, index i.
    auto put = [&](size_t i) {
      if (x < w && y < h) std::memcpy(row(y) + 3 * x, &table[i], 3);
      ++x;
    };
    // Data that stop without an end marker simply leave the loop, and the picture counts as
    // finished.
    while (y < h && end - p >= 2) {
      const uint8_t count = p[0], value = p[1];
      p += 2;
      if (count > 0) {
        for (uint32_t k = 0; k < count && x < w; ++k) {
          // RLE4 alternates the two halves of the byte, high half first: count 3 with value 0x1F
          // draws 1, 15, 1.
          put(comp == kRle8 ? value : (k & 1 ? value & 15 : value >> 4));
        }
        continue;
      }
      if (value == 0) {  // end of line
        x = 0;
        ++y;
      } else if (value == 1) {  // end of picture
        break;
      } else if (value == 2) {  // delta
        if (end - p < 2) return Fail(error, "RLE delta runs past the end");
        // Moves on without drawing. If x passes w, later runs draw nothing until an end of line
        // sets it back to 0.
        x += p[0];
        y += p[1];
        p += 2;
      } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
        const size_t n = value, bytes = comp == kRle8 ? n : (n + 1) / 2;
        if (size_t(end - p) < bytes) return Fail(error, "RLE run past the end of the data");
        for (size_t k = 0; k < n && x < w; ++k) {
          put(comp == kRle8 ? p[k] : (k & 1 ? p[k / 2] & 15 : p[k / 2] >> 4));
        }
        const size_t padded = (bytes + 1) & ~size_t{1};
        // Consumes the whole run even when the row's end cut it short, or the next code would be
        // read from its middle. Five RLE4 pixels take 3 bytes, padded to 4; a pad byte missing at
        // the very end is tolerated.
        p += size_t(end - p) < padded ? size_t(end - p) : padded;
      }
    }
  } else {
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* s = pixels + size_t(stride) * y;
      uint8_t* d = row(y);
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const uint32_t perByte = 8 / bpp, mask = (1u << bpp) - 1;
          for (size_t x = 0; x < w; ++x) {
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 gives shift 4 and x =
            // 1 gives shift 0.
            uint32_t shift = 8 - bpp * (1 + x % perByte);
            uint32_t i = (s[x / perByte] >> shift) & mask;
            const Bgr c = i < colors ? table[i] : Bgr{0, 0, 0};
            d[3 * x] = c.b;
            d[3 * x + 1] = c.g;
            d[3 * x + 2] = c.r;
          }
          break;
        }
        case 24:
          // The file already stores blue, green, red; copying rowBytes rather than stride leaves
          // the row padding behind.
          std::memcpy(d, s, rowBytes);
          break;
        case 16:
        case 32:
          if (bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
            std::memcpy(d, s, rowBytes);  // the fourth byte carried through
            break;
          }
          for (size_t x = 0; x < w; ++x) {
            uint32_t v = bpp == 16 ? Le16(s + 2 * x) : Le32(s + 4 * x);
            uint8_t* q = d + ch * x;
            // The fields are held red first but the picture is blue first, hence the reversed
            // indices.
            q[0] = fields[2].Get(v);
            q[1] = fields[1].Get(v);
            q[2] = fields[0].Get(v);
            if (ch == 4) q[3] = 0;
          }
          break;
      }
    }
  }
  *out = std::move(img);
  return true;
}

}  // namespace bmp
