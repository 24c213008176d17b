// The PNG window imaging functions on the framework's bitmaps and PNG pictures, and the
// window regions they build, read back from the system.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Gipl.h"
#include "GiplRegion.h"
#include "ui/Graphics.h"
#include "ui/PngImage.h"

namespace {

// Field order and size matter: a Px is copied to and from bitmap rows as four raw bytes, so it has
// to match a 32-bit pixel in memory, blue first and alpha last.
struct Px {
  uint8_t b, g, r, a;
};

// A PNG of colour type 6 whose pixel (x, y) is fill(x, y).
template <typename Fill>
std::unique_ptr<TPngImage> MakePng(int w, int h, Fill fill) {
  auto png = std::make_unique<TPngImage>();
  png->CreateBlank(COLOR_RGBALPHA, 8, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Px p = fill(x, y);
      // Colour and alpha lie in separate planes: three bytes per pixel here, one byte per pixel in
      // AlphaScanline, hence the two different offsets for the same x.
      uint8_t* c = png->Scanline(y) + 3 * x;
      c[0] = p.b, c[1] = p.g, c[2] = p.r;
      png->AlphaScanline(y)[x] = p.a;
    }
  }
  return png;
}

Px PixelAt(TBitmap* bmp, int x, int y) {
  Px p;
  // The offset assumes four bytes per pixel, so the bitmap must be pf32bit. Row 0 is the top row.
  std::memcpy(&p, static_cast<uint8_t*>(bmp->ScanLine(y)) + 4 * x, 4);
  return p;
}

void ExpectPx(Px want, Px got, const char* what) {
  EXPECT_EQ(want.b, got.b) << what;
  EXPECT_EQ(want.g, got.g) << what;
  EXPECT_EQ(want.r, got.r) << what;
  EXPECT_EQ(want.a, got.a) << what;
}

TEST(GiplBitmaps, PngToBmp32PremultipliesAndKeepsRowsTopDown) {
  auto png = MakePng(3, 2, [](int x, int y) {
    const Px top[3] = {{200, 200, 200, 128}, {90, 80, 70, 0}, {10, 20, 30, 255}};
    return y == 0 ? top[x] : Px{1, 2, 3, 255};
  });
  TBitmap bmp;
  PngToBmp32(png.get(), &bmp);
  ASSERT_EQ(pf32bit, bmp.PixelFormat());
  ASSERT_EQ(3, bmp.Width());
  ASSERT_EQ(2, bmp.Height());
  // Rounded to nearest: (200 * 128 + 127) / 255 = 100. With alpha 0 the stored 90, 80, 70 vanish,
  // and with 255 the colour passes through.
  ExpectPx({100, 100, 100, 128}, PixelAt(&bmp, 0, 0), "alpha 128");
  ExpectPx({0, 0, 0, 0}, PixelAt(&bmp, 1, 0), "alpha 0");
  ExpectPx({10, 20, 30, 255}, PixelAt(&bmp, 2, 0), "alpha 255");
  ExpectPx({1, 2, 3, 255}, PixelAt(&bmp, 1, 1), "bottom row");

  // Without an alpha plane: the colours as they are, alpha 255.
  TPngImage rgb;
  rgb.CreateBlank(COLOR_RGB, 8, 2, 1);
  // Byte 3 of the row is the blue byte of the second pixel; the rest of the blank picture is
  // expected to read as black.
  rgb.Scanline(0)[3] = 77;
  // bmp still holds the 3 x 2 result, so this also checks that the conversion resizes a bitmap
  // already in use.
  PngToBmp32(&rgb, &bmp);
  ASSERT_EQ(2, bmp.Width());
  ExpectPx({0, 0, 0, 255}, PixelAt(&bmp, 0, 0), "no alpha plane, black");
  ExpectPx({77, 0, 0, 255}, PixelAt(&bmp, 1, 0), "no alpha plane, blue");
}

TEST(GiplBitmaps, Png8ToBmp32KeepsStoredColoursAndOnlyTakesEightBitRgba) {
  // The alphas run 0, 1, 2, 3 over the four pixels while the colour stays the same, so
  // premultiplying would change it visibly: at alpha 3 the 200 would drop to 2.
  auto png = MakePng(2, 2, [](int x, int y) { return Px{200, 100, 50, uint8_t(x + 2 * y)}; });
  TBitmap bmp;
  Png8ToBmp32(png.get(), &bmp);
  ASSERT_EQ(pf32bit, bmp.PixelFormat());
  ExpectPx({200, 100, 50, 0}, PixelAt(&bmp, 0, 0), "alpha 0 keeps its colour");
  ExpectPx({200, 100, 50, 3}, PixelAt(&bmp, 1, 1), "alpha 3");

  TBitmap untouched;
  // An odd size and the format left at its default: a refused conversion must change neither, and
  // both are checked below.
  untouched.SetSize(5, 5);
  TPngImage grey, rgba16;
  grey.CreateBlank(COLOR_GRAYSCALEALPHA, 8, 2, 2);
  rgba16.CreateBlank(COLOR_RGBALPHA, 16, 2, 2);
  Png8ToBmp32(&grey, &untouched);
  Png8ToBmp32(&rgba16, &untouched);
  EXPECT_EQ(5, untouched.Width());
  EXPECT_EQ(pf24bit, untouched.PixelFormat());
}

TEST(GiplBitmaps, PngFromBmp32ACopiesColourAndAlphaUnchanged) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf32bit);
  bmp.SetSize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Red is 200 while alpha is at most 21, a pair no premultiplied pixel could have.
      // Multiplying, dividing or clamping by alpha on the way would therefore show.
      Px p{uint8_t(x), uint8_t(y), uint8_t(200), uint8_t(10 * x + y)};
      std::memcpy(static_cast<uint8_t*>(bmp.ScanLine(y)) + 4 * x, &p, 4);
    }
  // The caller owns the returned picture, so it goes straight into a unique_ptr.
  std::unique_ptr<TPngImage> png(PngFromBmp32A(&bmp));
  ASSERT_TRUE(png);
  EXPECT_EQ(COLOR_RGBALPHA, png->ColorType());
  EXPECT_EQ(8, png->BitDepth());
  ASSERT_EQ(3, png->Width());
  ASSERT_EQ(2, png->Height());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(x, png->Scanline(y)[3 * x]);
      EXPECT_EQ(y, png->Scanline(y)[3 * x + 1]);
      EXPECT_EQ(200, png->Scanline(y)[3 * x + 2]);
      EXPECT_EQ(10 * x + y, png->AlphaScanline(y)[x]);
    }

  // Two different refusals: rgb has a size but not 32 bits per pixel, and empty has the right
  // format but no pixels.
  TBitmap rgb, empty;
  rgb.SetSize(3, 2);
  empty.SetPixelFormat(pf32bit);
  EXPECT_EQ(nullptr, PngFromBmp32A(&rgb));
  EXPECT_EQ(nullptr, PngFromBmp32A(&empty));
  EXPECT_EQ(nullptr, PngFromBmp32A(nullptr));
}

TEST(GiplBitmaps, RectDataWalksBottomUpAndIgnoresBadRectangles) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf32bit);
  bmp.SetSize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t v = uint32_t(10 * y + x);
      std::memcpy(static_cast<uint8_t*>(bmp.ScanLine(y)) + 4 * x, &v, 4);
    }
  // Right and bottom are exclusive: this is columns 1 and 2 of rows 0 and 1. Row 1 comes out
  // first, giving 11, 12 and then 1, 2.
  RECT r{1, 0, 3, 2};
  uint32_t data[4] = {};
  GetRectData(&bmp, &r, data);
  const uint32_t bottomFirst[4] = {11, 12, 1, 2};
  EXPECT_EQ(0, std::memcmp(data, bottomFirst, sizeof data));

  TBitmap to;
  to.SetPixelFormat(pf32bit);
  to.SetSize(4, 3);
  // Same 2 x 2 size at another place, touching the right and bottom edges, which is still inside
  // because those sides are exclusive.
  RECT r2{2, 1, 4, 3};
  SetRectData(&to, &r2, data);
  uint32_t back[4] = {};
  GetRectData(&to, &r2, back);
  EXPECT_EQ(0, std::memcmp(back, bottomFirst, sizeof back));
  uint32_t corner;
  // The round trip above would also pass if both functions walked top-down. Reading row 2, column
  // 2 directly (byte 8) pins the direction of the write.
  std::memcpy(&corner, static_cast<uint8_t*>(to.ScanLine(2)) + 8, 4);
  EXPECT_EQ(11u, corner);  // the source's bottom-left lands bottom-left

  // Not inside, or not 32 bits per pixel: nothing is read or written.
  const RECT bad[] = {{3, 0, 5, 1}, {0, 2, 1, 4}, {-1, 0, 1, 1}, {2, 0, 1, 1}};
  // In order: past the right edge, past the bottom edge, left of column 0, and right smaller than
  // left.
  for (const RECT& b : bad) {
    uint32_t sentinel[8];
    std::memset(sentinel, 0xEE, sizeof sentinel);
    GetRectData(&bmp, &b, sentinel);
    EXPECT_EQ(0xEEEEEEEEu, sentinel[0]) << b.left << "," << b.top;
    // The buffer holds 0xEE bytes, so an accepted rectangle would put them into bmp; r is read
    // again after the loop to see that its pixels still stand.
    SetRectData(&bmp, &b, sentinel);
  }
  uint32_t after[4];
  GetRectData(&bmp, &r, after);
  EXPECT_EQ(0, std::memcmp(after, bottomFirst, sizeof after));
  TBitmap rgb;
  rgb.SetSize(4, 3);
  uint32_t sentinel = 0xEEEEEEEE;
  RECT one{0, 0, 1, 1};
  GetRectData(&rgb, &one, &sentinel);
  EXPECT_EQ(0xEEEEEEEEu, sentinel);
}

TEST(GiplZoomExports, ScaleThroughPixelReferences) {
  uint32_t src[2] = {0x11111111, 0x22222222}, dst[5] = {};
  // A reference is pointer, row pitch in bytes, width and height; the destination is the first
  // argument of the zoom. The step is 2 * 65536 / 5 + 1 = 26215, so the five samples fall in
  // columns 0, 0, 0, 1, 1.
  TPixels32Ref s{src, 8, 2, 1}, d{dst, 20, 5, 1};
  PicZoom3_SSE(&d, &s);
  const uint32_t nearest[5] = {0x11111111, 0x11111111, 0x11111111, 0x22222222, 0x22222222};
  EXPECT_EQ(0, std::memcmp(dst, nearest, sizeof dst));

  // Two equal source rows, so blending between rows changes nothing and the horizontal weights 0,
  // 64, 128, 192 of 256 show alone: 255 * 64 / 256 rounds down to 63, which is 0x3F.
  uint32_t src2[4] = {0, 0xFFFFFFFF, 0, 0xFFFFFFFF}, dst2[4] = {};
  TPixels32Ref s2{src2, 8, 2, 2}, d2{dst2, 16, 4, 1};
  PicZoom_MMX(&d2, &s2);
  const uint32_t bilinear[4] = {0, 0x3F3F3F3F, 0x7F7F7F7F, 0xBFBFBFBF};
  EXPECT_EQ(0, std::memcmp(dst2, bilinear, sizeof dst2));

  PicZoom3_SSE(nullptr, &s);
  PicZoom_MMX(&d2, nullptr);
  // This claims 1000 columns over a five-pixel array, so the refusal must come before the first
  // write. The step is 65536 / 1000 + 1 = 66 and the last sample, 999 * 66 = 65934, reaches 65536,
  // which is column 1 of a one-column source.
  TPixels32Ref outside{dst, 4000, 1000, 1}, one{src, 4, 1, 1};
  PicZoom3_SSE(&outside, &one);  // would sample past the source: refused
  EXPECT_EQ(0x11111111u, dst[0]);
}

// The message box's background: 328 x 156 with bands top 32, bottom 24, left 24, right 24.
std::unique_ptr<TPngImage> NineColours(int w, int h) {
  return MakePng(w, h, [w, h](int x, int y) {
    int col = x < 24 ? 0 : x >= w - 24 ? 2 : 1, row = y < 32 ? 0 : y >= h - 24 ? 2 : 1;
    // Regions count 0 to 8 row by row with the centre at 4. Blue names the region, while green and
    // red hold the position cut to a byte, so column 327 is stored as 71.
    int region = 3 * row + col;
    return Px{uint8_t(20 * region), uint8_t(x), uint8_t(y), uint8_t(region == 4 ? 255 : 128)};
  });
}

TEST(GiplFrame, StretchesTheMessageBoxBackground) {
  auto src = NineColours(328, 156);
  // After the new size the bands go top, bottom, left, right. The 280 x 100 centre has to become
  // 352 x 114.
  std::unique_ptr<TPngImage> frame(GetWndFrameFromPng(src.get(), 400, 170, 32, 24, 24, 24));
  ASSERT_TRUE(frame);
  EXPECT_EQ(COLOR_RGBALPHA, frame->ColorType());
  ASSERT_EQ(400, frame->Width());
  ASSERT_EQ(170, frame->Height());
  for (int y = 0; y < 170; ++y) {
    for (int x = 0; x < 400; ++x) {
      int col = x < 24 ? 0 : x >= 376 ? 2 : 1, row = y < 32 ? 0 : y >= 146 ? 2 : 1;
      int region = 3 * row + col;
      // Blue is constant within a region, so its expected value does not depend on which source
      // pixel a stretch picks. For region 8 it is (160 * 128 + 127) / 255 = 80.
      int a = region == 4 ? 255 : 128;
      // Premultiplied as the conversion makes it.
      ASSERT_EQ((20 * region * a + 127) / 255, frame->Scanline(y)[3 * x]) << x << "," << y;
      ASSERT_EQ(a, frame->AlphaScanline(y)[x]) << x << "," << y;
    }
  }
  // Corners unscaled: the bottom-right corner's green byte is its source column.
  EXPECT_EQ((uint8_t(327) * 128 + 127) / 255, frame->Scanline(169)[3 * 399 + 1]);
  // Column 376 and row 146 start the bottom-right corner. It must hold source column 304, whose
  // green byte is 48 and becomes 24 once premultiplied.
  EXPECT_EQ((uint8_t(304) * 128 + 127) / 255, frame->Scanline(146)[3 * 376 + 1]);

  // The same size reproduces the source as PngToBmp32 makes it.
  std::unique_ptr<TPngImage> same(GetWndFrameFromPng(src.get(), 328, 156, 32, 24, 24, 24));
  ASSERT_TRUE(same);
  TBitmap bmp;
  PngToBmp32(src.get(), &bmp);
  for (int y = 0; y < 156; ++y) {
    for (int x = 0; x < 328; ++x) {
      Px p = PixelAt(&bmp, x, y);
      const uint8_t* c = same->Scanline(y) + 3 * x;
      ASSERT_TRUE(c[0] == p.b && c[1] == p.g && c[2] == p.r && same->AlphaScanline(y)[x] == p.a)
          << x << "," << y;
    }
  }
}

TEST(GiplFrame, RefusesWhatItCannotBuild) {
  auto src = NineColours(328, 156);
  EXPECT_EQ(nullptr, GetWndFrameFromPng(src.get(), 40, 170, 32, 24, 24, 24));     // W < L + R
  EXPECT_EQ(nullptr, GetWndFrameFromPng(src.get(), 400, 50, 32, 24, 24, 24));     // H < T + B
  EXPECT_EQ(nullptr, GetWndFrameFromPng(src.get(), 400, 170, 100, 60, 24, 24));   // sh < T + B
  // W equals L + R exactly and so passes; the source, 328 against 400, is what fails.
  EXPECT_EQ(nullptr, GetWndFrameFromPng(src.get(), 400, 170, 32, 24, 200, 200));  // sw < L + R
  EXPECT_EQ(nullptr, GetWndFrameFromPng(nullptr, 400, 170, 32, 24, 24, 24));
  auto narrow = NineColours(49, 156);  // a centre of one column cannot become 10000
  // The centre would grow from 1 to 10000 columns: step 65536 / 10000 + 1 = 7, and 9999 * 7 =
  // 69993 lies beyond the single column.
  EXPECT_EQ(nullptr, GetWndFrameFromPng(narrow.get(), 10048, 170, 32, 24, 24, 24));
}

// ---- Regions ------------------------------------------------------------------------------
// The region as a mask of w x h, read back from the system.
std::vector<uint8_t> Mask(HRGN region, int w, int h) {
  // Regions are compared pixel by pixel, so the test does not depend on how the system splits an
  // area into rectangles. An empty region lists none and leaves the mask all zero.
  std::vector<uint8_t> mask(size_t(w) * h, 0);
  // Called without a buffer, GetRegionData returns the size needed; the second call fills the
  // buffer and returns that size again.
  DWORD size = GetRegionData(region, 0, nullptr);
  std::vector<uint8_t> data(size);
  auto* rd = reinterpret_cast<RGNDATA*>(data.data());
  EXPECT_EQ(size, GetRegionData(region, size, rd));
  const RECT* r = reinterpret_cast<const RECT*>(rd->Buffer);
  for (DWORD i = 0; i < rd->rdh.nCount; ++i) {
    EXPECT_TRUE(r[i].left >= 0 && r[i].top >= 0 && r[i].right <= w && r[i].bottom <= h);
    for (LONG y = r[i].top; y < r[i].bottom; ++y)
      for (LONG x = r[i].left; x < r[i].right; ++x) mask[size_t(y) * w + x] = 1;
  }
  return mask;
}

TEST(GiplRegion, FollowsTheAlphaPlane) {
  // One alpha function per case feeds both the PNG and the expected mask.
  struct Row {
    const char* what;
    int w, h;
    std::function<uint8_t(int, int)> alpha;
  };
  // The fixed seed gives the same noise on every run. About a quarter of the pixels are forced to
  // 0, so that opaque runs break up often.
  std::mt19937 rng(5);
  std::vector<uint8_t> noise(64 * 48);
  for (auto& a : noise) a = (rng() & 3) == 0 ? 0 : uint8_t(rng());
  const Row rows[] = {
      {"opaque", 30, 20, [](int, int) { return uint8_t(255); }},
      {"transparent", 30, 20, [](int, int) { return uint8_t(0); }},
      {"alpha 1 is inside", 30, 20, [](int x, int) { return uint8_t(x % 2); }},
      {"rounded outline", 120, 80,
       [](int x, int y) {
         // Distance into the corner zone, 1 to 10 on both sides: x = 0 and x = 119 both give 10.
         // Pixel (3, 3) is inside with 49 + 49 = 98, while (0, 9) is outside with 101.
         int dx = x < 10 ? 10 - x : x >= 110 ? x - 109 : 0;
         int dy = y < 10 ? 10 - y : y >= 70 ? y - 69 : 0;
         return uint8_t(dx * dx + dy * dy > 100 ? 0 : 200);
       }},
      {"equal rows around an empty one", 20, 8,
       [](int x, int y) { return uint8_t(y == 3 || x % 5 == 0 ? 0 : 255); }},
      {"noise", 64, 48, [&](int x, int y) { return noise[size_t(y) * 64 + x]; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto png = MakePng(row.w, row.h, [&](int x, int y) { return Px{1, 2, 3, row.alpha(x, y)}; });
    std::vector<uint8_t> want(size_t(row.w) * row.h);
    for (int y = 0; y < row.h; ++y)
      for (int x = 0; x < row.w; ++x) want[size_t(y) * row.w + x] = row.alpha(x, y) != 0;
    HRGN region = nullptr;
    CreatePngRgn(png.get(), &region);
    ASSERT_NE(nullptr, region);
    EXPECT_TRUE(Mask(region, row.w, row.h) == want);
    // A second way of building the region from the same picture; both must cover the same area.
    HRGN combined = gipl_region::ByCombining(png.get());
    EXPECT_TRUE(EqualRgn(region, combined));
    DeleteObject(combined);
    // The picture overload reads a PNG's alpha as well.
    HRGN viaPicture = nullptr;
    // The cast picks the TGraphic overload; without it the call would resolve to the PNG one
    // again.
    CreatePngRgn(static_cast<TGraphic*>(png.get()), &viaPicture);
    ASSERT_NE(nullptr, viaPicture);
    EXPECT_TRUE(EqualRgn(region, viaPicture));
    DeleteObject(viaPicture);
    RECT box;
    int kind = GetRgnBox(region, &box);
    if (std::string(row.what) == "opaque") {
      EXPECT_EQ(SIMPLEREGION, kind);
      EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 30 && box.bottom == 20);
    }
    // No visible pixel still gives a real region handle, one that is empty, and it has to be
    // deleted like the others.
    if (std::string(row.what) == "transparent") {
      EXPECT_EQ(NULLREGION, kind);
    }
    DeleteObject(region);
  }
}

TEST(GiplRegion, PicturesWithoutAlphaGiveTheRectangle) {
  TPngImage rgb;
  rgb.CreateBlank(COLOR_RGB, 8, 17, 9);
  TBitmap bmp;
  bmp.SetSize(11, 7);
  // The casts give the list one element type and select the picture overload for the PNG too.
  for (TGraphic* g : {static_cast<TGraphic*>(&rgb), static_cast<TGraphic*>(&bmp)}) {
    HRGN region = nullptr;
    CreatePngRgn(g, &region);
    ASSERT_NE(nullptr, region);
    RECT box;
    EXPECT_EQ(SIMPLEREGION, GetRgnBox(region, &box));
    EXPECT_EQ(g->Width(), box.right);
    EXPECT_EQ(g->Height(), box.bottom);
    EXPECT_EQ(0, box.left + box.top);
    DeleteObject(region);
  }
  // A made-up handle value that is compared and not used: a null picture must leave the caller's
  // variable as it was.
  HRGN untouched = reinterpret_cast<HRGN>(0x1234);
  CreatePngRgn(static_cast<TPngImage*>(nullptr), &untouched);
  EXPECT_EQ(reinterpret_cast<HRGN>(0x1234), untouched);
  // With nowhere to store a region the call just has to return.
  CreatePngRgn(&rgb, nullptr);
}

}  // namespace
