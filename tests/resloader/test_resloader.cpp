// The loader as Velqor uses it: package states, picture decoding by kind, buttons and
// image elements, the default skin that the build packs, and the Windows package tool.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ImgBtn.h"
#include "PackageFixture.h"
#include "Resloader.h"
#include "ResloaderPackage.h"
#include "TestSupport.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Jpeg.h"
#include "ui/PngImage.h"

using namespace lumetra;
using fixture::Item;

namespace {

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "rgba(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// A pixel of whatever the picture holds, rows counted from the top.
Rgba PixelAt(const TPicture& picture, int x, int y) {
  TGraphic* graphic = picture.Graphic();
  if (auto* png = dynamic_cast<TPngImage*>(graphic)) {
    const uint8_t* c = png->Scanline(y) + 3 * x;
    const uint8_t* a = png->AlphaScanline(y);
    return {c[2], c[1], c[0], a ? a[x] : 255};
  }
  TBitmap* bitmap = dynamic_cast<TBitmap*>(graphic);
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic)) bitmap = const_cast<TBitmap*>(jpeg->Bitmap());
  if (!bitmap) return {-1, -1, -1, -1};
  const int step = bitmap->PixelFormat() == pf32bit ? 4 : 3;
  const uint8_t* c = static_cast<const uint8_t*>(bitmap->ScanLine(y)) + step * x;
  return {c[2], c[1], c[0], step == 4 ? c[3] : 255};
}

bool SamePixels(const TPicture& a, const TPicture& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (!(PixelAt(a, x, y) == PixelAt(b, x, y))) return false;
    }
  }
  return true;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A 3 x 2 PNG with alpha: top row red, green, blue; bottom row grey steps, half transparent.
std::vector<uint8_t> TestPng() {
  TPngImage png;
  png.CreateBlank(COLOR_RGBALPHA, 8, 3, 2);
  const uint8_t top[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};  // blue, green, red order
  const uint8_t bottom[9] = {10, 10, 10, 20, 20, 20, 30, 30, 30};
  std::memcpy(png.Scanline(0), top, 9);
  std::memcpy(png.Scanline(1), bottom, 9);
  std::memset(png.AlphaScanline(0), 255, 3);
  std::memset(png.AlphaScanline(1), 128, 3);
  TMemoryStream out;
  png.SaveToStream(&out);
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(p, p + out.Size());
}

// A 24-bit Windows bitmap file, 3 x 2, written out by hand: rows bottom-up, padded to 4.
std::vector<uint8_t> TestBmp() {
  std::vector<uint8_t> f(54 + 2 * 12, 0);
  auto le32 = [&](size_t at, uint32_t v) { StoreLe32(&f[at], v); };
  f[0] = 'B';
  f[1] = 'M';
  le32(2, static_cast<uint32_t>(f.size()));
  le32(10, 54);
  le32(14, 40);
  le32(18, 3);
  le32(22, 2);
  f[26] = 1;   // planes
  f[28] = 24;  // bits per pixel
  const uint8_t bottomRow[9] = {0, 0, 0, 128, 128, 128, 255, 255, 255};  // black, grey, white
  const uint8_t topRow[9] = {255, 0, 0, 0, 255, 255, 0, 0, 128};         // blue, yellow, maroon
  std::memcpy(&f[54], bottomRow, 9);
  std::memcpy(&f[54 + 12], topRow, 9);
  return f;
}

std::vector<uint8_t> TestJpeg() {
  std::string bytes;
  EXPECT_TRUE(testsupport::ReadFileBytes(testsupport::SourcePath(L"tests/resloader/fixtures/red-blue.jpg"), &bytes));
  return Bytes(bytes);
}

class ResloaderTest : public testing::Test {
 protected:
  // Writes a package under a fresh name and loads it.
  std::wstring Load(const std::vector<uint8_t>& image) {
    std::wstring path = dir_ / (L"p" + std::to_wstring(++count_) + L".dat");
    EXPECT_TRUE(testsupport::WriteFileBytes(path, std::string(image.begin(), image.end())));
    Resloader->LoadPackage(path);
    return path;
  }
  bool Picture(int32_t id) {
    TPicture picture;
    return Resloader->LoadPicture(id, &picture);
  }
  testsupport::TempDir dir_{L"resloader"};
  int count_ = 0;
};

TEST_F(ResloaderTest, TheProgramsLoaderExists) {
  ASSERT_NE(Resloader, nullptr);
}

TEST_F(ResloaderTest, PackageStates) {
  const std::vector<uint8_t> good =
      fixture::Pack({Item(5, TestPng()), Item(282, TestBmp()), Item(14, TestJpeg())}, 0xA1B2C3D4);
  const size_t dataStart = 32 + 48 * 3;
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    bool loads;
  };
  std::vector<Case> cases = {{"good", good, true}};
  for (size_t at : {size_t(0), size_t(16), size_t(20), size_t(24), size_t(28), size_t(32 + 32),
                    size_t(32 + 48 + 40), dataStart, good.size() - 1}) {
    std::vector<uint8_t> image = good;
    image[at] ^= 0x40;
    cases.push_back({"byte changed", image, false});
  }
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 31), false});
  cases.push_back({"no entries", fixture::Pack({}, 0x0BADF00D), true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.image);
    EXPECT_EQ(TResoureLoader::PackageLoaded(), c.loads);
    const bool any = c.loads && c.image.size() > 32;
    for (int32_t id : {5, 282, 14}) EXPECT_EQ(Picture(id), any) << id;
    EXPECT_FALSE(Picture(1));
    if (c.loads) {
      EXPECT_EQ(Resloader->KeptValue(), c.image.size() > 32 ? 0xA1B2C3D4u : 0x0BADF00Du);
    }
  }
}

TEST_F(ResloaderTest, PathsAndReloading) {
  const std::vector<uint8_t> a = fixture::Pack({Item(5, TestPng())});
  const std::vector<uint8_t> b = fixture::Pack({Item(6, TestPng())});
  const std::wstring pathA = Load(a);
  ASSERT_TRUE(Picture(5));

  // A missing file leaves the loaded package loaded.
  Resloader->LoadPackage(dir_ / L"missing.dat");
  EXPECT_TRUE(Picture(5));

  // The same path in other letters is not read again, even though the file changed.
  ASSERT_TRUE(testsupport::WriteFileBytes(pathA, std::string(b.begin(), b.end())));
  std::wstring upper = pathA;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  Resloader->LoadPackage(upper);
  EXPECT_TRUE(Picture(5));
  EXPECT_FALSE(Picture(6));

  // A different path replaces it; a bad one leaves nothing; after that a good one loads.
  Load(b);
  EXPECT_FALSE(Picture(5));
  EXPECT_TRUE(Picture(6));
  std::vector<uint8_t> bad = a;
  bad[40] ^= 1;
  Load(bad);
  EXPECT_FALSE(Picture(6));
  Load(a);
  EXPECT_TRUE(Picture(5));
}

TEST_F(ResloaderTest, DefaultPathIsDataResourceDatBesideTheProgram) {
  const std::wstring data = testsupport::TestBinDir() + L"Data\\";
  ASSERT_TRUE(testsupport::MakeDirs(data));
  const std::vector<uint8_t> image = fixture::Pack({Item(77, TestBmp())});
  ASSERT_TRUE(testsupport::WriteFileBytes(data + L"Resource.dat", std::string(image.begin(), image.end())));
  Resloader->LoadPackage(L"");
  EXPECT_TRUE(Picture(77));
  EXPECT_TRUE(DeleteFileW((data + L"Resource.dat").c_str()));
  RemoveDirectoryW(data.c_str());
}

TEST_F(ResloaderTest, EachKindDecodesToItsPixels) {
  std::vector<uint8_t> image = fixture::Pack({Item(1, TestPng()), Item(2, TestBmp()), Item(3, TestJpeg())});
  Load(image);
  TPicture png, bmp, jpeg;
  ASSERT_TRUE(Resloader->LoadPicture(1, &png));
  ASSERT_TRUE(Resloader->LoadPicture(2, &bmp));
  ASSERT_TRUE(Resloader->LoadPicture(3, &jpeg));
  EXPECT_NE(dynamic_cast<TPngImage*>(png.Graphic()), nullptr);
  EXPECT_NE(dynamic_cast<TBitmap*>(bmp.Graphic()), nullptr);
  EXPECT_NE(dynamic_cast<TJPEGImage*>(jpeg.Graphic()), nullptr);

  ASSERT_EQ(png.Width(), 3);
  ASSERT_EQ(png.Height(), 2);
  EXPECT_EQ(PixelAt(png, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(png, 1, 0), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(PixelAt(png, 2, 0), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(PixelAt(png, 2, 1), (Rgba{30, 30, 30, 128}));

  ASSERT_EQ(bmp.Width(), 3);
  ASSERT_EQ(bmp.Height(), 2);
  const Rgba bmpTop[3] = {{0, 0, 255, 255}, {255, 255, 0, 255}, {128, 0, 0, 255}};
  const Rgba bmpBottom[3] = {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}};
  for (int x = 0; x < 3; ++x) {
    Rgba top = PixelAt(bmp, x, 0), bottom = PixelAt(bmp, x, 1);
    EXPECT_EQ((Rgba{top.r, top.g, top.b, 255}), bmpTop[x]) << x;
    EXPECT_EQ((Rgba{bottom.r, bottom.g, bottom.b, 255}), bmpBottom[x]) << x;
  }

  // JPEG is lossy: red on the left half, blue on the right, within a margin.
  ASSERT_EQ(jpeg.Width(), 32);
  ASSERT_EQ(jpeg.Height(), 16);
  for (auto [x, red] : {std::pair<int, bool>{2, true}, {29, false}}) {
    Rgba c = PixelAt(jpeg, x, 8);
    EXPECT_NEAR(c.r, red ? 255 : 0, 24) << c;
    EXPECT_NEAR(c.g, 0, 24) << c;
    EXPECT_NEAR(c.b, red ? 0 : 255, 24) << c;
  }
}

TEST_F(ResloaderTest, DirectoryRulesAndFailedDecoding) {
  std::vector<uint8_t> brokenPng = TestPng();
  brokenPng.resize(30);  // signature and header, no image data
  std::vector<uint8_t> brokenBmp = TestBmp();
  StoreLe32(&brokenBmp[14], 7);  // no known info header
  std::vector<uint8_t> image = fixture::Pack({Item(5, TestPng()), Item(6, TestBmp()),
                                              Item(40, brokenPng), Item(41, brokenBmp),
                                              Item(42, TestBmp()), Item(43, TestBmp())});
  fixture::PutEntry(&image, 1, 32, 5);   // a second id 5, after the PNG
  fixture::PutEntry(&image, 4, 36, 4);   // kind 4
  fixture::PutEntry(&image, 5, 44, 1 << 20);  // runs past the end
  fixture::Redigest(&image);
  Load(image);
  ASSERT_TRUE(TResoureLoader::PackageLoaded());

  TPicture first;
  ASSERT_TRUE(Resloader->LoadPicture(5, &first));
  EXPECT_NE(dynamic_cast<TPngImage*>(first.Graphic()), nullptr);

  // Failures leave the picture as it was.
  TPicture kept;
  ASSERT_TRUE(Resloader->LoadPicture(5, &kept));
  EXPECT_FALSE(Resloader->LoadPicture(41, &kept));  // a BMP that does not decode
  EXPECT_FALSE(Resloader->LoadPicture(42, &kept));  // unknown kind
  EXPECT_FALSE(Resloader->LoadPicture(43, &kept));  // outside the file
  EXPECT_FALSE(Resloader->LoadPicture(999, &kept));
  EXPECT_THROW(Resloader->LoadPicture(40, &kept), EInvalidGraphic);  // the decoder's error
  EXPECT_TRUE(SamePixels(kept, first));
  EXPECT_FALSE(Resloader->LoadPicture(5, nullptr));
}

TEST_F(ResloaderTest, ButtonsAndImages) {
  std::vector<uint8_t> image = fixture::Pack({Item(282, TestPng()), Item(283, TestBmp()), Item(7, TestJpeg())});
  Load(image);

  TImageButton button(nullptr);
  ASSERT_TRUE(Resloader->LoadButtonPictures(282, 283, 283, &button));
  EXPECT_EQ(button.Width(), 3);  // the normal picture sizes the button
  EXPECT_EQ(button.Height(), 2);
  // 283 twice: decoded twice, both equal.
  EXPECT_EQ(button.DownPicture()->Width(), 3);
  EXPECT_TRUE(SamePixels(*button.HotPicture(), *button.DownPicture()));
  EXPECT_TRUE(button.GrayPicture()->Empty());

  // A missing hot picture stops there: the normal one is set, the down one stays.
  TImageButton partial(nullptr);
  TPicture jpeg;
  ASSERT_TRUE(Resloader->LoadPicture(7, &jpeg));
  partial.SetDownPicture(&jpeg);
  EXPECT_FALSE(Resloader->LoadButtonPictures(283, 999, 282, &partial));
  EXPECT_EQ(partial.NormalPicture()->Width(), 3);
  EXPECT_TRUE(partial.HotPicture()->Empty());
  EXPECT_EQ(partial.DownPicture()->Width(), 32);

  TImage element(nullptr);
  EXPECT_TRUE(Resloader->LoadImagePicture(7, &element));
  EXPECT_EQ(element.Picture()->Width(), 32);
  EXPECT_FALSE(Resloader->LoadImagePicture(8, &element));
  EXPECT_EQ(element.Picture()->Width(), 32);
}

TEST_F(ResloaderTest, StreamMD5) {
  std::vector<uint8_t> bytes(20000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  const struct {
    int64_t from, length;
    size_t digested;
  } cases[] = {{0, 0, 20000}, {10, 100, 100}, {10, 0, 19990}, {16, 1 << 30, 19984},
               {19000, -1, 1000}, {0, 8193, 8193}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.length);
    stream.SetPosition(c.from);
    EXPECT_EQ(Resloader->StreamMD5(&stream, c.length), Md5Of(bytes.data() + c.from, c.digested));
  }
}

// The package the build makes: exactly the pictures Velqor's windows ask for.
TEST_F(ResloaderTest, DefaultSkin) {
  const std::wstring path = testsupport::BinDir() + L"Data\\Resource.dat";
  std::string bytes;
  ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
  std::vector<TPackageEntry> entries;
  ASSERT_TRUE(ReadPackageDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &entries));
  const std::map<int32_t, std::pair<int, int>> expected = {
      {1, {328, 156}},  {2, {88, 24}},   {3, {88, 24}},   {4, {88, 24}},   {5, {46, 20}},
      {6, {46, 20}},    {7, {46, 20}},   {8, {46, 20}},   {9, {46, 20}},   {10, {46, 20}},
      {14, {40, 40}},   {15, {40, 40}},  {16, {40, 40}},  {17, {29, 20}},  {18, {29, 20}},
      {19, {29, 20}},   {280, {80, 80}}, {281, {80, 80}}, {282, {75, 25}}, {283, {75, 25}}};
  std::map<int32_t, std::pair<int, int>> found;
  Resloader->LoadPackage(path);
  ASSERT_TRUE(TResoureLoader::PackageLoaded());
  for (const TPackageEntry& e : entries) {
    SCOPED_TRACE(e.Id);
    TPicture picture;
    ASSERT_TRUE(Resloader->LoadPicture(e.Id, &picture));
    EXPECT_TRUE(found.emplace(e.Id, std::make_pair(picture.Width(), picture.Height())).second);
    auto* png = dynamic_cast<TPngImage*>(picture.Graphic());
    ASSERT_NE(png, nullptr);
    EXPECT_TRUE(png->HasAlphaPlane());
  }
  EXPECT_EQ(found, expected);

  // The message box background: transparent corners for its window region, opaque inside.
  TPicture back;
  ASSERT_TRUE(Resloader->LoadPicture(1, &back));
  for (auto [x, y] : {std::pair<int, int>{0, 0}, {327, 0}, {0, 155}, {327, 155}}) {
    EXPECT_EQ(PixelAt(back, x, y).a, 0) << x << "," << y;
  }
  EXPECT_EQ(PixelAt(back, 164, 15).a, 255);
  EXPECT_EQ(PixelAt(back, 164, 100), (Rgba{255, 255, 255, 255}));
}

// The Windows package tool, with a file name outside the ANSI code page.
TEST_F(ResloaderTest, WindowsToolWritesWhatTheLoaderReads) {
  const std::vector<uint8_t> png = TestPng();
  ASSERT_TRUE(testsupport::WriteFileBytes(dir_ / L"图标 ✓.png", std::string(png.begin(), png.end())));
  const std::wstring out = dir_ / L"skin.dat";
  testsupport::ChildProcess tool;
  ASSERT_TRUE(tool.Start(testsupport::Quote(testsupport::BinDir() + L"skinpack.exe") + L" build " +
                             testsupport::Quote(out) + L" " +
                             testsupport::Quote(L"16=" + (dir_ / L"图标 ✓.png")),
                         L"", SW_HIDE));
  DWORD code = 99;
  ASSERT_TRUE(tool.Wait(30000, &code));
  ASSERT_EQ(code, 0u);
  Resloader->LoadPackage(out);
  TPicture picture;
  ASSERT_TRUE(Resloader->LoadPicture(16, &picture));
  EXPECT_EQ(PixelAt(picture, 1, 0), (Rgba{0, 255, 0, 255}));
}

// The default skin where Velqor shows it: the updater's buttons and state picture on a
// white window under a band of the skin's blue. Saved to build\artifacts\ for people to
// look at; the checks are that transparent parts show what lies beneath.
TEST_F(ResloaderTest, DefaultSkinOnAWindow) {
  Resloader->LoadPackage(testsupport::BinDir() + L"Data\\Resource.dat");
  ASSERT_TRUE(TResoureLoader::PackageLoaded());
  const COLORREF blue = RGB(0x1E, 0x7B, 0xD6);

  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetDoubleBuffered(true);
  form->SetColor(clWhite);
  form->SetBounds(60, 60, 460, 209);
  TPngImage bandPng;
  bandPng.CreateBlank(COLOR_RGB, 8, 460, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 460; ++x) {
      uint8_t* p = bandPng.Scanline(y) + 3 * x;
      p[0] = GetBValue(blue);
      p[1] = GetGValue(blue);
      p[2] = GetRValue(blue);
    }
  }
  auto* band = new TImage(form);
  band->SetParent(form);
  band->SetBounds(0, 0, 460, 30);
  band->Picture()->Assign(&bandPng);

  auto* btnMin = new TImageButton(form);
  auto* btnClose = new TImageButton(form);
  auto* action = new TImageButton(form);
  struct {
    TImageButton* button;
    int left, top, normal, hot, down;
  } buttons[] = {{btnMin, 369, 0, 8, 9, 10}, {btnClose, 414, 0, 5, 6, 7}, {action, 354, 153, 282, 283, 283}};
  for (auto& b : buttons) {
    b.button->SetParent(form);
    b.button->SetBounds(b.left, b.top, 10, 10);
    ASSERT_TRUE(Resloader->LoadButtonPictures(b.normal, b.hot, b.down, b.button));
  }
  action->SetCaption(L"更新");
  btnClose->SetStatus(IMGBTN_HOT);  // shows the pointed-at look in the capture
  auto* state = new TImage(form);
  state->SetParent(form);
  state->SetBounds(40, 65, 80, 80);
  ASSERT_TRUE(Resloader->LoadImagePicture(280, state));

  // Painted off screen, so that no other window or the pointer can get in the way.
  TBitmap surface;
  surface.SetPixelFormat(pf32bit);
  surface.SetSize(460, 209);
  form->PaintTo(surface.Canvas()->Handle(), 0, 0);
  testsupport::Capture shot;
  ASSERT_TRUE(testsupport::CaptureDC(surface.Canvas()->Handle(), 0, 0, 460, 209, &shot));
  testsupport::SavePng(shot, testsupport::ArtifactDir() + L"resloader_default_skin.png");
  auto rgb = [&](int x, int y) {
    uint32_t p = shot.At(x, y);
    return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
  };
  EXPECT_EQ(btnMin->Width(), 46);
  EXPECT_EQ(action->Height(), 25);
  EXPECT_EQ(rgb(371, 2), blue);                  // minimise: the band shows around the glyph
  EXPECT_EQ(rgb(369 + 23, 10), RGB(255, 255, 255));  // its dash
  EXPECT_EQ(rgb(416, 2), RGB(0xE5, 0x48, 0x4D));   // close, pointed at: red
  EXPECT_EQ(rgb(40, 65), RGB(255, 255, 255));      // the state picture's corner is the window
  EXPECT_EQ(rgb(40 + 10, 65 + 40), blue);          // its disc
  EXPECT_EQ(rgb(354, 153), RGB(255, 255, 255));    // the action button's rounded corner
  EXPECT_EQ(rgb(354 + 5, 153 + 5), RGB(0xE8, 0xF1, 0xFC));  // its face
  delete form;
}

}  // namespace
