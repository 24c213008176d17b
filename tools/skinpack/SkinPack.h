// The package tool's work, apart from its command line: recognising pictures, building a
// package image, and judging one. Portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ResloaderPackage.h"

namespace skinpack {

// Kind of a picture file by its content: kPictureJpeg, kPicturePng, kPictureBmp, or 0.
int32_t DetectKind(const uint8_t* data, size_t size);

// "JPEG", "PNG", "BMP", or "kind <n>".
std::string KindName(int32_t kind);

// Width and height from a picture's header (PNG IHDR, BMP info header, JPEG frame
// header); false when the header cannot be read.
bool PictureSize(int32_t kind, const uint8_t* data, size_t size, int* width, int* height);

struct TSkinItem {
  int32_t Id = 0;
  std::string Name;  // kept in the entry's reserved bytes, cut to fit
  std::vector<uint8_t> Data;
};

// A package image holding the items in the given order, each with the kind its content
// shows. False with a message when an item is no JPEG, PNG or BMP, an id occurs twice, or
// the data do not fit the format's 32-bit offsets. What it builds passes the loader's check.
bool BuildPackage(const std::vector<TSkinItem>& items, uint32_t kept, std::vector<uint8_t>* image,
                  std::string* error);

// A platform JPEG decoder, where the tool has one: empty when the data decode, else why not.
using JpegDecoder = std::function<std::string(const uint8_t* data, size_t size)>;

// Why a picture of that kind would not show, decoded as the updater decodes it: PNG and BMP
// with the updater's own codecs, JPEG by its marker structure up to the first scan and then,
// when given, by `jpeg` (the scan data are checked only there). Empty when it would show.
std::string PictureProblem(int32_t kind, const uint8_t* data, size_t size,
                           const JpegDecoder& jpeg);

// Every problem a reader would meet in the image: the loader's check (size, signatures,
// digest), the directory, each entry's range and kind, and each picture that does not
// decode (PictureProblem). Empty when the image is good.
std::vector<std::string> VerifyPackage(const uint8_t* image, size_t size,
                                       const JpegDecoder& jpeg = {});

// The entry's name from its reserved bytes (up to the first zero byte).
std::string EntryName(const lumetra::TPackageEntry& entry);

}  // namespace skinpack
