// The package reader on arbitrary files: header, directory and entries as they come, and
// once more with signatures and digest made right, so that the directory scan runs on
// anything. Every picture handed out must lie inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Md5.h"
#include "ResloaderPackage.h"
#include "SkinPack.h"

using namespace lumetra;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Read(const uint8_t* image, size_t size) {
  bool loaded = CheckPackageImage(image, size, nullptr);
  std::vector<TPackageEntry> entries;
  bool listed = ReadPackageDirectory(image, size, &entries);
  std::vector<int32_t> ids = {0, 1, 5, 283, -1};
  for (const TPackageEntry& e : entries) ids.push_back(e.Id);
  for (int32_t id : ids) {
    TPackagePicture picture;
    if (!FindPackagePicture(image, size, id, &picture)) continue;
    Require(listed);
    Require(picture.Data >= image + PackageDataStart(static_cast<int32_t>(entries.size())));
    Require(picture.Size <= size && picture.Data + picture.Size <= image + size);
    int w = 0, h = 0;
    skinpack::PictureSize(picture.Kind, picture.Data, picture.Size, &w, &h);
    skinpack::DetectKind(picture.Data, picture.Size);
  }
  // The tool's verdict on signatures and digest agrees with the loader's check.
  bool headerProblem = false;
  for (const std::string& p : skinpack::VerifyPackage(image, size)) {
    headerProblem |= p.rfind("digest", 0) == 0 || p.rfind("wrong signature", 0) == 0 ||
                     p.rfind("shorter", 0) == 0;
  }
  Require(loaded != headerProblem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Read(data, size);
  if (size < kPackageHeaderSize) return 0;
  std::vector<uint8_t> repaired(data, data + size);
  StoreLe32(&repaired[16], kPackageSignature1);
  StoreLe32(&repaired[20], kPackageSignature2);
  TMd5Digest digest = Md5Of(repaired.data() + 16, repaired.size() - 16);
  std::memcpy(repaired.data(), digest.data(), digest.size());
  Require(CheckPackageImage(repaired.data(), repaired.size(), nullptr));
  Read(repaired.data(), repaired.size());
  return 0;
}
