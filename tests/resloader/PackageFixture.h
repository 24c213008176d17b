// Packages for tests: small stand-in picture files and byte patches of built packages.
// Portable (the native and the Windows tests share it).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Md5.h"
#include "ResloaderPackage.h"
#include "SkinPack.h"

namespace fixture {

// Bytes that start like a file of the kind (enough for the package tool to accept them and
// to read their size), followed by `fill` up to `size` bytes. They do not decode.
inline std::vector<uint8_t> FakePicture(int32_t kind, size_t size, uint8_t fill, int w = 16,
                                        int h = 8) {
  std::vector<uint8_t> d;
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
  };
  auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) d.push_back(static_cast<uint8_t>(v >> s));
  };
  if (kind == lumetra::kPicturePng) {
    d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    be32(13);
    d.insert(d.end(), {'I', 'H', 'D', 'R'});
    be32(static_cast<uint32_t>(w));
    be32(static_cast<uint32_t>(h));
  } else if (kind == lumetra::kPictureBmp) {
    d = {'B', 'M'};
    le32(static_cast<uint32_t>(size));
    le32(0);
    le32(54);
    le32(40);
    le32(static_cast<uint32_t>(w));
    le32(static_cast<uint32_t>(h));
  } else {
    d = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8};
    d.push_back(static_cast<uint8_t>(h >> 8));
    d.push_back(static_cast<uint8_t>(h));
    d.push_back(static_cast<uint8_t>(w >> 8));
    d.push_back(static_cast<uint8_t>(w));
  }
  if (d.size() < size) d.resize(size, fill);
  return d;
}

inline skinpack::TSkinItem Item(int32_t id, std::vector<uint8_t> data, std::string name = "") {
  skinpack::TSkinItem item;
  item.Id = id;
  item.Name = name.empty() ? "picture" + std::to_string(id) : name;
  item.Data = std::move(data);
  return item;
}

// A package built by the package tool's code; empty when that failed.
inline std::vector<uint8_t> Pack(const std::vector<skinpack::TSkinItem>& items, uint32_t kept = 0) {
  std::vector<uint8_t> image;
  std::string error;
  if (!skinpack::BuildPackage(items, kept, &image, &error)) image.clear();
  return image;
}

inline void Put32(std::vector<uint8_t>* image, size_t offset, int64_t value) {
  lumetra::StoreLe32(image->data() + offset, static_cast<uint32_t>(value));
}

// Directory entry field: offset 32 id, 36 kind, 40 data offset, 44 size.
inline void PutEntry(std::vector<uint8_t>* image, int index, size_t field, int64_t value) {
  Put32(image, lumetra::kPackageHeaderSize + lumetra::kPackageEntrySize * index + field, value);
}

// Writes the digest that makes bytes 0-15 match the rest again, as a package tool would.
inline void Redigest(std::vector<uint8_t>* image) {
  TMd5Digest d = Md5Of(image->data() + 16, image->size() - 16);
  std::memcpy(image->data(), d.data(), d.size());
}

}  // namespace fixture
