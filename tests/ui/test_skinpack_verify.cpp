// The Windows package tool's verify decodes JPEG entries through the updater's own JPEG
// picture (the platform decoder), so it also names a JPEG whose markers are whole but that
// the decoder refuses, which a verify without a platform decoder cannot see.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "ui/Jpeg.h"

namespace {

std::wstring ImageDir() { return testsupport::TestBinDir() + L"..\\ui-images\\"; }

// Runs skinpack.exe with args through the command interpreter, output into *out.
DWORD SkinPack(const testsupport::TempDir& dir, const std::wstring& args, std::string* out) {
  const std::wstring log = dir / L"out.txt";
  testsupport::ChildProcess tool;
  EXPECT_TRUE(tool.Start(L"cmd.exe /c \"" + testsupport::Quote(testsupport::BinDir() + L"skinpack.exe") +
                             L" " + args + L" > " + testsupport::Quote(log) + L" 2>&1\"",
                         L"", SW_HIDE));
  DWORD code = 99;
  EXPECT_TRUE(tool.Wait(60000, &code));
  out->clear();
  testsupport::ReadFileBytes(log, out);
  return code;
}

TEST(SkinPackExe, VerifyDecodesJpegsThroughThePlatform) {
  testsupport::TempDir dir(L"skinverify");
  std::string jpeg;
  ASSERT_TRUE(testsupport::ReadFileBytes(ImageDir() + L"halves.jpg", &jpeg));
  // The same JPEG without its quantisation tables (DQT segments): every marker is in
  // place, but no decoder can read the scan.
  std::string noTables = jpeg.substr(0, 2);
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    const auto m = uint8_t(jpeg[i + 1]);
    size_t n = m == 0xDA ? jpeg.size() - i
                         : 2 + (size_t(uint8_t(jpeg[i + 2])) << 8 | uint8_t(jpeg[i + 3]));
    if (m != 0xDB) noTables += jpeg.substr(i, n);
    i += n;
  }
  ASSERT_LT(noTables.size(), jpeg.size());
  ASSERT_TRUE(dir.Write(L"good.jpg", jpeg));
  ASSERT_TRUE(dir.Write(L"notables.jpg", noTables));
  {
    TMemoryStream s;
    s.WriteBuffer(noTables.data(), int32_t(noTables.size()));
    s.SetPosition(0);
    TJPEGImage picture;
    EXPECT_THROW(picture.LoadFromStream(&s), EInvalidGraphic);  // the loader refuses it
  }

  std::string out;
  const std::wstring good = testsupport::Quote(dir / L"good.dat");
  const std::wstring bad = testsupport::Quote(dir / L"bad.dat");
  ASSERT_EQ(SkinPack(dir, L"build " + good + L" 7=" + testsupport::Quote(dir / L"good.jpg"), &out), 0u) << out;
  ASSERT_EQ(SkinPack(dir, L"build " + bad + L" 7=" + testsupport::Quote(dir / L"good.jpg") + L" 8=" +
                              testsupport::Quote(dir / L"notables.jpg"), &out), 0u) << out;

  EXPECT_EQ(SkinPack(dir, L"verify " + good, &out), 0u) << out;
  EXPECT_NE(out.find("good.dat: good, 1 pictures\r\n"), std::string::npos) << out;
  EXPECT_EQ(SkinPack(dir, L"verify " + bad, &out), 1u) << out;
  EXPECT_NE(out.find("bad.dat: entry 1 (id 8): JPEG does not decode: JPEG image is not valid"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("entry 0"), std::string::npos) << out;

  // The default skin: every picture shows.
  EXPECT_EQ(SkinPack(dir, L"verify " + testsupport::Quote(testsupport::BinDir() + L"Data\\Resource.dat"), &out), 0u)
      << out;
}

}  // namespace
