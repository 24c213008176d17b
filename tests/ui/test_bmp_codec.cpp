// The portable BMP reader on hand-made files: hostile headers and pixel data are refused
// with the output untouched, the tolerated faults of RLE data decode to what they say.
// (That every kind decodes as GDI decodes it is checked under Wine, in test_pictures.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BmpCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes* f, size_t at, uint32_t v) { std::memcpy(f->data() + at, &v, 4); }

// A file with a 40-byte info header; table holds the colour table or the bit fields.
Bytes File(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, const Bytes& table,
           const Bytes& bits, uint32_t colors = 0) {
  Bytes f(54, 0);
  f[0] = 'B';
  f[1] = 'M';
  Put32(&f, 10, uint32_t(54 + table.size()));
  Put32(&f, 14, 40);
  Put32(&f, 18, uint32_t(w));
  Put32(&f, 22, uint32_t(h));
  f[26] = 1;
  f[28] = uint8_t(bpp);
  f[29] = uint8_t(bpp >> 8);
  Put32(&f, 30, compression);
  Put32(&f, 34, uint32_t(bits.size()));
  Put32(&f, 46, colors);
  f.insert(f.end(), table.begin(), table.end());
  f.insert(f.end(), bits.begin(), bits.end());
  return f;
}

Bytes Masks(uint32_t r, uint32_t g, uint32_t b) {
  Bytes m(12);
  std::memcpy(&m[0], &r, 4);
  std::memcpy(&m[4], &g, 4);
  std::memcpy(&m[8], &b, 4);
  return m;
}

Bytes With(Bytes f, size_t at, uint32_t v) {
  Put32(&f, at, v);
  return f;
}

// Two colours: red, blue.
const Bytes kTable = {0, 0, 255, 0, 255, 0, 0, 0};
// 2 x 2, 4 bits, bottom row first: blue red; top row: red blue.
const Bytes kGood4 = File(2, 2, 4, 0, kTable, {0x10, 0, 0, 0, 0x01, 0, 0, 0}, 2);

std::string Pixels(const bmp::Image& img) {
  std::string s;
  for (size_t i = 0; i + 2 < img.pixels.size(); i += img.channels) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x ", img.pixels[i + 2], img.pixels[i + 1],
                  img.pixels[i]);
    s += buf;
  }
  return s;
}

TEST(BmpDecode, RefusesHostileHeadersAndData) {
  bmp::Image img;
  std::string error;
  ASSERT_TRUE(bmp::Decode(kGood4.data(), kGood4.size(), &img, &error)) << error;
  EXPECT_EQ(Pixels(img), "ff0000 0000ff 0000ff ff0000 ");

  const Bytes px16 = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes kMasked = File(2, 1, 16, 3, Masks(0x7C00, 0x3E0, 0x1F), px16);
  ASSERT_TRUE(bmp::Decode(kMasked.data(), kMasked.size(), &img, &error)) << error;
  struct Row {
    const char* what;
    Bytes file;
  } rows[] = {
      {"no BM signature", With(kGood4, 0, 0x00004D58)},
      {"shorter than the headers", Bytes(kGood4.begin(), kGood4.begin() + 25)},
      {"header size 7", With(kGood4, 14, 7)},
      {"header size 39", With(kGood4, 14, 39)},
      {"header size past the end", With(kGood4, 14, 0x7FFFFFFF)},
      {"two planes", With(kGood4, 26, 0x00040002)},
      {"zero width", With(kGood4, 18, 0)},
      {"negative width", With(kGood4, 18, uint32_t(-2))},
      {"zero height", With(kGood4, 22, 0)},
      {"65536 x 65536", With(With(kGood4, 18, 65536), 22, 65536)},
      {"height -2^31", With(kGood4, 22, 0x80000000u)},
      {"bit count 3", File(2, 2, 3, 0, kTable, px16)},
      {"bit count 0", File(2, 2, 0, 0, {}, px16)},
      {"bit count 64", File(1, 1, 64, 0, {}, px16)},
      {"RLE8 at 4 bits", File(2, 2, 4, 1, kTable, {0, 1}, 2)},
      {"bit fields at 24 bits", File(2, 1, 24, 3, Masks(0xFF0000, 0xFF00, 0xFF), px16)},
      {"compression 7", File(2, 2, 4, 7, kTable, px16, 2)},
      {"RLE stored top-down", File(2, -2, 8, 1, kTable, {2, 0, 0, 1}, 2)},
      {"17 colours at 4 bits", File(2, 2, 4, 0, kTable, px16, 17)},
      {"colour table past the end", File(2, 2, 8, 0, kTable, {}, 200)},
      {"zero mask", File(2, 1, 16, 3, Masks(0x7C00, 0, 0x1F), px16)},
      {"mask with a gap", File(2, 1, 16, 3, Masks(0x7C00, 0x0303, 0x1C), px16)},
      {"overlapping masks", File(2, 1, 16, 3, Masks(0x7C00, 0x0FE0, 0x1F), px16)},
      {"16-bit mask past 16 bits", File(2, 1, 16, 3, Masks(0x1F0000, 0x3E0, 0x1F), px16)},
      {"masks past the end", Bytes(kMasked.begin(), kMasked.begin() + 54 + 8)},
      {"data offset past the end", With(kGood4, 10, 0x7FFFFFF0)},
      {"pixel rows cut short", Bytes(kGood4.begin(), kGood4.end() - 1)},
      {"24 bits, rows cut short", File(3, 3, 24, 0, {}, Bytes(35, 7))},
      {"RLE of size 0", File(2, 2, 8, 1, kTable, {}, 2)},
      {"RLE size past the end", With(File(2, 2, 8, 1, kTable, {2, 0, 0, 1}, 2), 34, 5)},
      {"RLE absolute run past the end", File(8, 1, 8, 1, kTable, {0, 6, 1, 0, 1}, 2)},
      {"RLE4 absolute run past the end", File(8, 1, 4, 2, kTable, {0, 7, 0x10, 0x10}, 2)},
      {"RLE delta cut short", File(8, 2, 8, 1, kTable, {0, 2, 1}, 2)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    bmp::Image out;
    out.width = 77;
    std::string why;
    EXPECT_FALSE(bmp::Decode(r.file.data(), r.file.size(), &out, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out.width, 77u);
  }
}

TEST(BmpDecode, ToleratedFaultsDecodeToWhatTheySay) {
  const bmp::Bgr grey = {0x80, 0x80, 0x80};
  struct Row {
    const char* what;
    Bytes file;
    const char* pixels;  // top row first, RRGGBB
  } rows[] = {
      // A run of 5 in a row of 3 is cut at the row's end; the next row starts afresh.
      {"RLE8 run past the row's end", File(3, 2, 8, 1, kTable, {5, 1, 0, 0, 1, 0, 0, 1}, 2),
       "ff0000 808080 808080 0000ff 0000ff 0000ff "},
      // A delta past the last row ends the picture; what is left keeps the background.
      {"RLE8 delta past the last row", File(2, 2, 8, 1, kTable, {1, 0, 0, 2, 0, 9, 2, 1}, 2),
       "808080 808080 ff0000 808080 "},
      // No end-of-picture marker: the data's end ends it.
      {"RLE4 without its end marker", File(3, 1, 4, 2, kTable, {3, 0x01}, 2),
       "ff0000 0000ff ff0000 "},
      // Indices 1 and 3 in a two-colour table: past its end is black.
      {"index past the colour table", File(2, 1, 8, 0, kTable, {1, 3, 0, 0}, 2),
       "0000ff 000000 "},
      {"16-bit 5-6-5 masks", File(2, 1, 16, 3, Masks(0xF800, 0x07E0, 0x001F),
                                  {0x1F, 0xF8, 0xE0, 0x07}),
       "ff00ff 00ff00 "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    bmp::Image img;
    std::string error;
    ASSERT_TRUE(bmp::Decode(r.file.data(), r.file.size(), &img, &error, grey)) << error;
    EXPECT_EQ(Pixels(img), r.pixels);
  }

  // A 32-bit file keeps its fourth byte; the core header's 3-byte colour table is read.
  bmp::Image img;
  Bytes f32 = File(1, 1, 32, 0, {}, {1, 2, 3, 4});
  ASSERT_TRUE(bmp::Decode(f32.data(), f32.size(), &img, nullptr));
  EXPECT_EQ(img.channels, 4);
  EXPECT_EQ(img.pixels, (Bytes{1, 2, 3, 4}));
  Bytes core = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 12 + 6, 0, 0, 0,
                12, 0, 0, 0, 2, 0, 1, 0, 1, 0, 1, 0,
                9, 8, 7, 6, 5, 4,  // two 3-byte entries
                0x40, 0, 0, 0};
  ASSERT_TRUE(bmp::Decode(core.data(), core.size(), &img, nullptr));
  EXPECT_EQ(Pixels(img), "070809 040506 ");
}

}  // namespace
