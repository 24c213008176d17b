/*
 * Reads a resource package held in one memory buffer and trusts no count, offset or size in it
 * until it has been compared with the buffer's length. Directory reading and picture lookup both
 * start from the same bounded entry count, then decode 48-byte records behind the header. The
 * digest check is separate: neither of them runs it, so a caller that wants it must call it first.
 */
#include "ResloaderPackage.h"

#include <cstring>

#include "Md5.h"

namespace lumetra {

namespace {

// Does no bounds check: p must have 48 readable bytes, which callers ensure through
// DirectoryCount.
TPackageEntry DecodeEntry(const uint8_t* p) {
  TPackageEntry entry;
  std::memcpy(entry.Reserved, p, sizeof entry.Reserved);
  entry.Id = static_cast<int32_t>(LoadLe32(p + 32));
  entry.Kind = static_cast<int32_t>(LoadLe32(p + 36));
  entry.Offset = static_cast<int32_t>(LoadLe32(p + 40));
  entry.Size = static_cast<int32_t>(LoadLe32(p + 44));
  return entry;
}

// Count of a directory that lies wholly inside the image, or -1.
int32_t DirectoryCount(const uint8_t* image, size_t size) {
  TPackageHeader header;
  if (!ReadPackageHeader(image, size, &header)) return -1;
  // Two entries need 32 + 2 * 48 = 128 bytes, so a 127-byte image fails and a 128-byte one passes
  // with an empty data area.
  if (header.Count < 0 || PackageDataStart(header.Count) > size) return -1;
  return header.Count;
}

}  // namespace

bool ReadPackageHeader(const uint8_t* image, size_t size, TPackageHeader* header) {
  if (size < kPackageHeaderSize) return false;
  std::memcpy(header->Digest, image, sizeof header->Digest);
  header->Signature1 = LoadLe32(image + 16);
  header->Signature2 = LoadLe32(image + 20);
  header->Kept = LoadLe32(image + 24);
  header->Count = static_cast<int32_t>(LoadLe32(image + 28));
  return true;
}

bool CheckPackageImage(const uint8_t* image, size_t size, uint32_t* kept) {
  TPackageHeader header;
  if (!ReadPackageHeader(image, size, &header)) return false;
  if (header.Signature2 != kPackageSignature2 || header.Signature1 != kPackageSignature1) {
    return false;
  }
  // Read the digested range the way the loader reads a stream: in blocks from offset 16.
  size_t position = kPackageDigestStart;
  TMd5Digest digest = Md5OfSource(
      [&](void* buffer, int32_t want) -> int32_t {
        // Cannot wrap: the header read proved size >= 32, position starts at 16, and take never
        // exceeds left.
        size_t left = size - position;
        size_t take = left < static_cast<size_t>(want) ? left : static_cast<size_t>(want);
        std::memcpy(buffer, image + position, take);
        position += take;
        return static_cast<int32_t>(take);
      },
      0);
  if (std::memcmp(digest.data(), header.Digest, digest.size()) != 0) return false;
  if (kept) *kept = header.Kept;
  return true;
}

bool ReadPackageDirectory(const uint8_t* image, size_t size,
                          std::vector<TPackageEntry>* entries) {
  int32_t count = DirectoryCount(image, size);
  if (count < 0) return false;
  entries->clear();
  entries->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // Offset and Size are copied unchecked; pass each entry through PackageEntryRange before using
    // its data.
    entries->push_back(DecodeEntry(image + kPackageHeaderSize + kPackageEntrySize * i));
  }
  return true;
}

bool PackageEntryRange(size_t size, int32_t count, const TPackageEntry& entry,
                       size_t* fileOffset) {
  if (count < 0 || entry.Offset < 0 || entry.Size < 0) return false;
  // The sums are 64-bit so that large 32-bit offsets and sizes cannot overflow. With count 2,
  // Offset 10 and Size 20, start is 138 and end 158.
  uint64_t start = PackageDataStart(count) + static_cast<uint64_t>(entry.Offset);
  uint64_t end = start + static_cast<uint64_t>(entry.Size);
  if (end > size) return false;
  *fileOffset = static_cast<size_t>(start);
  return true;
}

bool FindPackagePicture(const uint8_t* image, size_t size, int32_t id,
                        TPackagePicture* picture) {
  int32_t count = DirectoryCount(image, size);
  // A bad directory gives -1, so the loop is skipped and the result is false.
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* raw = image + kPackageHeaderSize + kPackageEntrySize * i;
    if (static_cast<int32_t>(LoadLe32(raw + 32)) != id) continue;
    TPackageEntry entry = DecodeEntry(raw);
    size_t offset = 0;
    if (!PackageEntryRange(size, count, entry, &offset)) return false;
    picture->Kind = entry.Kind;
    // Points into the image without copying, so the image must outlive the picture.
    picture->Data = image + offset;
    picture->Size = static_cast<size_t>(entry.Size);
    return true;
  }
  return false;
}

}  // namespace lumetra
