/*
 * Walks the marker segments of a JPEG stream up to the first scan header without decoding
 * anything. CheckStream starts each turn with pos where a marker must stand, skips fill bytes,
 * admits the marker by kind, checks that its segment lies inside the data and moves past it. The
 * frame header goes into a local Frame and its component ids into a small array, which the scan
 * header is matched against. Success comes only at a scan header with data behind it.
 */
#include "JpegStream.h"

namespace jpeg {
namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// C4, C8 and CC lie inside the range but start no frame: C4 and CC carry coding tables or
// settings, and C8 is reserved.
bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Segments that may stand between SOI and the first scan besides the frame header.
bool IsTableOrMisc(uint8_t m) {
  return (m >= 0xE0 && m <= 0xEF)      // APPn
         || m == 0xFE                  // COM
         || m == 0xDB || m == 0xC4     // DQT, DHT
         || m == 0xDD || m == 0xCC     // DRI, DAC
         || m == 0xDE || m == 0xDF     // DHP, EXP
         || (m >= 0xF0 && m <= 0xFD);  // JPGn extensions
}

}  // namespace

bool CheckStream(const uint8_t* d, size_t n, Frame* out, std::string* error) {
  if (!d || n < 4 || d[0] != 0xFF || d[1] != 0xD8) return Fail(error, "not a JPEG stream (no SOI)");
  Frame frame;
  bool haveFrame = false;
  uint8_t ids[4] = {};
  size_t pos = 2;
  for (;;) {
    // pos never passes n, because a segment is checked against the remaining data before it is
    // skipped, so this subtraction cannot wrap.
    if (n - pos < 2) return Fail(error, "JPEG stream truncated before its scan");
    if (d[pos] != 0xFF) return Fail(error, "JPEG stream: no marker where a segment begins");
    while (pos + 1 < n && d[pos + 1] == 0xFF) ++pos;  // fill bytes
    // Asked again because the fill bytes may have run up to the last byte, leaving no marker code
    // to read.
    if (n - pos < 2) return Fail(error, "JPEG stream truncated before its scan");
    const uint8_t m = d[pos + 1];
    if (m == 0x01) {  // TEM: no length
      pos += 2;
      continue;
    }
    if (!IsFrameMarker(m) && !IsTableOrMisc(m) && m != 0xDA) {
      return Fail(error, "JPEG stream: unexpected marker before the scan");
    }
    if (n - pos < 4) return Fail(error, "JPEG stream truncated before its scan");
    // The length counts its own two bytes but not the marker, hence the 2 taken off below and
    // added again when pos advances.
    const size_t length = Be16(d + pos + 2);
    if (length < 2) return Fail(error, "JPEG stream: bad segment length");
    if (length > n - pos - 2) return Fail(error, "JPEG stream truncated in a segment");
    const uint8_t* body = d + pos + 4;  // after marker and length
    if (IsFrameMarker(m)) {
      if (haveFrame) return Fail(error, "JPEG stream: second frame header");
      // Length 8 guarantees the six fixed bytes read next; each component adds 3, so three
      // components need exactly 17.
      if (length < 8) return Fail(error, "JPEG stream: bad frame header");
      frame.marker = m;
      frame.precision = body[0];
      frame.height = Be16(body + 1);
      frame.width = Be16(body + 3);
      frame.components = body[5];
      if (frame.components < 1 || frame.components > 4 ||
          length != 8 + 3 * size_t(frame.components)) {
        return Fail(error, "JPEG stream: bad frame header");
      }
      for (int c = 0; c < frame.components; ++c) ids[c] = body[6 + 3 * c];
      if (frame.precision < 2 || frame.precision > 16) return Fail(error, "JPEG stream: bad sample precision");
      if (frame.width == 0 || frame.height == 0) return Fail(error, "JPEG stream: no picture size");
      if (frame.width > kMaxSide || frame.height > kMaxSide ||
          uint64_t{frame.width} * frame.height > kMaxPixels) {
        return Fail(error, "JPEG picture too large");
      }
      haveFrame = true;
    } else if (m == 0xDA) {
      if (!haveFrame) return Fail(error, "JPEG stream: scan before the frame header");
      // A segment of length 2 has no count byte, so it is taken as 0 and refused on the next line.
      const size_t ns = length >= 3 ? body[0] : 0;
      if (ns < 1 || ns > 4 || length != 6 + 2 * ns) return Fail(error, "JPEG stream: bad scan header");
      for (size_t i = 0; i < ns; ++i) {
        bool known = false;
        for (int c = 0; c < frame.components; ++c) {
          known = known || ids[c] == body[1 + 2 * i];
        }
        if (!known) return Fail(error, "JPEG stream: scan of an unknown component");
      }
      if (n - pos - 2 - length == 0) return Fail(error, "JPEG stream truncated at its scan");
      if (out) *out = frame;
      return true;
    }
    pos += 2 + length;
  }
}

}  // namespace jpeg
