// The package tool: picture recognition, building, and its command line for skin makers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NativeSupport.h"
#include "PackageFixture.h"
#include "PngCodec.h"
#include "SkinPack.h"

using namespace lumetra;
using fixture::FakePicture;
using fixture::Item;

namespace {

// Pictures that decode, unlike the fixture's fakes: a PNG by the updater's encoder, a
// 2 x 1 BMP of 24 bits, and a JPEG whose marker structure is whole up to its scan data.
std::vector<uint8_t> RealPng() {
  // The six bytes are two pixels of three bytes each, which together make up the single row handed
  // to the encoder.
  const uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> out;
  EXPECT_TRUE(png::Encode(2, 1, bgr, 6, nullptr, 0, &out));
  return out;
}
std::vector<uint8_t> RealBmp() {
  // The 62 bytes are a 14-byte file header, a 40-byte info header and one row of pixels: 2 x 3 = 6
  // bytes, padded to 8 because BMP rows end on a 4-byte boundary.
  std::vector<uint8_t> f = FakePicture(kPictureBmp, 62, 0, 2, 1);
  f[26] = 1;   // planes
  f[28] = 24;  // bits
  return f;
}
std::vector<uint8_t> StructuralJpeg() {
  // A segment's length counts its own two bytes but not the marker: 67 is 2 for the length, 1 for
  // the table number and the 64 values appended by the resize below.
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};  // SOI, DQT of table 0
  j.resize(j.size() + 64, 1);
  // SOF0 gives 11 as 2 + 1 + 2 + 2 + 1 + 3 for its single component, and SOS gives 8 as 2 + 1 + 2
  // + 3. A wrong length would send a marker walk to the wrong place, and the verify test that
  // expects this JPEG to pass would fail.
  j.insert(j.end(), {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0,  // SOF0: 8 x 8, grey
                     0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0,              // SOS
                     0x12, 0x34, 0xFF, 0xD9});
  return j;
}

// Recognition and measuring are separate steps: data cut short can still have a kind although no
// size can be read from it. The cases hold both halves of that rule, and kind 0 stands for data
// that are no known picture.
TEST(SkinPackPictures, KindAndSizeFromContent) {
  std::vector<uint8_t> topDownBmp = FakePicture(kPictureBmp, 64, 0, 12, 9);
  // Offset 22 is the height in the BMP info header. A negative height means the rows are stored
  // top down, so -9 must be reported as 9.
  fixture::Put32(&topDownBmp, 22, -9);
  // An APP0 segment before the frame header.
  std::vector<uint8_t> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xC2, 0, 11, 8,
                               0, 30, 0, 40};
  // This picture is used whole and also cut to 20 bytes. The cut keeps the 8-byte signature, the
  // chunk length and type and the 4-byte width, but ends just before the height.
  std::vector<uint8_t> png = FakePicture(kPicturePng, 40, 0, 328, 156);
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    int32_t kind;
    int w, h;  // 0: no size can be read
  } cases[] = {
      {"png", png, kPicturePng, 328, 156},
      {"bmp", FakePicture(kPictureBmp, 64, 0, 46, 20), kPictureBmp, 46, 20},
      {"top-down bmp", topDownBmp, kPictureBmp, 12, 9},
      {"jpeg", FakePicture(kPictureJpeg, 20, 0, 80, 60), kPictureJpeg, 80, 60},
      {"jpeg after APP0", jfif, kPictureJpeg, 40, 30},
      {"png cut in its header", std::vector<uint8_t>(png.begin(), png.begin() + 20), kPicturePng, 0, 0},
      {"jpeg without a frame", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, kPictureJpeg, 0, 0},
      {"jpeg segment running off", {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF}, kPictureJpeg, 0, 0},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!'}, 0, 0, 0},
      {"BM and nothing", {'B', 'M', 0, 0}, 0, 0, 0},
      {"empty", {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skinpack::DetectKind(c.data.data(), c.data.size()), c.kind);
    // Starting at -1 means that a call which claims success without writing the sizes cannot match
    // an expected value by chance.
    int w = -1, h = -1;
    // The expected kind is passed, not the detected one, so a mistake in recognition does not also
    // show up as a mistake in measuring.
    bool sized = skinpack::PictureSize(c.kind, c.data.data(), c.data.size(), &w, &h);
    EXPECT_EQ(sized, c.w != 0);
    if (c.w != 0) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

// Follows three items from building through the directory to verification. The ids are out of
// order and one is negative, which shows that entries keep the order in which they were given.
TEST(SkinPackBuild, LayoutKindsAndNames) {
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "\xC3\xA9";  // 40 bytes of two-byte letters
  std::vector<uint8_t> image = fixture::Pack(
      {Item(283, FakePicture(kPictureBmp, 70, 1), "a.bmp"),
       Item(-4, FakePicture(kPictureJpeg, 33, 2), accented),
       Item(1, FakePicture(kPicturePng, 50, 3), "back.png")},
      0xCAFEF00D);
  // A 32-byte header, three directory entries of 48 bytes and the picture data without gaps: 32 +
  // 144 + 153 = 329 bytes.
  ASSERT_EQ(image.size(), 32u + 3 * 48 + 70 + 33 + 50);
  std::vector<TPackageEntry> entries;
  ASSERT_TRUE(ReadPackageDirectory(image.data(), image.size(), &entries));
  const struct {
    int32_t id, kind, offset, size;
    // Offsets count from the start of the picture data, not of the file, so they are running sums
    // of the sizes: 0, then 70, then 70 + 33 = 103.
    size_t nameBytes;
  } expected[] = {{283, kPictureBmp, 0, 70, 5}, {-4, kPictureJpeg, 70, 33, 30}, {1, kPicturePng, 103, 50, 8}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].Id, expected[i].id);
    EXPECT_EQ(entries[i].Kind, expected[i].kind);
    EXPECT_EQ(entries[i].Offset, expected[i].offset);
    EXPECT_EQ(entries[i].Size, expected[i].size);
    // Names are cut to 31 bytes at a letter boundary and zero-filled.
    EXPECT_EQ(skinpack::EntryName(entries[i]).size(), expected[i].nameBytes);
    // For the accented name this covers bytes 30 and 31. Byte 30 would hold the first half of a
    // letter if the name were cut at 31 bytes without regard to letters.
    for (size_t b = expected[i].nameBytes; b < 32; ++b) EXPECT_EQ(entries[i].Reserved[b], 0);
  }
  // Thirty bytes are 15 whole letters; a 16th would need 32 bytes, one more than the limit of 31.
  EXPECT_EQ(skinpack::EntryName(entries[1]), accented.substr(0, 30));
  // The package is sound, but no fake picture would show: each is named.
  std::vector<std::string> problems = skinpack::VerifyPackage(image.data(), image.size());
  // This must stop the test on a mismatch, because the lines below index the three elements.
  ASSERT_EQ(problems.size(), 3u);
  // Calling rfind with position 0 tests whether the text starts with the given words. The
  // decoder's own reason follows and is left open here.
  EXPECT_EQ(problems[0].rfind("entry 0 (id 283): BMP does not decode: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("entry 1 (id -4): JPEG does not decode: ", 0), 0u) << problems[1];
  EXPECT_EQ(problems[2].rfind("entry 2 (id 1): PNG does not decode: ", 0), 0u) << problems[2];
}

// The two items that share an id differ in kind, so it is the id alone that makes them clash.
TEST(SkinPackBuild, RefusesWhatItCannotPack) {
  const struct {
    const char* name;
    std::vector<skinpack::TSkinItem> items;
    const char* message;
  } cases[] = {
      {"id twice",
       {Item(5, FakePicture(kPicturePng, 30, 0)), Item(5, FakePicture(kPictureBmp, 60, 0))},
       "picture id 5 is given twice"},
      {"no picture", {Item(7, {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "anim.gif")},
       "'anim.gif' (id 7) is no JPEG, PNG or BMP file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts with three bytes so that the size check below can show that a refused
    // build leaves the caller's buffer at its old length.
    std::vector<uint8_t> image = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(skinpack::BuildPackage(c.items, 0, &image, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(image.size(), 3u);
  }
}

// Each case damages a copy of one good package in a single way and expects exactly one problem. A
// check that reports follow-on errors as well would fail here.
TEST(SkinPackVerify, NamesEachProblem) {
  const std::vector<uint8_t> png = RealPng(), bmp = RealBmp();
  std::vector<uint8_t> good = fixture::Pack({Item(5, png), Item(6, bmp)});
  ASSERT_TRUE(skinpack::VerifyPackage(good.data(), good.size()).empty());
  // The BMP is 62 bytes long and is the last entry, so a size of 63 reaches one byte past the end.
  // The string must live as long as the cases, which keep only a pointer to its text.
  const std::string range = "entry 1 (id 6): data (offset " + std::to_string(png.size()) +
                            ", size 63) outside the file";
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* problem;
  };
  std::vector<Case> cases;
  // Patches that call Redigest renew the digest after the damage. Without that, the digest
  // mismatch would be reported in place of the problem under test.
  auto add = [&](const char* name, auto patch, const char* problem) {
    std::vector<uint8_t> image = good;
    patch(&image);
    cases.push_back({name, image, problem});
  };
  // Byte 100 lies in the second directory entry, which covers bytes 80 to 127. The digest is
  // deliberately left stale, as the mismatch is the problem expected here.
  add("digest", [](std::vector<uint8_t>* i) { (*i)[100] ^= 1; }, "digest mismatch");
  add("signature", [](std::vector<uint8_t>* i) { fixture::Put32(i, 20, 1); fixture::Redigest(i); },
      "wrong signature at offset 20");
  add("count", [](std::vector<uint8_t>* i) { fixture::Put32(i, 28, -2); fixture::Redigest(i); },
      "negative entry count -2");
  // Fifty entries would need 32 + 50 x 48 = 2432 bytes, far more than this small file has.
  add("directory", [](std::vector<uint8_t>* i) { fixture::Put32(i, 28, 50); fixture::Redigest(i); },
      "the directory of 50 entries runs past the end of the file");
  // The third argument is a byte offset within the 48-byte entry: 32 is the id, 36 the kind and 44
  // the size.
  add("range", [](std::vector<uint8_t>* i) { fixture::PutEntry(i, 1, 44, 63); fixture::Redigest(i); },
      range.c_str());
  add("kind", [](std::vector<uint8_t>* i) { fixture::PutEntry(i, 1, 36, 9); fixture::Redigest(i); },
      "entry 1 (id 6): unknown kind 9");
  // Kind 1 is JPEG, while entry 0 holds a PNG: the label is valid in itself and only the
  // comparison with the data shows the conflict.
  add("mislabelled", [](std::vector<uint8_t>* i) { fixture::PutEntry(i, 0, 36, 1); fixture::Redigest(i); },
      "entry 0 (id 5): marked JPEG but its data are not");
  add("shadowed id", [](std::vector<uint8_t>* i) { fixture::PutEntry(i, 1, 32, 5); fixture::Redigest(i); },
      "entry 1 (id 5): id occurs again; readers use only the first");
  add("short", [](std::vector<uint8_t>* i) { i->resize(20); }, "shorter than the 32-byte header");
  // Pictures the updater would not show, with the reader's reason.
  add("png CRC", [&](std::vector<uint8_t>* i) { (*i)[32 + 2 * 48 + 30] ^= 1; fixture::Redigest(i); },
      "entry 0 (id 5): PNG does not decode: chunk CRC mismatch");
  // Picture data start at 32 + 2 x 48 = 128. The CRC case above flips a bit in byte 30 of the PNG,
  // inside the IHDR checksum at bytes 29 to 32; this one changes byte 28 of the BMP, its bit
  // count.
  add("bmp bit count", [&](std::vector<uint8_t>* i) {
        (*i)[32 + 2 * 48 + png.size() + 28] = 3;
        fixture::Redigest(i);
      },
      "entry 1 (id 6): BMP does not decode: bad bit count");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> problems = skinpack::VerifyPackage(c.image.data(), c.image.size());
    // The message shows the first and last problem when there are several; the test for empty
    // keeps it from reading elements of an empty list.
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems[0] + " / " + problems.back());
    EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
  }
}

// The command line, as skin makers use it.
class SkinPackTool : public testing::Test {
 protected:
  // The arguments are pasted in as they stand, without quotes. The one picture name with a space
  // is therefore passed inside a list file.
  int Run(const std::string& args, std::string* output) {
    return nativetest::RunCommand(std::string(SKINPACK_EXE) + " " + args, output);
  }
  // GoogleTest makes a new fixture object for each test, so each starts with its own folder and no
  // test sees another's files.
  nativetest::TempFolder dir_;
};

TEST_F(SkinPackTool, BuildListVerifyExtract) {
  const std::vector<uint8_t> png = FakePicture(kPicturePng, 300, 0x5A, 46, 20);
  const std::vector<uint8_t> bmp = FakePicture(kPictureBmp, 200, 0x6B, 75, 25);
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "close normal.png", png));
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "action.bmp", bmp));
  // The list mixes what the parser has to accept: a comment line, a blank line, leading spaces, a
  // name with a space, a trailing comment, a CR before the newline, and a tab as separator. Its
  // file names carry no folder and are looked up beside the list.
  ASSERT_TRUE(nativetest::WriteText(dir_ / "skin.lst",
                                    "# a skin\n\n  5   close normal.png   # the close button\r\n"
                                    "282\taction.bmp\n"));
  std::string out;
  // The list expands in place, so the order is 5, 282, 283. The same BMP goes in twice, under two
  // ids, which is allowed because only ids must differ.
  ASSERT_EQ(Run("build " + (dir_ / "Resource.dat") + " --kept 7 @" + (dir_ / "skin.lst") +
                    " 283=" + (dir_ / "action.bmp"),
                &out),
            0)
      << out;

  std::vector<uint8_t> image;
  ASSERT_TRUE(nativetest::ReadBytes(dir_ / "Resource.dat", &image));
  uint32_t kept = 0;
  EXPECT_TRUE(CheckPackageImage(image.data(), image.size(), &kept));
  EXPECT_EQ(kept, 7u);

  ASSERT_EQ(Run("list " + (dir_ / "Resource.dat"), &out), 0) << out;
  EXPECT_NE(out.find("3 entries, kept value 0x00000007, signatures and digest good"), std::string::npos) << out;
  EXPECT_NE(out.find("     0      5   PNG          0        300       46x20  close normal.png"),
            std::string::npos)
      << out;
  // The offset is the sum of the sizes before it: 300 for the PNG and 200 for the first copy of
  // the BMP.
  EXPECT_NE(out.find("     2    283   BMP        500        200       75x25  action.bmp"),
            std::string::npos)
      << out;

  // The fixture's pictures are fakes: verify names each one that would not show.
  EXPECT_EQ(Run("verify " + (dir_ / "Resource.dat"), &out), 1) << out;
  for (const char* line : {"entry 0 (id 5): PNG does not decode: ",
                           "entry 1 (id 282): BMP does not decode: ",
                           "entry 2 (id 283): BMP does not decode: "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }

  // Extraction copies the stored bytes without decoding them, so it succeeds even for a picture
  // that verify has just complained about.
  ASSERT_EQ(Run("extract " + (dir_ / "Resource.dat") + " 5 " + (dir_ / "out.png"), &out), 0) << out;
  std::vector<uint8_t> extracted;
  ASSERT_TRUE(nativetest::ReadBytes(dir_ / "out.png", &extracted));
  EXPECT_EQ(extracted, png);
}

TEST_F(SkinPackTool, VerifyDecodesEveryPicture) {
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "a.png", RealPng()));
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "b.bmp", RealBmp()));
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "c.jpg", StructuralJpeg()));
  std::vector<uint8_t> noise = nativetest::RandomBytes(4000, 9);
  // The first three bytes are set to a JPEG's opening, which is enough for build to take the file
  // as a JPEG. What follows is noise, so only verify turns it down.
  noise[0] = 0xFF;
  noise[1] = 0xD8;
  noise[2] = 0xFF;
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "noise.jpg", noise));
  const std::string d = dir_.Path() + "/";
  std::string out;
  ASSERT_EQ(Run("build " + d + "good.dat 1=" + d + "a.png 2=" + d + "b.bmp 3=" + d + "c.jpg", &out), 0)
      << out;
  ASSERT_EQ(Run("verify " + d + "good.dat", &out), 0) << out;
  // Natively a JPEG is checked by its markers; the scan data only a platform decoder reads.
  EXPECT_NE(out.find("good.dat: good, 3 pictures (1 JPEG entry checked up to the scan data "
                     "only; skinpack.exe on Windows decodes JPEGs in full)"),
            std::string::npos)
      << out;

  ASSERT_EQ(Run("build " + d + "noise.dat 1=" + d + "a.png 4=" + d + "noise.jpg", &out), 0) << out;
  EXPECT_EQ(Run("verify " + d + "noise.dat", &out), 1) << out;
  EXPECT_NE(out.find("noise.dat: entry 1 (id 4): JPEG does not decode: JPEG stream"),
            std::string::npos)
      << out;
  // Verify prints lines for the failing entries only; the good PNG beside the noise must not be
  // mentioned.
  EXPECT_EQ(out.find("entry 0"), std::string::npos) << out;
}

TEST_F(SkinPackTool, ClearErrorsForBadInput) {
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "a.png", FakePicture(kPicturePng, 40, 0)));
  ASSERT_TRUE(nativetest::WriteText(dir_ / "notes.txt", "just some text, no picture"));
  // The first line is valid, so the error has to carry line number 2 and not just the name of the
  // list.
  ASSERT_TRUE(nativetest::WriteText(dir_ / "bad-id.lst", "1 a.png\n5x a.png\n"));
  ASSERT_TRUE(nativetest::WriteText(dir_ / "no-file.lst", "7\n"));
  ASSERT_TRUE(nativetest::WriteText(dir_ / "missing.lst", "8 gone.png\n"));
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "folder"));
  std::vector<uint8_t> broken = fixture::Pack({Item(1, FakePicture(kPicturePng, 40, 0))});
  // The last byte belongs to the picture data, and the digest is not renewed, so the file is
  // damaged while its header and directory still read well.
  broken.back() ^= 0xFF;
  ASSERT_TRUE(nativetest::WriteBytes(dir_ / "broken.dat", broken));
  const std::string d = dir_.Path() + "/";
  const struct {
    std::string args;
    // Status 2 is for a command line that does not have the right form, and 1 for one that was
    // understood but failed on an id, a file or a package.
    int status;
    std::string message;
  } cases[] = {
      {"", 2, "usage:"},
      {"pack x", 2, "skinpack: unknown command 'pack'"},
      {"build " + d + "o.dat", 2, "build needs at least one ID=FILE or @LIST"},
      {"build " + d + "o.dat " + d + "a.png", 2, "is neither ID=FILE nor @LIST"},
      {"build " + d + "o.dat --kept x 1=" + d + "a.png", 2, "--kept needs a whole 32-bit number"},
      {"build " + d + "o.dat 99999999999=" + d + "a.png", 1, "is not a picture id"},
      {"build " + d + "o.dat 3=" + d + "notes.txt", 1, "notes.txt' is no JPEG, PNG or BMP file"},
      {"build " + d + "o.dat 3=" + d + "none.png", 1, "none.png' does not exist"},
      {"build " + d + "o.dat 3=" + d, 1, "is a folder, not a file"},
      {"build " + d + "o.dat 3=" + d + "a.png 3=" + d + "a.png", 1, "picture id 3 is given twice"},
      {"build " + d + "o.dat @" + d + "bad-id.lst", 1, "bad-id.lst:2: '5x' is not a picture id"},
      {"build " + d + "o.dat @" + d + "no-file.lst", 1, "no-file.lst:1: a picture id and a file are needed"},
      {"build " + d + "o.dat @" + d + "missing.lst", 1, "missing.lst:1: '" + d + "gone.png' does not exist"},
      {"build " + d + "no/such/folder/o.dat 1=" + d + "a.png", 1, "cannot be written"},
      {"build " + d + "folder 1=" + d + "a.png", 1, "folder' cannot be written"},
      {"verify " + d + "broken.dat", 1, "broken.dat: digest mismatch"},
      {"list " + d + "notes.txt", 1, "notes.txt' is shorter than a package header"},
      {"extract " + d + "broken.dat 2 " + d + "x.png", 1, "has no readable picture with id 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(Run(c.args, &out), c.status) << out;
    // Only a part of the output is compared, since the messages also carry paths and other text
    // around it.
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // No failed build leaves a package behind, or takes away what stood in its place.
  std::vector<uint8_t> none;
  // The failing builds above that name o.dat share this one path, so a package left by any of them
  // would be found here.
  EXPECT_FALSE(nativetest::ReadBytes(d + "o.dat", &none));
  // The folder is empty, so a cleanup that removes the output path after a failed write could have
  // deleted it.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
}

}  // namespace
