// The package format's checks and directory scan, as the loader applies them.
#include <gtest/gtest.h>

#include <climits>

#include "PackageFixture.h"
#include "ResloaderPackage.h"

using namespace lumetra;
using fixture::FakePicture;
using fixture::Item;
using fixture::Pack;

namespace {

std::vector<uint8_t> ThreePictures(uint32_t kept = 0) {
  return Pack({Item(5, FakePicture(kPicturePng, 100, 0xA5)),
               Item(282, FakePicture(kPictureBmp, 70, 0xB6)),
               Item(14, FakePicture(kPictureJpeg, 30, 0xC7))},
              kept);
}

bool Check(const std::vector<uint8_t>& image, uint32_t* kept = nullptr) {
  return CheckPackageImage(image.data(), image.size(), kept);
}

bool Find(const std::vector<uint8_t>& image, int32_t id, TPackagePicture* picture = nullptr) {
  TPackagePicture scratch;
  return FindPackagePicture(image.data(), image.size(), id, picture ? picture : &scratch);
}

TEST(PackageCheck, GoodPackagePassesAndGivesOffset24) {
  std::vector<uint8_t> image = ThreePictures(0x12345678);
  ASSERT_FALSE(image.empty());
  uint32_t kept = 0;
  EXPECT_TRUE(Check(image, &kept));
  EXPECT_EQ(kept, 0x12345678u);

  // The smallest package: a header with no entries.
  std::vector<uint8_t> header(32, 0);
  fixture::Put32(&header, 16, kPackageSignature1);
  fixture::Put32(&header, 20, kPackageSignature2);
  fixture::Redigest(&header);
  EXPECT_TRUE(Check(header));
  EXPECT_FALSE(Find(header, 0));
}

TEST(PackageCheck, AnyChangeFails) {
  const std::vector<uint8_t> good = ThreePictures();
  const size_t dataStart = 32 + 48 * 3;
  // The digest itself, both signatures, the kept value, the count, the directory, the data.
  const size_t offsets[] = {0,  15,        16,        19,       20, 23, 24, 27, 28, 31, 32, 63,
                            64, 79,        80,        dataStart - 1, dataStart, good.size() - 1};
  for (size_t at : offsets) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> image = good;
    image[at] ^= 0x01;
    uint32_t kept = 77;
    EXPECT_FALSE(Check(image, &kept));
    EXPECT_EQ(kept, 77u);  // untouched on failure
  }
  std::vector<uint8_t> shorter(good.begin(), good.end() - 1), longer = good;
  longer.push_back(0);
  EXPECT_FALSE(Check(shorter));
  EXPECT_FALSE(Check(longer));
  for (size_t size : {0, 1, 16, 31}) {
    EXPECT_FALSE(Check(std::vector<uint8_t>(good.begin(), good.begin() + size))) << size;
  }
}

TEST(PackageCheck, WrongSignatureFailsEvenWithAMatchingDigest) {
  for (size_t at : {16, 20}) {
    std::vector<uint8_t> image = ThreePictures();
    fixture::Put32(&image, at, 0);
    fixture::Redigest(&image);
    EXPECT_FALSE(Check(image)) << at;
  }
  // The two signatures swapped.
  std::vector<uint8_t> image = ThreePictures();
  fixture::Put32(&image, 16, kPackageSignature2);
  fixture::Put32(&image, 20, kPackageSignature1);
  fixture::Redigest(&image);
  EXPECT_FALSE(Check(image));
}

TEST(PackageDirectory, FirstEntryOfAnIdCounts) {
  std::vector<uint8_t> image = Pack({Item(5, FakePicture(kPicturePng, 40, 0x11)),
                                     Item(6, FakePicture(kPictureBmp, 60, 0x22)),
                                     Item(7, FakePicture(kPictureJpeg, 20, 0x33))});
  fixture::PutEntry(&image, 1, 32, 5);  // the second entry now also says 5
  fixture::Redigest(&image);
  ASSERT_TRUE(Check(image));

  TPackagePicture picture;
  ASSERT_TRUE(Find(image, 5, &picture));
  EXPECT_EQ(picture.Kind, kPicturePng);
  EXPECT_EQ(picture.Size, 40u);
  EXPECT_EQ(picture.Data, image.data() + 32 + 48 * 3);
  EXPECT_EQ(picture.Data[39], 0x11);
  ASSERT_TRUE(Find(image, 7, &picture));
  EXPECT_EQ(picture.Kind, kPictureJpeg);
  EXPECT_EQ(picture.Data, image.data() + 32 + 48 * 3 + 100);
  EXPECT_FALSE(Find(image, 6));
  EXPECT_FALSE(Find(image, 0));
}

TEST(PackageDirectory, EmptyDirectoryLoadsAndAnswersNo) {
  std::vector<uint8_t> image = Pack({});
  ASSERT_EQ(image.size(), 32u);
  EXPECT_TRUE(Check(image));
  for (int32_t id : {0, 1, 5, 283, -1}) EXPECT_FALSE(Find(image, id)) << id;
}

TEST(PackageDirectory, BadCountGivesNothing) {
  // A count that is negative or names more entries than the file holds.
  // The file has 376 bytes: room for the header and at most 7 entries.
  for (int64_t count : {-1LL, static_cast<long long>(INT_MIN), 8LL, 1000LL,
                        static_cast<long long>(INT_MAX)}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> image = ThreePictures();
    fixture::Put32(&image, 28, count);
    fixture::Redigest(&image);
    EXPECT_TRUE(Check(image));  // the check looks only at signatures and digest
    EXPECT_FALSE(Find(image, 5));
    std::vector<TPackageEntry> entries(1);
    EXPECT_FALSE(ReadPackageDirectory(image.data(), image.size(), &entries));
    EXPECT_EQ(entries.size(), 1u);
  }
  // A count of 7 still fits: the directory reads, the data area just moves.
  std::vector<uint8_t> image = ThreePictures();
  fixture::Put32(&image, 28, 7);
  std::vector<TPackageEntry> entries;
  EXPECT_TRUE(ReadPackageDirectory(image.data(), image.size(), &entries));
  EXPECT_EQ(entries.size(), 7u);
}

TEST(PackageEntry, DataOutsideTheFileAnswersNo) {
  // The second entry (id 282) is patched; the first stays good throughout.
  const std::vector<uint8_t> good = ThreePictures();
  const int64_t area = static_cast<int64_t>(good.size()) - (32 + 48 * 3);  // 200
  const struct {
    int64_t offset, size;
    bool inside;
  } cases[] = {
      {0, area, true},            // the whole data area
      {area - 1, 1, true},        // the last byte
      {area, 0, true},            // nothing, at the very end
      {area, 1, false},           // one past the end
      {area - 10, 11, false},     // runs past the end
      {1, area, false},
      {-1, 1, false},             // before the data area
      {-48, 10, false},           // would land in the directory
      {0, -1, false},             // negative size
      {INT_MIN, 8, false},
      {INT_MAX, INT_MAX, false},  // overflows 32 bits
      {8, INT_MAX, false},        // too large to allocate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    std::vector<uint8_t> image = good;
    fixture::PutEntry(&image, 1, 40, c.offset);
    fixture::PutEntry(&image, 1, 44, c.size);
    fixture::Redigest(&image);
    TPackagePicture picture;
    EXPECT_EQ(Find(image, 282, &picture), c.inside);
    if (c.inside) {
      EXPECT_EQ(picture.Data, image.data() + 32 + 48 * 3 + c.offset);
      EXPECT_EQ(picture.Size, static_cast<size_t>(c.size));
    }
    EXPECT_TRUE(Find(image, 5));
  }
}

TEST(PackageEntry, ABadFirstEntryIsNotPassedOver) {
  std::vector<uint8_t> image = Pack({Item(5, FakePicture(kPicturePng, 40, 0x11)),
                                     Item(6, FakePicture(kPicturePng, 40, 0x22))});
  fixture::PutEntry(&image, 0, 44, -5);
  fixture::PutEntry(&image, 1, 32, 5);
  fixture::Redigest(&image);
  EXPECT_FALSE(Find(image, 5));
}

}  // namespace
