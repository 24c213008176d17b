// Pictures of the UI layer: streams, bitmaps, PNG and JPEG pictures, the picture holder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "TestSupport.h"
#include "ui/Jpeg.h"
#include "ui/Picture.h"
#include "ui/PngImage.h"
#include "ui/png/PngCodec.h"

namespace {

std::wstring ImageDir() { return testsupport::TestBinDir() + L"..\\ui-images\\"; }

void LoadBytes(TStream* s, const std::vector<uint8_t>& bytes) {
  s->SetSize(0);
  s->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  s->SetPosition(0);
}

// A PNG file of w x h RGBA pixels made by pixel(x, y, rgba[4]).
template <typename F>
std::vector<uint8_t> MakePng(int w, int h, bool alpha, F pixel) {
  std::vector<uint8_t> bgr(size_t(w) * h * 3), a(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t p[4] = {0, 0, 0, 255};
      pixel(x, y, p);
      size_t i = size_t(y) * w + x;
      bgr[3 * i] = p[2];
      bgr[3 * i + 1] = p[1];
      bgr[3 * i + 2] = p[0];
      a[i] = p[3];
    }
  }
  std::vector<uint8_t> file;
  EXPECT_TRUE(png::Encode(w, h, bgr.data(), size_t(w) * 3, alpha ? a.data() : nullptr, w, &file));
  return file;
}

const uint8_t* Px(TBitmap& b, int x, int y) {
  return static_cast<const uint8_t*>(b.ScanLine(y)) + x * (b.PixelFormat() == pf32bit ? 4 : 3);
}

TEST(MemoryStream, ReadsWritesSeeksAndRoundTripsFiles) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Size(), 6);
  s.Seek(-2, soEnd);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);  // short read at the end
  EXPECT_STREQ(buf, "ef");
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  s.Seek(-7, soBeginning);  // before the start: nothing to read or write
  EXPECT_EQ(s.Read(buf, 2), 0);
  EXPECT_EQ(s.Write("z", 1), 0);
  s.SetPosition(1);
  s.WriteBuffer("XY", 2);
  EXPECT_EQ(std::memcmp(s.Memory(), "aXYdef", 6), 0);

  testsupport::TempDir dir;
  s.SaveToFile(dir / L"s.bin");
  TMemoryStream t;
  t.LoadFromFile(dir / L"s.bin");
  EXPECT_EQ(t.Size(), 6);
  EXPECT_EQ(t.Position(), 0);
  EXPECT_EQ(std::memcmp(t.Memory(), "aXYdef", 6), 0);
  EXPECT_THROW(t.LoadFromFile(dir / L"missing.bin"), EFOpenError);
  EXPECT_EQ(t.Size(), 6);  // a failed load leaves the content
}

TEST(Streams, AFileTooLargeForMemoryFailsAndIsLetGo) {
  // Just under 2 GiB, sparse: no 32-bit process can hold it in one block.
  testsupport::TempDir dir;
  std::wstring path = dir / L"huge.bin";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = 0x7FFFFFF0;
  ASSERT_TRUE(SetFilePointerEx(f, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(f));
  CloseHandle(f);

  TMemoryStream s;
  s.WriteBuffer("kept", 4);
  EXPECT_THROW(s.LoadFromFile(path), EReadError);
  EXPECT_EQ(s.Size(), 4) << "a failed load leaves the content";
  EXPECT_TRUE(DeleteFileW(path.c_str())) << "the file must not stay open: " << GetLastError();
}

TEST(Bitmap, RowsBottomUpFilledWithBrushAndConvertedKeepingPixels) {
  TBitmap b;
  b.Canvas()->Brush()->SetColor(TColor(RGB(10, 20, 30)));
  b.SetPixelFormat(pf32bit);
  b.SetSize(5, 3);
  ASSERT_EQ(b.RowBytes(), 20);
  // Bottom-up: the last row has the lowest address, the row above follows it.
  EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(1)), static_cast<uint8_t*>(b.ScanLine(2)) + 20);
  EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(0)), static_cast<uint8_t*>(b.ScanLine(2)) + 40);
  const uint8_t* p = Px(b, 4, 2);
  EXPECT_EQ(p[0], 30);  // blue, green, red, alpha 0
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);
  EXPECT_EQ(p[3], 0);

  // Drawing through the canvas lands in the rows as seen from the top.
  b.Canvas()->SetPixel(1, 0, clRed);
  EXPECT_EQ(Px(b, 1, 0)[2], 255);
  EXPECT_EQ(Px(b, 1, 0)[0], 0);

  // 32 -> 24 -> 32 keeps the colours; growing fills the new part with the brush.
  b.SetPixelFormat(pf24bit);
  EXPECT_EQ(b.RowBytes(), 16);  // padded to four bytes
  EXPECT_EQ(Px(b, 1, 0)[2], 255);
  b.Canvas()->Brush()->SetColor(clWhite);
  b.SetSize(6, 3);
  EXPECT_EQ(Px(b, 1, 0)[2], 255);
  EXPECT_EQ(Px(b, 5, 1)[0], 255);
  EXPECT_EQ(Px(b, 4, 1)[0], 30);
}

TEST(Bitmap, LoadsBitmapFiles) {
  // Our own writer's 24- and 32-bit files read back exactly, the fourth byte included.
  for (TPixelFormat f : {pf24bit, pf32bit}) {
    TBitmap a;
    a.SetPixelFormat(f);
    a.SetSize(3, 2);
    for (int y = 0; y < 2; ++y) {
      auto* row = static_cast<uint8_t*>(a.ScanLine(y));
      for (int i = 0; i < a.RowBytes(); ++i) row[i] = uint8_t(y * 50 + i);
    }
    TMemoryStream s;
    a.SaveToStream(&s);
    s.SetPosition(0);
    TBitmap b;
    b.LoadFromStream(&s);
    ASSERT_EQ(b.PixelFormat(), f);
    ASSERT_EQ(b.Width(), 3);
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(3 * (f == pf32bit ? 4 : 3))), 0);
    }
  }

  // A 2x2 4-bit palette file with a top-down row order, as other writers make them.
  std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40 + 8, 0, 0, 0};
  uint8_t info[40] = {40, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 4, 0};
  info[32] = 2;  // two palette entries
  f.insert(f.end(), info, info + 40);
  f.insert(f.end(), {0, 0, 255, 0, 255, 0, 0, 0});    // red, blue
  f.insert(f.end(), {0x01, 0, 0, 0, 0x10, 0, 0, 0});  // top row: red blue; bottom: blue red
  TMemoryStream s;
  LoadBytes(&s, f);
  TBitmap b;
  b.LoadFromStream(&s);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(Px(b, 0, 0)[2], 255);  // red at the top left
  EXPECT_EQ(Px(b, 1, 0)[0], 255);  // blue beside it
  EXPECT_EQ(Px(b, 0, 1)[0], 255);
  EXPECT_EQ(Px(b, 1, 1)[2], 255);

  // Damaged headers and pixel data running past the end are refused.
  struct Bad {
    const char* what;
    size_t at;
    uint8_t value;
  } bad[] = {{"signature", 0, 'X'}, {"header size", 14, 7}, {"bit count", 28, 3},
             {"data offset past the end", 11, 0x7F}, {"palette larger than the depth", 46, 17}};
  for (const Bad& x : bad) {
    SCOPED_TRACE(x.what);
    std::vector<uint8_t> g = f;
    g[x.at] = x.value;
    LoadBytes(&s, g);
    TBitmap c;
    EXPECT_THROW(c.LoadFromStream(&s), EInvalidGraphic);
  }
  std::vector<uint8_t> cut(f.begin(), f.end() - 3);
  LoadBytes(&s, cut);
  TBitmap c;
  EXPECT_THROW(c.LoadFromStream(&s), EInvalidGraphic);

  // Any header byte set to any of a few telling values: loaded or refused, nothing else.
  for (size_t at = 0; at < f.size(); ++at) {
    for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      std::vector<uint8_t> g = f;
      g[at] = v;
      LoadBytes(&s, g);
      TBitmap d;
      try {
        d.LoadFromStream(&s);
        EXPECT_LE(int64_t(d.Width()) * d.Height(), 8) << at;
      } catch (const EInvalidGraphic&) {
      }
    }
  }
}

// A BMP file with a 40-byte info header (bit fields or colour table after it) and pixels.
std::vector<uint8_t> BmpFile(int w, int h, int bpp, uint32_t compression,
                             const std::vector<uint8_t>& table, const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> f(14 + 40, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  f[0] = 'B';
  f[1] = 'M';
  put32(10, uint32_t(54 + table.size()));
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  f[26] = 1;
  f[28] = uint8_t(bpp);
  put32(30, compression);
  put32(34, uint32_t(bits.size()));
  if (bpp <= 8 && compression != BI_BITFIELDS) put32(46, uint32_t(table.size() / 4));
  f.insert(f.end(), table.begin(), table.end());
  f.insert(f.end(), bits.begin(), bits.end());
  return f;
}

// Every kind of BMP file loads to exactly the pixels GDI itself makes of it (SetDIBits
// into a 32-bit surface of the same background), the fourth byte of 32-bit files included:
// all that ImageMagick writes, and hand-made kinds it does not (RLE4 and RLE8 with deltas
// and early line ends, top-down, 16-bit without masks, 32-bit masks of other layouts).
TEST(Bitmap, LoadsEveryKindAsGdiDoes) {
  struct File {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<File> files;
  for (const wchar_t* name : {L"bmp-1", L"bmp-4", L"bmp-8", L"bmp-rle8", L"bmp-core8",
                              L"bmp-core24", L"bmp-24", L"bmp-555", L"bmp-565", L"bmp-32"}) {
    TMemoryStream s;
    s.LoadFromFile(ImageDir() + name + L".bmp");
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    files.push_back({testsupport::Narrow(name), std::vector<uint8_t>(p, p + s.Size())});
  }
  const std::vector<uint8_t> table = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0,
                                      10, 20, 30, 0, 200, 100, 50, 0};
  // 5 x 3 RLE: a run, a delta of (1, 1), an early end of line, an absolute run, the end.
  files.push_back({"rle8 with holes", BmpFile(5, 3, 8, BI_RLE8, table,
                                              {3, 1, 0, 2, 1, 1, 2, 4, 0, 0, 0, 3, 2, 3, 0, 0, 0, 1})});
  files.push_back({"rle4 with holes", BmpFile(5, 3, 4, BI_RLE4, table,
                                              {5, 0x12, 0, 0, 0, 2, 2, 0, 3, 0x40, 0, 3, 0x34, 0x20,
                                               0, 0, 0, 1})});
  std::vector<uint8_t> topDown = BmpFile(3, 2, 8, BI_RGB, table, {0, 1, 2, 0, 3, 4, 0, 0});
  topDown[25] = topDown[24] = topDown[23] = 0xFF;
  topDown[22] = 0xFE;
  files.push_back({"8-bit top-down", topDown});
  files.push_back({"16-bit without masks", BmpFile(2, 2, 16, BI_RGB, {},
                                                   {0x1F, 0x7C, 0xE0, 0x03, 0x00, 0x7C, 0x5A, 0x21})});
  std::vector<uint8_t> px32;
  for (int i = 0; i < 6; ++i) px32.insert(px32.end(), {uint8_t(i * 40), uint8_t(200 - i), uint8_t(i * 7), uint8_t(i * 30 + 5)});
  files.push_back({"32-bit masks swapped", BmpFile(3, 2, 32, BI_BITFIELDS,
                                                   {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}, px32)});
  files.push_back({"32-bit 10-10-10 masks", BmpFile(3, 2, 32, BI_BITFIELDS,
                                                    {0, 0, 0xF0, 0x3F, 0, 0xFC, 0x0F, 0, 0xFF, 0x03, 0, 0}, px32)});
  files.push_back({"32-bit standard masks", BmpFile(3, 2, 32, BI_BITFIELDS,
                                                    {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0}, px32)});
  files.push_back({"32-bit without masks", BmpFile(3, 2, 32, BI_RGB, {}, px32)});

  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const uint8_t* file = f.bytes.data();
    TMemoryStream s;
    LoadBytes(&s, f.bytes);
    TBitmap ours;
    ours.LoadFromStream(&s);
    int32_t fileHeight;
    uint16_t bitCount = file[14] == 12 ? file[24] : file[28];
    std::memcpy(&fileHeight, file + 22, 4);
    ASSERT_EQ(ours.PixelFormat(), bitCount == 32 ? pf32bit : pf24bit);
    const int w = ours.Width(), h = ours.Height();

    void* bits = nullptr;
    HBITMAP dib = testsupport::CreateTopDownDib32(nullptr, w, h, &bits);
    ASSERT_NE(dib, nullptr);
    auto* gdi = static_cast<uint8_t*>(bits);
    for (int i = 0; i < w * h; ++i) std::memcpy(gdi + 4 * i, "\xFF\xFF\xFF\x00", 4);
    uint32_t offBits;
    std::memcpy(&offBits, file + 10, 4);
    HDC screen = GetDC(nullptr);
    int lines = SetDIBits(screen, dib, 0, UINT(h), file + offBits,
                          reinterpret_cast<const BITMAPINFO*>(file + 14), DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    GdiFlush();
    EXPECT_EQ(lines, h);
    const int bpp = ours.PixelFormat() == pf32bit ? 4 : 3;
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* a = Px(ours, x, y);
        const uint8_t* b = gdi + 4 * (y * w + x);
        if (std::memcmp(a, b, size_t(bpp)) != 0 && ++mismatches <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << int(a[0]) << " " << int(a[1])
                        << " " << int(a[2]) << " " << (bpp == 4 ? int(a[3]) : -1) << ", GDI "
                        << int(b[0]) << " " << int(b[1]) << " " << int(b[2]) << " " << int(b[3]);
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    DeleteObject(dib);
  }
}

TEST(PngImage, DecodesPlanesAndRefusesBadData) {
  auto file = MakePng(4, 3, true, [](int x, int y, uint8_t* p) {
    p[0] = uint8_t(x * 60);
    p[1] = uint8_t(y * 100);
    p[2] = 7;
    p[3] = uint8_t(x * 85);
  });
  TMemoryStream s;
  LoadBytes(&s, file);
  TPngImage png;
  png.LoadFromStream(&s);
  EXPECT_EQ(png.Width(), 4);
  EXPECT_EQ(png.Height(), 3);
  EXPECT_EQ(png.ColorType(), COLOR_RGBALPHA);
  EXPECT_EQ(png.BitDepth(), 8);
  EXPECT_EQ(png.TransparentColor(), clBlack);
  ASSERT_NE(png.AlphaScanline(2), nullptr);
  EXPECT_EQ(png.Scanline(2)[3 * 3 + 2], 180);  // red of (3, 2), planes in blue-green-red
  EXPECT_EQ(png.Scanline(2)[3 * 3 + 1], 200);
  EXPECT_EQ(png.AlphaScanline(2)[3], 255);
  EXPECT_EQ(png.AlphaScanline(0)[1], 85);

  auto rgb = MakePng(2, 2, false, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 9; });
  LoadBytes(&s, rgb);
  TPngImage plain;
  plain.LoadFromStream(&s);
  EXPECT_EQ(plain.ColorType(), COLOR_RGB);
  EXPECT_EQ(plain.AlphaScanline(0), nullptr);

  file[40] ^= 1;  // breaks a CRC
  LoadBytes(&s, file);
  try {
    plain.LoadFromStream(&s);
    ADD_FAILURE() << "corrupt data was accepted";
  } catch (const EInvalidGraphic& e) {
    EXPECT_NE(e.Message().find(L"CRC"), std::wstring::npos) << testsupport::Narrow(e.Message());
  }
  EXPECT_EQ(plain.Width(), 2);  // unchanged
}

TEST(PngImage, DrawsBlendedByAlphaTopRowFirst) {
  // Row 0: alpha 0, 1, 128, 254, 255 of colour 200 over a background of 40; row 1 opaque 90,
  // so that a picture drawn upside down shows.
  const uint8_t alphas[] = {0, 1, 128, 254, 255};
  auto file = MakePng(5, 2, true, [&](int x, int y, uint8_t* p) {
    p[0] = p[1] = p[2] = y == 0 ? 200 : 90;
    p[3] = y == 0 ? alphas[x] : 255;
  });
  TMemoryStream s;
  LoadBytes(&s, file);
  TPngImage png;
  png.LoadFromStream(&s);
  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.Canvas()->Brush()->SetColor(TColor(RGB(40, 40, 40)));
  b.SetSize(7, 4);
  b.Canvas()->Draw(1, 1, &png);
  for (int x = 0; x < 5; ++x) {
    int a = alphas[x];
    int want = a == 0 ? 40 : a == 255 ? 200 : (200 * a + 40 * (255 - a) + 127) / 255;
    EXPECT_EQ(Px(b, x + 1, 1)[0], want) << "alpha " << a;
    EXPECT_EQ(Px(b, x + 1, 2)[0], 90) << "x " << x;
  }
  EXPECT_EQ(Px(b, 0, 1)[0], 40);  // nothing drawn outside
  EXPECT_EQ(Px(b, 1, 0)[0], 40);
  EXPECT_EQ(Px(b, 1, 3)[0], 40);
}

TEST(PngImage, BlankImagesSaveAndAssignFromBitmaps) {
  TPngImage png;
  png.CreateBlank(COLOR_RGBALPHA, 8, 3, 2);
  ASSERT_NE(png.AlphaScanline(1), nullptr);
  png.Scanline(1)[0] = 11;
  png.AlphaScanline(1)[2] = 99;
  TMemoryStream s;
  png.SaveToStream(&s);
  s.SetPosition(0);
  TPngImage back;
  back.LoadFromStream(&s);
  EXPECT_EQ(back.ColorType(), COLOR_RGBALPHA);
  EXPECT_EQ(back.Scanline(1)[0], 11);
  EXPECT_EQ(back.AlphaScanline(1)[2], 99);
  EXPECT_THROW(png.CreateBlank(COLOR_RGB, 4, 1, 1), EInvalidGraphic);

  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(2, 2);
  b.Canvas()->SetPixel(1, 0, TColor(RGB(1, 2, 3)));
  TPngImage fromBitmap;
  fromBitmap.Assign(&b);
  EXPECT_EQ(fromBitmap.ColorType(), COLOR_RGB);
  EXPECT_EQ(fromBitmap.AlphaScanline(0), nullptr);
  EXPECT_EQ(fromBitmap.Scanline(0)[3 + 2], 1);
  EXPECT_EQ(fromBitmap.Scanline(0)[3 + 0], 3);
}

TEST(JpegImage, DecodesThroughWicAndRefusesOtherData) {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(ImageDir() + L"halves.jpg");
  ASSERT_EQ(jpeg.Width(), 32);
  ASSERT_EQ(jpeg.Height(), 16);
  TBitmap b;
  b.Assign(&jpeg);
  const uint8_t* left = Px(b, 4, 8);
  const uint8_t* right = Px(b, 27, 8);
  EXPECT_GT(left[2], 240);
  EXPECT_LT(left[0], 16);
  EXPECT_GT(right[0], 240);
  EXPECT_LT(right[2], 16);

  TJPEGImage other;
  EXPECT_THROW(other.LoadFromFile(ImageDir() + L"halves.png"), EInvalidGraphic);
  EXPECT_TRUE(other.Empty());

  // Random bytes (with and without the SOI marker) and a JPEG cut before its scan data
  // are refused, and at once: the decoder never sees them.
  TMemoryStream whole;
  whole.LoadFromFile(ImageDir() + L"halves.jpg");
  const auto* jp = static_cast<const uint8_t*>(whole.Memory());
  std::vector<uint8_t> random(64 * 1024), cut(jp, jp + 200);
  uint32_t seed = 7;
  for (uint8_t& b : random) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  std::vector<uint8_t> randomAfterSoi = random;
  randomAfterSoi[0] = 0xFF;
  randomAfterSoi[1] = 0xD8;
  for (const auto* bytes : {&random, &randomAfterSoi, &cut}) {
    TMemoryStream s;
    LoadBytes(&s, *bytes);
    EXPECT_THROW(other.LoadFromStream(&s), EInvalidGraphic);
    EXPECT_TRUE(other.Empty());
  }
}

TEST(Picture, NotifiesChangesAndAssignCopies) {
  TPicture a, b;
  int changes = 0;
  b.OnChange = [&](TObject*) { ++changes; };
  a.LoadFromFile(ImageDir() + L"halves.png");
  ASSERT_NE(dynamic_cast<TPngImage*>(a.Graphic()), nullptr);
  b.Assign(&a);
  EXPECT_EQ(changes, 1);
  ASSERT_NE(b.Graphic(), a.Graphic());
  EXPECT_EQ(b.Width(), 32);

  // Changing the source afterwards leaves the copy alone, and a change of the copy's own
  // graphic is reported.
  static_cast<TPngImage*>(a.Graphic())->CreateBlank(COLOR_RGB, 8, 1, 1);
  EXPECT_EQ(b.Width(), 32);
  EXPECT_EQ(static_cast<TPngImage*>(b.Graphic())->Scanline(0)[2], 255);
  static_cast<TPngImage*>(b.Graphic())->CreateBlank(COLOR_RGB, 8, 2, 2);
  EXPECT_EQ(changes, 2);

  // Bitmap() replaces another kind by an empty bitmap; Assign(nullptr) empties.
  TBitmap* bmp = b.Bitmap();
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(b.Empty());
  bmp->SetSize(4, 4);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(b.Width(), 4);
  b.Assign(static_cast<TGraphic*>(nullptr));
  EXPECT_EQ(b.Graphic(), nullptr);
  EXPECT_EQ(changes, 5);
}

TEST(Picture, LoadsByTheFileExtensionInAnyCase) {
  const struct {
    const wchar_t* file;
    const char* kind;
  } rows[] = {
      {L"halves.png", "png"}, {L"HALVES.PNG", "png"}, {L"halves.jpg", "jpeg"},
      {L"halves.JPG", "jpeg"}, {L"bmp-24.bmp", "bitmap"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testsupport::Narrow(row.file));
    TPicture p;
    p.LoadFromFile(ImageDir() + row.file);
    const TGraphic* g = p.Graphic();
    const char* kind = dynamic_cast<const TPngImage*>(g)    ? "png"
                       : dynamic_cast<const TJPEGImage*>(g) ? "jpeg"
                       : dynamic_cast<const TBitmap*>(g)    ? "bitmap"
                                                            : "none";
    EXPECT_STREQ(kind, row.kind);
    EXPECT_FALSE(p.Empty());
  }
  // Another extension, or none, is refused and leaves the picture as it was.
  TPicture p;
  p.LoadFromFile(ImageDir() + L"halves.png");
  for (const wchar_t* file : {L"halves.gif", L"halves"}) {
    SCOPED_TRACE(testsupport::Narrow(file));
    EXPECT_THROW(p.LoadFromFile(ImageDir() + file), EInvalidGraphic);
    EXPECT_NE(dynamic_cast<TPngImage*>(p.Graphic()), nullptr);
  }
}

}  // namespace
