// The JPEG marker check that stands before the platform decoder: real JPEGs made by
// ImageMagick pass with their frame size, everything that is not a JPEG stream up to its
// first scan is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "JpegStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ImageMagick picks the output format from the extension in `name`, so "0.jpg" yields a JPEG and
// "p.png" a PNG. The process id in the path keeps parallel runs apart. A failed command is
// recorded without stopping the test, as a function that returns a value cannot use ASSERT.
Bytes Made(const std::string& args, const std::string& name) {
  std::string path = "/tmp/lumetra-jpeg-" + std::to_string(::getpid()) + "-" + name;
  std::string cmd = "/usr/bin/convert-im6.q16 " + args + " " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), {});
  std::remove(path.c_str());
  return b;
}

// A marker segment: FF, marker, big-endian length, body.
Bytes Seg(uint8_t marker, const Bytes& body) {
  // The length counts its own two bytes but not the marker: a 6-byte body is written as 00 08. It
  // has 16 bits, so a body over 65533 bytes would wrap.
  size_t n = body.size() + 2;
  Bytes s = {0xFF, marker, uint8_t(n >> 8), uint8_t(n)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSoi = {0xFF, 0xD8};
// Baseline frame of w x h with one component (id 1), and a scan of it.
Bytes Sof(uint32_t w, uint32_t h, uint8_t components = 1, uint8_t precision = 8) {
  // Height goes before width, both big-endian. Ids run from 1, each with 1x1 sampling and table 0;
  // one component gives a 9-byte body.
  Bytes b = {precision, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), components};
  for (uint8_t c = 1; c <= components; ++c) b.insert(b.end(), {c, 0x11, 0});
  return Seg(0xC0, b);
}
// One component, then the full coefficient range 0 to 63, as a baseline scan requires.
Bytes Sos(uint8_t id = 1) { return Seg(0xDA, {1, id, 0x00, 0, 63, 0}); }
// Two bytes of scan data, then EOI.
const Bytes kScan = {0x12, 0x34, 0xFF, 0xD9};

TEST(JpegStream, RealJpegsPassWithTheirFrameSize) {
  struct Row {
    const char* what;
    std::string args;
    uint32_t w, h;
    int components;
  } rows[] = {
      {"baseline colour", "-size 32x16 gradient:red-blue -quality 90", 32, 16, 3},
      {"progressive", "-size 40x24 plasma:fractal -interlace JPEG", 40, 24, 3},
      {"grey", "-size 17x9 gradient: -colorspace Gray", 17, 9, 1},
  };
  int i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes file = Made(r.args, std::to_string(i++) + ".jpg");
    jpeg::Frame frame;
    std::string error;
    ASSERT_TRUE(jpeg::CheckStream(file.data(), file.size(), &frame, &error)) << error;
    EXPECT_EQ(frame.width, r.w);
    EXPECT_EQ(frame.height, r.h);
    EXPECT_EQ(frame.components, r.components);
  }
  // Fill bytes before a marker are allowed.
  Bytes filled = Cat({kSoi, {0xFF, 0xFF}, Sof(2, 2), Sos(), kScan});
  // Both output pointers may be null.
  EXPECT_TRUE(jpeg::CheckStream(filled.data(), filled.size(), nullptr, nullptr));
}

TEST(JpegStream, RefusesWhatIsNoJpegStream) {
  Bytes random(4096);
  uint32_t seed = 12345;
  // The fixed seed gives the same bytes on every run.
  for (uint8_t& b : random) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  // The first byte must not be FF, or the data could start like a marker.
  random[0] = 0x4A;
  Bytes randomAfterSoi = Cat({kSoi, random});
  Bytes png = Made("-size 8x8 xc:red", "p.png");

  // Most rows spoil one part of the small SOI, frame, scan sequence accepted above, so that part
  // explains the refusal. In the 8192 x 8192 row each side is below the refused 32768, leaving the
  // product, 67108864 pixels, as the cause.
  struct Row {
    const char* what;
    Bytes data;
  } rows[] = {
      {"random bytes", random},
      {"random bytes after SOI", randomAfterSoi},
      {"a PNG file", png},
      {"SOI alone", kSoi},
      {"no frame header before the scan", Cat({kSoi, Sos(), kScan})},
      {"EOI before any scan", Cat({kSoi, Sof(2, 2), {0xFF, 0xD9}})},
      {"a reserved marker", Cat({kSoi, Seg(0x02, {0}), Sof(2, 2), Sos(), kScan})},
      {"segment length 1", Cat({kSoi, {0xFF, 0xE0, 0, 1}, Sof(2, 2), Sos(), kScan})},
      {"segment longer than the data", Cat({kSoi, {0xFF, 0xE0, 0xFF, 0xFF, 1, 2, 3}})},
      {"no marker after a segment", Cat({kSoi, Sof(2, 2), {0x00, 0x01}, Sos(), kScan})},
      {"zero height", Cat({kSoi, Sof(2, 0), Sos(), kScan})},
      {"zero width", Cat({kSoi, Sof(0, 2), Sos(), kScan})},
      {"32768 wide", Cat({kSoi, Sof(32768, 1), Sos(), kScan})},
      {"pixel count past the cap", Cat({kSoi, Sof(8192, 8192), Sos(), kScan})},
      {"five components", Cat({kSoi, Sof(2, 2, 5), Sos(), kScan})},
      {"precision 0", Cat({kSoi, Sof(2, 2, 1, 0), Sos(), kScan})},
      {"two frame headers", Cat({kSoi, Sof(2, 2), Sof(2, 2), Sos(), kScan})},
      {"scan of an unknown component", Cat({kSoi, Sof(2, 2), Sos(7), kScan})},
      {"no scan data", Cat({kSoi, Sof(2, 2), Sos()})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    jpeg::Frame frame;
    // A marker value: a refusal must leave the caller's frame unwritten.
    frame.width = 77;
    std::string error;
    EXPECT_FALSE(jpeg::CheckStream(r.data.data(), r.data.size(), &frame, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(frame.width, 77u);
  }

  // A real JPEG cut anywhere before its scan data is refused.
  Bytes file = Made("-size 32x16 gradient:red-blue", "cut.jpg");
  size_t scanData = 0;
  for (size_t i = 2; i + 3 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) {
      // The length covers itself but not the two marker bytes, hence the 2. A three-component scan
      // header has length 12, so its data starts at i + 14.
      scanData = i + 2 + (size_t(file[i + 2]) << 8 | file[i + 3]);
      break;
    }
  }
  // If no scan header was found this is still 0, and the loop below would test almost nothing.
  ASSERT_GT(scanData, 100u);
  // The end is included: at n == scanData the scan header is complete but no data follows, which
  // must still be refused.
  for (size_t n = 0; n <= scanData; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(jpeg::CheckStream(file.data(), n, nullptr, nullptr));
  }
}

}  // namespace
