/*
 * Recognises pictures by their content, packs them into one package image and judges finished
 * images. BuildPackage checks all items first, then lays out header, directory and data in one
 * buffer, computes the digest over the result and hands it out only after the loader's own check.
 * VerifyPackage goes the other way, from the header through the directory to each picture, and
 * collects problems instead of stopping at the first where it can. Both rely on DetectKind, so an
 * entry's stored kind is held to the same test when written and when checked.
 */
#include "SkinPack.h"

#include <cstring>
#include <limits>
#include <set>

#include "BmpCodec.h"
#include "JpegStream.h"
#include "Md5.h"
#include "PngCodec.h"

namespace skinpack {

using namespace lumetra;

namespace {

// Each byte is widened before its shift: as a promoted int, a first byte of 0x80 or more would
// overflow at << 24. The caller makes sure that the bytes are there.
uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t LoadBe16(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
uint32_t LoadLe16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool PngSize(const uint8_t* d, size_t n, int* w, int* h) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (n < 24 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
  // Signature 8, chunk length 4 and type 4 put the width at offset 16 and the height at 20, hence
  // the 24 bytes required above.
  uint32_t width = LoadBe32(d + 16), height = LoadBe32(d + 20);
  // The upper bound keeps the casts to int below from changing the value.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  *w = static_cast<int>(width);
  *h = static_cast<int>(height);
  return true;
}

bool BmpSize(const uint8_t* d, size_t n, int* w, int* h) {
  if (n < 18) return false;
  uint32_t infoSize = LoadLe32(d + 14);
  if (infoSize == 12) {  // the old core header: 16-bit sizes
    if (n < 26) return false;
    *w = static_cast<int>(LoadLe16(d + 18));
    *h = static_cast<int>(LoadLe16(d + 20));
  } else if (infoSize >= 40) {
    if (n < 26) return false;
    int32_t width = static_cast<int32_t>(LoadLe32(d + 18));
    int32_t height = static_cast<int32_t>(LoadLe32(d + 22));
    // The smallest int32_t is refused because negating it below would overflow. A height of -480
    // passes and is reported as 480.
    if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) return false;
    *w = width;
    *h = height < 0 ? -height : height;  // negative: stored top-down
  } else {
    return false;
  }
  // Zero sizes from the core header are caught here; the other branch has already refused them.
  return *w > 0 && *h > 0;
}

// Walks the segments from marker to marker until a frame header gives the size, without decoding
// anything. The caller has checked the two SOI bytes.
bool JpegSize(const uint8_t* d, size_t n, int* w, int* h) {
  size_t i = 2;  // after SOI
  while (i + 4 <= n) {
    if (d[i] != 0xFF) return false;
    uint8_t marker = d[i + 1];
    // Steps one byte only, so that the last 0xFF of a run serves as the prefix of the real marker.
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;  // markers without a length
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame
    size_t length = LoadBe16(d + i + 2);
    if (length < 2) return false;
    // C4, C8 and CC lie in the range of the frame markers but are not frame headers (C4 holds
    // Huffman tables, CC arithmetic coding conditioning).
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                 marker != 0xCC;
    if (frame) {
      // Seven covers the length field (2), precision (1), height (2) and width (2); the last byte
      // read is at i + 8.
      if (length < 7 || i + 9 > n) return false;
      *h = static_cast<int>(LoadBe16(d + i + 5));
      *w = static_cast<int>(LoadBe16(d + i + 7));
      return *w > 0 && *h > 0;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20.
    i += 2 + length;
  }
  return false;
}

// Copies name into the 32 reserved bytes, zero-terminated, without splitting a UTF-8
// sequence.
void StoreName(const std::string& name, uint8_t* reserved) {
  std::memset(reserved, 0, 32);
  // At most 31 bytes, so a zero always follows. If the cut falls inside a character, the loop
  // backs up to its first byte: with a two-byte character at 30 and 31, n goes from 31 to 30 and
  // the character is dropped whole.
  size_t n = name.size() < 31 ? name.size() : 31;
  if (n < name.size()) {
    while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(reserved, name.data(), n);
}

}  // namespace

// Looks at the opening bytes only, so a damaged or cut-off picture still gets its kind;
// PictureProblem is what finds the damage.
int32_t DetectKind(const uint8_t* data, size_t size) {
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return kPicturePng;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return kPictureJpeg;
  // "BM", then the file header's size field and the bitmap offset inside the file.
  if (size >= 18 && data[0] == 'B' && data[1] == 'M' && LoadLe32(data + 10) < size) {
    return kPictureBmp;
  }
  return 0;
}

std::string KindName(int32_t kind) {
  switch (kind) {
    case kPictureJpeg: return "JPEG";
    case kPicturePng: return "PNG";
    case kPictureBmp: return "BMP";
    default: return "kind " + std::to_string(kind);
  }
}

// The content must open with the signature of the given kind. *width and *height are written on
// success only.
bool PictureSize(int32_t kind, const uint8_t* data, size_t size, int* width, int* height) {
  int w = 0, h = 0;
  bool ok = false;
  if (kind == kPicturePng) ok = size >= 8 && std::memcmp(data, kPngSignature, 8) == 0 &&
                                PngSize(data, size, &w, &h);
  if (kind == kPictureBmp) ok = size >= 2 && data[0] == 'B' && data[1] == 'M' &&
                                BmpSize(data, size, &w, &h);
  if (kind == kPictureJpeg) ok = size >= 2 && data[0] == 0xFF && data[1] == 0xD8 &&
                                 JpegSize(data, size, &w, &h);
  if (ok) {
    *width = w;
    *height = h;
  }
  return ok;
}

// *image changes only on success; each failure returns before the swap and leaves a message in
// *error.
bool BuildPackage(const std::vector<TSkinItem>& items, uint32_t kept, std::vector<uint8_t>* image,
                  std::string* error) {
  const uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // Dividing the room left after the header avoids a product that could overflow, and keeps the
  // count within int32_t for the cast below.
  if (items.size() > (kLimit - kPackageHeaderSize) / kPackageEntrySize) {
    *error = "too many pictures for one package";
    return false;
  }
  std::set<int32_t> ids;
  uint64_t dataSize = 0;
  for (const TSkinItem& item : items) {
    if (!ids.insert(item.Id).second) {
      *error = "picture id " + std::to_string(item.Id) + " is given twice";
      return false;
    }
    if (DetectKind(item.Data.data(), item.Data.size()) == 0) {
      *error = "'" + item.Name + "' (id " + std::to_string(item.Id) +
               ") is no JPEG, PNG or BMP file";
      return false;
    }
    dataSize += item.Data.size();
    // Tested after each addition, so the sum stays far from the 64-bit limit and the 32-bit
    // offsets and sizes stored below cannot be cut.
    if (dataSize > kLimit) {
      *error = "the pictures exceed the 2 GiB a package can address";
      return false;
    }
  }

  const int32_t count = static_cast<int32_t>(items.size());
  const size_t dataStart = static_cast<size_t>(PackageDataStart(count));
  // Zero-filled, so the digest field holds zeros until it is written at the end.
  std::vector<uint8_t> out(dataStart + static_cast<size_t>(dataSize), 0);
  StoreLe32(&out[16], kPackageSignature1);
  StoreLe32(&out[20], kPackageSignature2);
  StoreLe32(&out[24], kept);
  StoreLe32(&out[28], static_cast<uint32_t>(count));
  // Offsets count from the start of the data, not of the file, and the pictures lie without gaps:
  // sizes 100 and 50 give offsets 0 and 100.
  size_t offset = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const TSkinItem& item = items[i];
    uint8_t* entry = &out[kPackageHeaderSize + kPackageEntrySize * i];
    StoreName(item.Name, entry);
    StoreLe32(entry + 32, static_cast<uint32_t>(item.Id));
    StoreLe32(entry + 36, static_cast<uint32_t>(DetectKind(item.Data.data(), item.Data.size())));
    StoreLe32(entry + 40, static_cast<uint32_t>(offset));
    StoreLe32(entry + 44, static_cast<uint32_t>(item.Data.size()));
    if (!item.Data.empty()) std::memcpy(&out[dataStart + offset], item.Data.data(), item.Data.size());
    offset += item.Data.size();
  }
  // Must come after all other writes, since it covers everything behind the digest field; a later
  // change to a byte there would make the image fail its check.
  TMd5Digest digest = Md5Of(out.data() + kPackageDigestStart, out.size() - kPackageDigestStart);
  std::memcpy(out.data(), digest.data(), digest.size());

  if (!CheckPackageImage(out.data(), out.size(), nullptr)) {
    *error = "internal error: the built package fails its own check";
    return false;
  }
  image->swap(out);
  return true;
}

std::string PictureProblem(int32_t kind, const uint8_t* data, size_t size,
                           const JpegDecoder& jpeg) {
  std::string why;
  if (kind == kPicturePng) {
    png::Image img;
    if (!png::Decode(data, size, &img, &why)) return why;
  } else if (kind == kPictureBmp) {
    bmp::Image img;
    if (!bmp::Decode(data, size, &img, &why)) return why;
  } else if (kind == kPictureJpeg) {
    // Before :: only namespaces and types are looked up, so this is the namespace jpeg although
    // the parameter has the same name; the next line means the parameter.
    if (!jpeg::CheckStream(data, size, nullptr, &why)) return why;
    // Without a decoder, a JPEG whose markers are in order counts as showing.
    if (jpeg) return jpeg(data, size);
  } else {
    return "unknown kind " + std::to_string(kind);
  }
  return "";
}

// Wrong signatures or a wrong digest are noted and the check goes on, so one run reports as much
// as it can. It stops early only where the header or directory gives nothing further to read.
std::vector<std::string> VerifyPackage(const uint8_t* image, size_t size,
                                       const JpegDecoder& jpeg) {
  std::vector<std::string> problems;
  TPackageHeader header;
  if (!ReadPackageHeader(image, size, &header)) {
    problems.push_back("shorter than the 32-byte header (" + std::to_string(size) + " bytes)");
    return problems;
  }
  if (header.Signature1 != kPackageSignature1) problems.push_back("wrong signature at offset 16");
  if (header.Signature2 != kPackageSignature2) problems.push_back("wrong signature at offset 20");
  // The subtraction cannot wrap: an image shorter than the header has already returned.
  TMd5Digest digest = Md5Of(image + kPackageDigestStart, size - kPackageDigestStart);
  if (std::memcmp(digest.data(), header.Digest, 16) != 0) {
    problems.push_back("digest mismatch: the bytes from offset 16 on hash to " + Md5Hex(digest));
  }
  std::vector<TPackageEntry> entries;
  if (header.Count < 0) {
    problems.push_back("negative entry count " + std::to_string(header.Count));
    return problems;
  }
  if (!ReadPackageDirectory(image, size, &entries)) {
    problems.push_back("the directory of " + std::to_string(header.Count) +
                       " entries runs past the end of the file");
    return problems;
  }
  std::set<int32_t> ids;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TPackageEntry& e = entries[i];
    std::string where = "entry " + std::to_string(i) + " (id " + std::to_string(e.Id) + "): ";
    size_t offset = 0;
    // Has to pass before the checks below, which read the image at offset; an entry that fails
    // gets no further checks.
    if (!PackageEntryRange(size, header.Count, e, &offset)) {
      problems.push_back(where + "data (offset " + std::to_string(e.Offset) + ", size " +
                         std::to_string(e.Size) + ") outside the file");
      continue;
    }
    if (e.Kind != kPictureJpeg && e.Kind != kPicturePng && e.Kind != kPictureBmp) {
      problems.push_back(where + "unknown kind " + std::to_string(e.Kind));
    } else if (DetectKind(image + offset, static_cast<size_t>(e.Size)) != e.Kind) {
      problems.push_back(where + "marked " + KindName(e.Kind) + " but its data are not");
    } else {
      std::string why = PictureProblem(e.Kind, image + offset, static_cast<size_t>(e.Size), jpeg);
      if (!why.empty()) problems.push_back(where + KindName(e.Kind) + " does not decode: " + why);
    }
    // The first entry with an id goes in without a message, and each later one reaching this point
    // is reported.
    if (!ids.insert(e.Id).second) {
      problems.push_back(where + "id occurs again; readers use only the first");
    }
  }
  return problems;
}

// A name may fill all the reserved bytes without a zero, so the search is bounded and the whole
// field is then the name.
std::string EntryName(const TPackageEntry& entry) {
  const void* end = std::memchr(entry.Reserved, 0, sizeof entry.Reserved);
  size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - entry.Reserved)
                 : sizeof entry.Reserved;
  return std::string(reinterpret_cast<const char*>(entry.Reserved), n);
}

}  // namespace skinpack
