// The pixel code of the PNG window imaging unit: blending, the rectangle walk, both scalers
// (shipped against reference, and the worked numbers), refusals and the nine-slice frame.
// Runs natively under the sanitizers and, for the i686 SSE2 build, under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "GiplPixels.h"

using gipl::Block;
using gipl::BottomUp;

namespace {

// A pixel block with room around it, so that a write outside the rows shows.
struct Pixels {
  Pixels(int32_t w, int32_t h, int32_t padPixels = 0, uint8_t fill = 0xA5)
      : width(w), height(h), pitch((w + padPixels) * 4),
        bytes(size_t(pitch) * (h > 0 ? h : 0) + 64, fill) {}
  // Flipped: row 0 is the last in memory and the pitch is negative, as for bottom-up
  // bitmaps.
  Block block() {
    if (flipped && height > 0) return {at(0, height - 1), -pitch, width, height};
    return {bytes.data() + 32, pitch, width, height};
  }
  bool flipped = false;
  uint8_t* at(int32_t x, int32_t y) { return bytes.data() + 32 + size_t(y) * pitch + x * 4; }
  uint32_t px(int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, at(x, y), 4);
    return v;
  }
  void set(int32_t x, int32_t y, uint32_t v) { std::memcpy(at(x, y), &v, 4); }
  int32_t width, height, pitch;
  std::vector<uint8_t> bytes;
};

// Two draws seed a xorshift stream for the whole buffer: still random and repeatable, and
// cheap where the test's own code runs unoptimised under the sanitizers (a draw of the
// Mersenne twister per pixel was two thirds of the random-blocks test's time natively).
void Randomise(Pixels* p, std::mt19937* rng) {
  uint64_t s = (uint64_t((*rng)()) << 32 | (*rng)()) | 1;
  uint8_t* b = p->bytes.data();
  const size_t n = p->bytes.size();
  for (size_t i = 0; i < n; i += 8) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    std::memcpy(b + i, &s, n - i < 8 ? n - i : 8);
  }
}

TEST(GiplBlend, PremultipliesOverBlackAndKeepsTheStoredOnesApart) {
  const uint8_t black[3] = {0, 0, 0};
  const uint8_t bgr[] = {200, 200, 200, 200, 200, 200, 10, 20, 30};
  const uint8_t alpha[] = {128, 0, 255};
  uint8_t out[12];
  gipl::BlendRow(bgr, alpha, black, out, 3);
  const uint8_t blended[12] = {100, 100, 100, 128, 0, 0, 0, 0, 10, 20, 30, 255};
  EXPECT_EQ(0, std::memcmp(out, blended, 12));

  // A background of its own is blended in; without an alpha plane everything is opaque.
  const uint8_t key[3] = {255, 0, 100};
  gipl::BlendRow(bgr, alpha, key, out, 3);
  const uint8_t overKey[12] = {227, 100, 150, 128, 255, 0, 100, 0, 10, 20, 30, 255};
  EXPECT_EQ(0, std::memcmp(out, overKey, 12));
  gipl::BlendRow(bgr, nullptr, key, out, 2);
  const uint8_t opaque[8] = {200, 200, 200, 255, 200, 200, 200, 255};
  EXPECT_EQ(0, std::memcmp(out, opaque, 8));

  uint8_t joined[12], back[9], backAlpha[3];
  gipl::JoinRow(bgr, alpha, joined, 3);
  const uint8_t stored[12] = {200, 200, 200, 128, 200, 200, 200, 0, 10, 20, 30, 255};
  EXPECT_EQ(0, std::memcmp(joined, stored, 12));
  gipl::SplitRow(joined, back, backAlpha, 3);
  EXPECT_EQ(0, std::memcmp(back, bgr, 9));
  EXPECT_EQ(0, std::memcmp(backAlpha, alpha, 3));
}

// A 5 x 4 bitmap stored bottom-up whose pixel (x, y from the top) is 10 * y + x.
struct Bitmap5x4 {
  Bitmap5x4() {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) pixels[(3 - y) * 5 + x] = uint32_t(10 * y + x);
  }
  BottomUp view() { return {reinterpret_cast<uint8_t*>(pixels), 5, 4}; }
  uint32_t pixels[20];
};

TEST(GiplRectWalk, ReadsBottomRowFirstAndWritesBackTheSameWay) {
  Bitmap5x4 bmp;
  uint32_t data[6] = {};
  ASSERT_TRUE(gipl::ReadRect(bmp.view(), {1, 1, 4, 3}, data));
  const uint32_t expected[6] = {21, 22, 23, 11, 12, 13};
  EXPECT_EQ(0, std::memcmp(data, expected, sizeof data));

  uint32_t other[20] = {};
  BottomUp to{reinterpret_cast<uint8_t*>(other), 5, 4};
  ASSERT_TRUE(gipl::WriteRect(to, {1, 1, 4, 3}, data));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
      bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      EXPECT_EQ(inside ? uint32_t(10 * y + x) : 0u, other[(3 - y) * 5 + x]);
    }
  }
}

TEST(GiplRectWalk, RefusesRectanglesNotInsideTheBitmap) {
  const gipl::Rect bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {3, 0, 6, 2}, {0, 2, 2, 5},
                            {3, 0, 2, 2},  {0, 3, 2, 2},  {0, 0, 5, 5}, {5, 4, 6, 5}};
  for (const gipl::Rect& r : bad) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << ","
                                    << r.bottom);
    Bitmap5x4 bmp, untouched;
    uint32_t data[32];
    std::memset(data, 0x5A, sizeof data);
    EXPECT_FALSE(gipl::ReadRect(bmp.view(), r, data));
    EXPECT_EQ(0x5A5A5A5Au, data[0]);
    EXPECT_FALSE(gipl::WriteRect(bmp.view(), r, data));
    EXPECT_EQ(0, std::memcmp(bmp.pixels, untouched.pixels, sizeof bmp.pixels));
  }
  Bitmap5x4 bmp;
  EXPECT_FALSE(gipl::ReadRect(bmp.view(), {0, 0, 1, 1}, nullptr));
  EXPECT_FALSE(gipl::ReadRect({nullptr, 5, 4}, {0, 0, 1, 1}, bmp.pixels));
  EXPECT_TRUE(gipl::ReadRect(bmp.view(), {2, 2, 2, 4}, nullptr));  // empty: no work
}

// The worked numbers, one row per case: a source row of pixels, the destination width and
// what each destination pixel must be.
TEST(GiplZoom, WorkedNumbers) {
  struct Row {
    const char* what;
    bool bilinear;
    std::vector<uint32_t> source;
    int32_t dstWidth;
    std::vector<uint32_t> expected;
  };
  const Row rows[] = {
      // step 26215
      {"nearest 2 to 5", false, {0x11111111, 0x22222222}, 5,
       {0x11111111, 0x11111111, 0x11111111, 0x22222222, 0x22222222}},
      // step 98305
      {"nearest 3 to 2", false, {0x11111111, 0x22222222, 0x33333333}, 2,
       {0x11111111, 0x22222222}},
      // step 21846: without the + 1 the fourth sample would still be column 0
      {"nearest 2 to 6", false, {0x11111111, 0x22222222}, 6,
       {0x11111111, 0x11111111, 0x11111111, 0x22222222, 0x22222222, 0x22222222}},
      // step 16384, weights 0, 64, 128, 192
      {"bilinear 2 to 4", true, {0x00000000, 0xFFFFFFFF}, 4,
       {0x00000000, 0x3F3F3F3F, 0x7F7F7F7F, 0xBFBFBFBF}},
      {"bilinear 2 to 4 per byte", true, {0xFF00FF00, 0x00FF00FF}, 4,
       {0xFF00FF00, 0xBF3FBF3F, 0x7F7F7F7F, 0x3FBF3FBF}},  // rounding down both ways
  };
  for (const Row& row : rows) {
    for (bool shipped : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.what << (shipped ? " shipped" : " reference"));
      int32_t sw = int32_t(row.source.size());
      Pixels src(sw, 2), dst(row.dstWidth, 1);
      for (int32_t x = 0; x < sw; ++x) src.set(x, 0, row.source[x]), src.set(x, 1, row.source[x]);
      auto zoom = row.bilinear ? (shipped ? gipl::ZoomBilinear : gipl::ZoomBilinearReference)
                               : (shipped ? gipl::ZoomNearest : gipl::ZoomNearestReference);
      ASSERT_TRUE(zoom(dst.block(), src.block()));
      for (int32_t x = 0; x < row.dstWidth; ++x) {
        EXPECT_EQ(row.expected[x], dst.px(x, 0)) << "column " << x;
      }
    }
  }
}

// Shipped and reference agree byte for byte, padded and negative pitches included, on
// random sizes (shrinking and growing, odd widths, single rows and columns) and pixels.
TEST(GiplZoom, ShippedEqualsReferenceOnRandomBlocks) {
  std::mt19937 rng(20241221);
  std::uniform_int_distribution<int32_t> size(1, 300), pad(0, 3);
  struct Case {
    int32_t sw, sh, dw, dh;
  };
  std::vector<Case> cases = {{1, 1, 1, 1},     {1, 7, 5, 9},     {7, 1, 3, 300},
                             {300, 1, 1, 7},   {2, 2, 300, 300}, {300, 300, 2, 2},
                             {1, 300, 300, 1}, {300, 300, 299, 1}};
  // A large destination, and destinations wider than the kept bilinear passes.
  cases.push_back({460, 210, 700, 600});
  cases.push_back({300, 50, 5000, 64});
  cases.push_back({5000, 64, 4100, 70});
  cases.push_back({600, 40, 4101, 9});  // an odd last column in a later block of columns
  // Rows repeated three times and more, gathered once for the whole run, in two blocks
  // of columns with an odd last one.
  cases.push_back({500, 20, 2101, 130});
  cases.push_back({300, 40, 1, 250});  // one column: the vertical step alone
  for (int i = 0; i < 2000; ++i) cases.push_back({size(rng), size(rng), size(rng), size(rng)});
  int worked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
    Pixels src(c.sw, c.sh, pad(rng));
    Randomise(&src, &rng);
    src.flipped = rng() % 4 == 0;
    int32_t dpad = pad(rng);
    bool dflip = rng() % 4 == 0;
    for (bool bilinear : {false, true}) {
      Pixels ref(c.dw, c.dh, dpad), got(c.dw, c.dh, dpad);
      Randomise(&ref, &rng);
      got.bytes = ref.bytes;
      ref.flipped = got.flipped = dflip;
      bool a = bilinear ? gipl::ZoomBilinearReference(ref.block(), src.block())
                        : gipl::ZoomNearestReference(ref.block(), src.block());
      bool b = bilinear ? gipl::ZoomBilinear(got.block(), src.block())
                        : gipl::ZoomNearest(got.block(), src.block());
      ASSERT_EQ(a, b) << (bilinear ? "bilinear" : "nearest");
      ASSERT_TRUE(ref.bytes == got.bytes) << (bilinear ? "bilinear" : "nearest");
      worked += a;
    }
  }
  EXPECT_GT(worked, 3000);  // most random cases do work rather than refuse
}

TEST(GiplZoom, RefusalsAndEmptyBlocksLeaveTheDestinationUntouched) {
  struct Row {
    const char* what;
    Block dst, src;
    bool nearestOk, bilinearOk;  // what each answers
  };
  static uint8_t s[64 * 64 * 4], d[64 * 64 * 4];
  const Row rows[] = {
      {"empty destination", {d, 16, 0, 4}, {s, 16, 4, 4}, true, true},
      {"empty source", {d, 16, 4, 4}, {s, 16, 4, 0}, true, true},
      {"bilinear source of one column", {d, 16, 4, 4}, {s, 16, 1, 4}, false, true},
      {"negative width", {d, 16, -4, 4}, {s, 16, 4, 4}, false, false},
      {"negative source height", {d, 16, 4, 4}, {s, 16, 4, -1}, false, false},
      {"null destination", {nullptr, 16, 4, 4}, {s, 16, 4, 4}, false, false},
      {"null source", {d, 16, 4, 4}, {nullptr, 16, 4, 4}, false, false},
      {"pitch below a row", {d, 12, 4, 4}, {s, 16, 4, 4}, false, false},
      {"source pitch below a row", {d, 16, 4, 4}, {s, -12, 4, 4}, false, false},
      {"source of 32768 columns", {d, 16, 4, 4}, {s, 131072, 32768, 1}, false, true},
      {"source of 32768 rows", {d, 16, 4, 4}, {s, 16, 4, 32768}, false, false},
      // 1 column to 1000: step 66, the last sample at 999 * 66 >= 65536
      {"nearest sampling past the source", {d, 4000, 1000, 1}, {s, 4, 1, 1}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::memset(d, 0x77, sizeof d);
    for (bool shipped : {false, true}) {
      bool b = shipped ? gipl::ZoomBilinear(row.dst, row.src)
                       : gipl::ZoomBilinearReference(row.dst, row.src);
      EXPECT_EQ(row.bilinearOk, b);
      if (row.src.width == 1 && row.src.height == 4) continue;  // nearest does work here
      bool n = shipped ? gipl::ZoomNearest(row.dst, row.src)
                       : gipl::ZoomNearestReference(row.dst, row.src);
      EXPECT_EQ(row.nearestOk, n);
    }
    for (uint8_t v : d) ASSERT_EQ(0x77, v);
  }
  EXPECT_TRUE(gipl::NearestFits(256, 1));
  EXPECT_FALSE(gipl::NearestFits(1000, 1));
}

// ---- Nine-slice frame -------------------------------------------------------------------
// A top-down picture kept as a bottom-up bitmap, as the frame builder sees bitmaps.
struct Frame {
  Frame(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * h) {}
  BottomUp view() { return {reinterpret_cast<uint8_t*>(pixels.data()), width, height}; }
  uint32_t& at(int32_t x, int32_t y) { return pixels[size_t(height - 1 - y) * width + x]; }
  int32_t width, height;
  std::vector<uint32_t> pixels;
};

// Region of a coordinate along one axis: 0 the first band, 1 the middle, 2 the last band.
int Part(int32_t v, int32_t size, int32_t first, int32_t last) {
  return v < first ? 0 : v >= size - last ? 2 : 1;
}

TEST(GiplFrame, MessageBoxBackgroundKeepsCornersAndStretchesBandsFromTheBottom) {
  // 328 x 156 to 400 x 170, bands top 32, bottom 24, left 24, right 24. The source's nine
  // regions have distinct colours in the high byte; the low bytes number the pixel.
  const int32_t sw = 328, sh = 156, W = 400, H = 170, T = 32, B = 24, L = 24, R = 24;
  Frame src(sw, sh), dst(W, H);
  for (int32_t y = 0; y < sh; ++y) {
    for (int32_t x = 0; x < sw; ++x) {
      uint32_t region = uint32_t(Part(y, sh, T, B) * 3 + Part(x, sw, L, R));
      src.at(x, y) = (region + 1) << 28 | uint32_t(y) << 12 | uint32_t(x);
    }
  }
  ASSERT_TRUE(gipl::BuildFrame(src.view(), dst.view(), T, B, L, R));

  // Every destination pixel comes from the source region of the same place.
  int counts[9] = {};
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      int region = Part(y, H, T, B) * 3 + Part(x, W, L, R);
      ASSERT_EQ(uint32_t(region + 1), dst.at(x, y) >> 28) << "x " << x << " y " << y;
      ++counts[region];
    }
  }
  const int sizes[9] = {24 * 32, 352 * 32, 24 * 32, 24 * 114, 352 * 114,
                        24 * 114, 24 * 24, 352 * 24, 24 * 24};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sizes[i], counts[i]) << "region " << i;

  // Corners unscaled.
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      ASSERT_EQ(src.at(x, y), dst.at(x, y));
      ASSERT_EQ(src.at(sw - 24 + x, y), dst.at(W - 24 + x, y));
      if (y < 24) {
        ASSERT_EQ(src.at(x, sh - 24 + y), dst.at(x, H - 24 + y));
        ASSERT_EQ(src.at(sw - 24 + x, sh - 24 + y), dst.at(W - 24 + x, H - 24 + y));
      }
    }
  }
  // Top band 280 to 352 columns: step 52131 from its left. Left band 100 to 114 rows: step
  // 57488, counted from the band's bottom row (the rectangle buffers run bottom-up).
  for (int32_t j = 0; j < 352; ++j) {
    int32_t sx = L + int32_t((uint32_t(j) * 52131u) >> 16);
    ASSERT_EQ(src.at(sx, 5), dst.at(L + j, 5)) << "top band column " << j;
  }
  for (int32_t i = 0; i < 114; ++i) {
    int32_t sy = (sh - B - 1) - int32_t((uint32_t(i) * 57488u) >> 16);
    ASSERT_EQ(src.at(3, sy), dst.at(3, (H - B - 1) - i)) << "left band row " << i;
  }
}

TEST(GiplFrame, SameSizeReproducesTheSource) {
  std::mt19937 rng(7);
  Frame src(61, 47), dst(61, 47);
  for (auto& p : src.pixels) p = rng();
  ASSERT_TRUE(gipl::BuildFrame(src.view(), dst.view(), 9, 5, 3, 11));
  EXPECT_TRUE(src.pixels == dst.pixels);
}

TEST(GiplFrame, RefusesFramesOutsideItsLimits) {
  struct Row {
    const char* what;
    int32_t sw, sh, W, H, T, B, L, R;
  };
  const Row rows[] = {
      {"W < L + R", 40, 40, 30, 40, 4, 4, 16, 16},
      {"H < T + B", 40, 40, 40, 30, 16, 16, 4, 4},
      {"sw < L + R", 30, 40, 60, 40, 4, 4, 16, 16},
      {"sh < T + B", 40, 30, 40, 60, 16, 16, 4, 4},
      {"negative band", 40, 40, 40, 40, -1, 4, 4, 4},
      {"centre one column wide stretched to 1000", 9, 9, 1008, 9, 4, 4, 4, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Frame src(r.sw, r.sh), dst(r.W, r.H);
    std::fill(dst.pixels.begin(), dst.pixels.end(), 0x12345678u);
    gipl::Slice plan[gipl::kSlices] = {};
    EXPECT_FALSE(gipl::PlanFrame(r.sw, r.sh, r.W, r.H, r.T, r.B, r.L, r.R, plan));
    EXPECT_EQ(0, plan[0].to.right);
    EXPECT_FALSE(gipl::BuildFrame(src.view(), dst.view(), r.T, r.B, r.L, r.R));
    for (uint32_t p : dst.pixels) ASSERT_EQ(0x12345678u, p);
  }
  gipl::Slice plan[gipl::kSlices];
  EXPECT_FALSE(gipl::PlanFrame(32768, 10, 32768, 10, 0, 0, 0, 0, plan));
  EXPECT_TRUE(gipl::PlanFrame(40, 40, 40, 40, 0, 0, 0, 0, plan));
}

TEST(GiplRegionRuns, OpaqueAndTransparentRunsSplitTheRow) {
  const uint8_t alpha[] = {0, 1, 255, 0, 0, 7, 0};
  std::vector<int32_t> opaque, clear;
  gipl::OpaqueRuns(alpha, 7, [&](int32_t a, int32_t b) { opaque.insert(opaque.end(), {a, b}); });
  gipl::TransparentRuns(alpha, 7, [&](int32_t a, int32_t b) { clear.insert(clear.end(), {a, b}); });
  EXPECT_EQ((std::vector<int32_t>{1, 3, 5, 6}), opaque);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 3, 5, 6, 7}), clear);
  const uint8_t full[] = {9, 9, 9};
  clear.clear();
  gipl::TransparentRuns(full, 3, [&](int32_t a, int32_t b) { clear.insert(clear.end(), {a, b}); });
  EXPECT_TRUE(clear.empty());
}

}  // namespace
