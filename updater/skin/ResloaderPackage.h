// The resource package file (Data\Resource.dat): header, directory and data area, and the
// checks every reader of it makes. Portable: the loader, the package tool, the native tests
// and the fuzz target share it.
//
//   offset 0    16 bytes  MD5 of every byte from offset 16 to the end
//          16   u32       0xFACEBD55
//          20   u32       0x56788679
//          24   u32       kept by the loader, interpreted by nobody
//          28   i32       entry count N
//          32   48 * N    directory
//          32 + 48 * N    data area
// All integers little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumetra {

constexpr uint32_t kPackageSignature1 = 0xFACEBD55;  // at offset 16
constexpr uint32_t kPackageSignature2 = 0x56788679;  // at offset 20
constexpr size_t kPackageDigestStart = 16;
constexpr size_t kPackageHeaderSize = 32;
constexpr size_t kPackageEntrySize = 48;

// Picture kinds of a directory entry.
constexpr int32_t kPictureJpeg = 1;
constexpr int32_t kPicturePng = 2;
constexpr int32_t kPictureBmp = 3;  // a Windows bitmap file, file header included

struct TPackageHeader {
  uint8_t Digest[16];
  uint32_t Signature1;
  uint32_t Signature2;
  uint32_t Kept;
  int32_t Count;
};
static_assert(sizeof(TPackageHeader) == 32, "package header");
static_assert(offsetof(TPackageHeader, Signature1) == 16, "package header");
static_assert(offsetof(TPackageHeader, Kept) == 24, "package header");
static_assert(offsetof(TPackageHeader, Count) == 28, "package header");

struct TPackageEntry {
  // Not interpreted by readers; the package tool keeps the source file's name here
  // (zero-terminated, zero-filled).
  uint8_t Reserved[32];
  int32_t Id;
  int32_t Kind;
  int32_t Offset;  // counted from the start of the data area
  int32_t Size;
};
static_assert(sizeof(TPackageEntry) == 48, "package directory entry");
static_assert(offsetof(TPackageEntry, Id) == 32, "package directory entry");
static_assert(offsetof(TPackageEntry, Kind) == 36, "package directory entry");
static_assert(offsetof(TPackageEntry, Offset) == 40, "package directory entry");
static_assert(offsetof(TPackageEntry, Size) == 44, "package directory entry");

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The header of a package image; false when the image is shorter than a header.
bool ReadPackageHeader(const uint8_t* image, size_t size, TPackageHeader* header);

// The loader's check: at least a header, both signatures, and bytes 0-15 equal to the MD5
// of bytes 16 to the end. On success stores the value at offset 24 in *kept (if given).
bool CheckPackageImage(const uint8_t* image, size_t size, uint32_t* kept);

// File offset of the data area of a directory of count entries.
inline uint64_t PackageDataStart(int32_t count) {
  return kPackageHeaderSize + kPackageEntrySize * static_cast<uint64_t>(count);
}

// The whole directory; false (and nothing stored) when the count is negative or the
// directory runs past the end of the image.
bool ReadPackageDirectory(const uint8_t* image, size_t size, std::vector<TPackageEntry>* entries);

// File offset of an entry's data in an image of size bytes with count entries; false when
// its offset or size is negative or any byte of it lies outside the image.
bool PackageEntryRange(size_t size, int32_t count, const TPackageEntry& entry,
                       size_t* fileOffset);

// A picture's data inside the image.
struct TPackagePicture {
  int32_t Kind = 0;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

// The first directory entry with this id, in directory order, as the loader reads it: no
// when the directory is bad (negative count, running past the end), when no entry has the
// id, or when the first entry that has it points outside the image. The kind is not judged.
bool FindPackagePicture(const uint8_t* image, size_t size, int32_t id, TPackagePicture* picture);

}  // namespace lumetra
