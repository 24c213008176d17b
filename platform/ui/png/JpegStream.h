// The marker structure of a JPEG stream, checked before any decoder sees the data. Portable
// (no Win32): the picture layer refuses what is not JPEG at once instead of handing it to
// the platform decoder, which may spend seconds on random bytes before it gives up, and
// the package tool checks entries with it where no platform decoder exists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace jpeg {

// Largest picture the JPEG reader accepts: the PNG codec's cap, and 32767 a side.
constexpr uint64_t kMaxPixels = uint64_t{1} << 25;
constexpr uint32_t kMaxSide = 0x7FFF;

struct Frame {
  uint32_t width = 0, height = 0;
  int components = 0;
  int precision = 0;
  uint8_t marker = 0;  // the frame header's marker: 0xC0 baseline, 0xC2 progressive, ...
};

// True when data begin with SOI (FF D8) and continue with well-formed marker segments up to
// the first scan: each segment complete inside the data, of a kind that belongs before a
// scan, one frame header (SOFn) with 1 to 4 components and a size within the caps, then a
// scan header (SOS) for known components followed by scan data. The scan data themselves
// are left to the decoder. On success *frame (when given) holds the frame header; on
// failure *error (when given) says why.
bool CheckStream(const uint8_t* data, size_t size, Frame* frame, std::string* error);

}  // namespace jpeg
