// The PNG codec against ImageMagick: images made by it at test time in every colour type,
// bit depth and interlacing must decode to exactly its own pixels; corrupt files must be
// refused; what we encode must read back (ours and ImageMagick's) unchanged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PngCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

class PngFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/lumetra-png-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string cmd = "bash " LUMETRA_SOURCE_DIR "/tests/ui/make_pngs.sh " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }
  static std::string dir_;
};
std::string PngFiles::dir_;

uint32_t To16(uint32_t v, int depth) { return depth == 16 ? v : v * 65535 / ((1u << depth) - 1); }

struct Case {
  const char* name;
  uint8_t colorType;
  uint8_t bitDepth;
  bool transparency;  // tRNS present
};

const Case kCases[] = {
    {"g1", 0, 1, false},     {"g2", 0, 2, false},     {"g4", 0, 4, false},
    {"g8", 0, 8, false},     {"g16", 0, 16, false},   {"g8t", 0, 8, true},
    {"g16t", 0, 16, true},   {"rgb8", 2, 8, false},   {"rgb16", 2, 16, false},
    {"rgbt8", 2, 8, true},   {"rgbt16", 2, 16, true}, {"p1", 3, 1, false},
    {"p2", 3, 2, false},     {"p4", 3, 4, false},     {"p8", 3, 8, false},
    {"p8t", 3, 8, true},     {"ga8", 4, 8, false},    {"ga16", 4, 16, false},
    {"rgba8", 6, 8, false},  {"rgba16", 6, 16, false},
    // 4500 pixels a row: each row is wider than half of the decoder's window.
    {"widergba8", 6, 8, false}, {"widergb16", 2, 16, false},
};

// DecodeToPlanes into fresh planes; alpha is asked for only when withAlpha.
bool StreamToPlanes(const std::vector<uint8_t>& file, bool withAlpha, png::Image* info,
                    std::vector<uint8_t>* bgr, std::vector<uint8_t>* alpha, std::string* error) {
  return png::DecodeToPlanes(
      file.data(), file.size(), info,
      [&](const png::Image& i, png::PlaneTarget* t) {
        const size_t w = i.header.width, n = w * i.header.height;
        bgr->assign(n * 3, 0xCD);
        alpha->assign(withAlpha ? n : 0, 0xCD);
        *t = {bgr->data(), w * 3, withAlpha ? alpha->data() : nullptr, w};
        return true;
      },
      error);
}

TEST_F(PngFiles, DecodesEveryKindExactlyAsImageMagick) {
  for (const Case& c : kCases) {
    for (const char* il : {"None", "PNG"}) {
      std::string base = dir_ + "/" + c.name + "_" + il;
      SCOPED_TRACE(base);
      Bytes file = ReadAll(base + ".png");
      Bytes ref16 = ReadAll(base + ".rgba");
      Bytes ref8 = ReadAll(base + ".rgba8");
      png::Image img;
      std::string error;
      ASSERT_TRUE(png::Decode(file.data(), file.size(), &img, &error)) << error;
      const png::Header& h = img.header;
      ASSERT_EQ(h.colorType, c.colorType);
      ASSERT_EQ(h.bitDepth, c.bitDepth);
      ASSERT_EQ(h.interlace, il[0] == 'P' ? 1 : 0);
      ASSERT_EQ(img.HasTransparency(), c.transparency);
      const size_t n = size_t(h.width) * h.height;
      ASSERT_EQ(ref16.size(), n * 8);
      ASSERT_EQ(ref8.size(), n * 4);

      // Full precision: every sample at its own depth, scaled as ImageMagick scales it.
      int mismatches = 0;
      for (uint32_t y = 0; y < h.height; ++y) {
        for (uint32_t x = 0; x < h.width; ++x) {
          const uint8_t* r = &ref16[(size_t(y) * h.width + x) * 8];
          uint32_t want[4];
          for (int i = 0; i < 4; ++i) want[i] = uint32_t(r[2 * i] << 8 | r[2 * i + 1]);
          uint32_t got[4];
          int d = h.bitDepth;
          switch (h.colorType) {
            case 0: {
              uint32_t v = img.Sample(x, y, 0);
              got[0] = got[1] = got[2] = To16(v, d);
              got[3] = img.hasKey && v == img.keyGrey ? 0 : 65535;
              break;
            }
            case 2: {
              uint32_t s[3] = {img.Sample(x, y, 0), img.Sample(x, y, 1), img.Sample(x, y, 2)};
              for (int i = 0; i < 3; ++i) got[i] = To16(s[i], d);
              bool key = img.hasKey && s[0] == img.keyRed && s[1] == img.keyGreen &&
                         s[2] == img.keyBlue;
              got[3] = key ? 0 : 65535;
              break;
            }
            case 3: {
              uint32_t i = img.Sample(x, y, 0);
              ASSERT_LT(i, img.palette.size());
              got[0] = img.palette[i].r * 257u;
              got[1] = img.palette[i].g * 257u;
              got[2] = img.palette[i].b * 257u;
              got[3] = i < img.paletteAlpha.size() ? img.paletteAlpha[i] * 257u : 65535;
              break;
            }
            case 4:
              got[0] = got[1] = got[2] = To16(img.Sample(x, y, 0), d);
              got[3] = To16(img.Sample(x, y, 1), d);
              break;
            default:
              for (int i = 0; i < 4; ++i) got[i] = To16(img.Sample(x, y, i), d);
          }
          for (int i = 0; i < 4; ++i) {
            // ImageMagick leaves the colour of fully transparent pixels as stored, except
            // that a tRNS key pixel has the key's colour: both are what we hold, so the
            // colour is compared for every pixel.
            if (got[i] != want[i] && ++mismatches <= 5) {
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << i << ": got "
                            << got[i] << " want " << want[i];
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0);

      // The 8-bit planes the pictures use equal ImageMagick's 8-bit decoding. From 16 bits
      // we round to nearest; ImageMagick truncates colour and rounds alpha up, so there
      // the two may differ by one (the exact 16-bit samples were compared above).
      const int slack = h.bitDepth == 16 ? 1 : 0;
      std::vector<uint8_t> bgr(n * 3), alpha(n);
      png::ToPlanes(img, bgr.data(), size_t(h.width) * 3, alpha.data(), h.width);
      mismatches = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = &ref8[i * 4];
        uint8_t got[4] = {bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i], alpha[i]};
        for (int k = 0; k < 4; ++k) {
          if (std::abs(int(got[k]) - int(r[k])) > slack && ++mismatches <= 5) {
            ADD_FAILURE() << "8-bit pixel " << i << " channel " << k << ": got " << int(got[k])
                          << " want " << int(r[k]);
          }
        }
      }
      EXPECT_EQ(mismatches, 0);

      // Streamed straight to planes: the same bytes, with and without an alpha plane.
      for (bool withAlpha : {true, false}) {
        png::Image info;
        std::vector<uint8_t> sBgr, sAlpha;
        ASSERT_TRUE(StreamToPlanes(file, withAlpha, &info, &sBgr, &sAlpha, &error)) << error;
        EXPECT_EQ(info.header.width, h.width);
        EXPECT_EQ(info.HasTransparency(), c.transparency);
        EXPECT_TRUE(sBgr == bgr) << "streamed colour differs, alpha plane " << withAlpha;
        if (withAlpha) EXPECT_TRUE(sAlpha == alpha) << "streamed alpha differs";
      }
    }
  }
}

// A small RGBA test picture and its planes.
struct Planes {
  uint32_t w = 13, h = 7;
  std::vector<uint8_t> bgr, alpha;
  Planes() : bgr(size_t(w) * h * 3), alpha(size_t(w) * h) {
    for (size_t i = 0; i < alpha.size(); ++i) {
      bgr[3 * i] = uint8_t(i * 7);
      bgr[3 * i + 1] = uint8_t(255 - i * 3);
      bgr[3 * i + 2] = uint8_t(i * i);
      alpha[i] = uint8_t(i * 11);
    }
  }
};

TEST_F(PngFiles, EncodedImagesReadBackUnchanged) {
  Planes p;
  for (bool withAlpha : {true, false}) {
    SCOPED_TRACE(withAlpha ? "RGBA" : "RGB");
    Bytes file;
    ASSERT_TRUE(png::Encode(p.w, p.h, p.bgr.data(), p.w * 3,
                            withAlpha ? p.alpha.data() : nullptr, p.w, &file));
    png::Image img;
    std::string error;
    ASSERT_TRUE(png::Decode(file.data(), file.size(), &img, &error)) << error;
    EXPECT_EQ(img.header.colorType, withAlpha ? png::kRgba : png::kRgb);
    EXPECT_EQ(img.header.bitDepth, 8);
    std::vector<uint8_t> bgr(p.bgr.size()), alpha(p.alpha.size());
    png::ToPlanes(img, bgr.data(), p.w * 3, alpha.data(), p.w);
    EXPECT_EQ(bgr, p.bgr);
    if (withAlpha) EXPECT_EQ(alpha, p.alpha);

    // ImageMagick reads the same pixels from our file.
    std::string path = dir_ + "/encoded.png";
    WriteAll(path, file);
    std::string cmd = "/usr/bin/convert-im6.q16 " + path + " -depth 8 rgba:" + path + ".rgba";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Bytes ref = ReadAll(path + ".rgba");
    ASSERT_EQ(ref.size(), p.alpha.size() * 4);
    for (size_t i = 0; i < p.alpha.size(); ++i) {
      ASSERT_EQ(ref[4 * i], p.bgr[3 * i + 2]) << i;
      ASSERT_EQ(ref[4 * i + 1], p.bgr[3 * i + 1]) << i;
      ASSERT_EQ(ref[4 * i + 2], p.bgr[3 * i]) << i;
      ASSERT_EQ(ref[4 * i + 3], withAlpha ? p.alpha[i] : 255) << i;
    }
  }
}

TEST(PngEncode, RefusesEmptyAndOversizedImages) {
  uint8_t px[3] = {};
  Bytes out = {1, 2, 3};
  EXPECT_FALSE(png::Encode(0, 1, px, 3, nullptr, 0, &out));
  EXPECT_FALSE(png::Encode(1 << 13, 1 << 13, px, 3, nullptr, 0, &out));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

// ---- Corrupt and hostile files -------------------------------------------------------------
void PutBe32(Bytes* b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back(uint8_t(v >> (8 * i)));
}

void Chunk(Bytes* file, const char* type, const Bytes& body) {
  PutBe32(file, uint32_t(body.size()));
  size_t at = file->size();
  file->insert(file->end(), type, type + 4);
  file->insert(file->end(), body.begin(), body.end());
  PutBe32(file, uint32_t(crc32(0, file->data() + at, uInt(body.size() + 4))));
}

Bytes Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t ct) {
  Bytes b;
  PutBe32(&b, w);
  PutBe32(&b, h);
  b.insert(b.end(), {depth, ct, 0, 0, 0});
  return b;
}

Bytes Deflate(const Bytes& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress(out.data(), &n, raw.data(), uLong(raw.size()));
  out.resize(n);
  return out;
}

// A file from chunks: each row of `raw` must carry its filter byte.
Bytes File(const Bytes& ihdr, const Bytes& raw, const char* extraType = nullptr,
           const Bytes& extra = {}) {
  Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
  Chunk(&f, "IHDR", ihdr);
  if (extraType) Chunk(&f, extraType, extra);
  Chunk(&f, "IDAT", Deflate(raw));
  Chunk(&f, "IEND", {});
  return f;
}

TEST(PngDecode, RefusesCorruptFiles) {
  // A sound 2x2 RGB file to break in different ways.
  const Bytes raw = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
  const Bytes good = File(Ihdr(2, 2, 8, 2), raw);
  png::Image img;
  std::string error;
  ASSERT_TRUE(png::Decode(good.data(), good.size(), &img, &error)) << error;

  Bytes badCrc = good;
  badCrc[good.size() - 20] ^= 0x40;  // inside the IDAT data
  Bytes badSignature = good;
  badSignature[1] = 'Q';
  Bytes badZlib = File(Ihdr(2, 2, 8, 2), raw);
  {
    // Garble the compressed data but keep the chunk's CRC right.
    Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
    Chunk(&f, "IHDR", Ihdr(2, 2, 8, 2));
    Bytes z = Deflate(raw);
    for (size_t i = 2; i < z.size(); ++i) z[i] = uint8_t(z[i] ^ 0xA5);
    Chunk(&f, "IDAT", z);
    Chunk(&f, "IEND", {});
    badZlib = f;
  }
  Bytes noEnd(good.begin(), good.end() - 12);
  Bytes dataFirst = {137, 80, 78, 71, 13, 10, 26, 10};
  Chunk(&dataFirst, "IDAT", Deflate(raw));
  Chunk(&dataFirst, "IHDR", Ihdr(2, 2, 8, 2));
  Chunk(&dataFirst, "IEND", {});

  struct Row {
    const char* what;
    Bytes file;
  } rows[] = {
      {"bad signature", badSignature},
      {"bad CRC", badCrc},
      {"corrupt zlib data with a right CRC", badZlib},
      {"IEND missing", noEnd},
      {"IHDR not first", dataFirst},
      {"pixel count past the cap", File(Ihdr(65536, 65536, 8, 6), raw)},
      {"pixel count overflowing 32 bits", File(Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 16, 6), raw)},
      {"zero width", File(Ihdr(0, 2, 8, 2), raw)},
      {"width past 2^31-1", File(Ihdr(0x80000000u, 1, 8, 2), raw)},
      {"RGB at depth 4", File(Ihdr(2, 2, 4, 2), raw)},
      {"unknown colour type", File(Ihdr(2, 2, 8, 5), raw)},
      {"palette image without PLTE", File(Ihdr(2, 2, 8, 3), raw)},
      {"PLTE in a grey image", File(Ihdr(2, 2, 8, 0), raw, "PLTE", {1, 2, 3})},
      {"PLTE longer than the depth allows", File(Ihdr(2, 2, 1, 3), {0, 0, 0, 0}, "PLTE",
                                                  Bytes(9, 0))},
      {"unknown critical chunk", File(Ihdr(2, 2, 8, 2), raw, "ZZZZ", {1})},
      {"image data too short", File(Ihdr(2, 3, 8, 2), raw)},
      {"filter type 5", File(Ihdr(2, 2, 8, 2), {5, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    png::Image out;
    out.header.width = 77;
    std::string why;
    EXPECT_FALSE(png::Decode(r.file.data(), r.file.size(), &out, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out.header.width, 77u);  // untouched on failure
    std::vector<uint8_t> bgr, alpha;
    why.clear();
    EXPECT_FALSE(StreamToPlanes(r.file, true, &out, &bgr, &alpha, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out.header.width, 77u);
  }

  // A caller that has no room for the pixels stops the decoding.
  png::Image info;
  info.header.width = 77;
  EXPECT_FALSE(png::DecodeToPlanes(good.data(), good.size(), &info,
                                   [](const png::Image&, png::PlaneTarget*) { return false; },
                                   &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(info.header.width, 77u);

  // Every cut of the file is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(good.begin(), good.begin() + long(n));
    EXPECT_FALSE(png::Decode(cut.data(), cut.size(), &img, &error));
    std::vector<uint8_t> bgr, alpha;
    EXPECT_FALSE(StreamToPlanes(cut, false, &info, &bgr, &alpha, &error));
  }
}

// The same file with its image data cut into IDAT chunks of `size` bytes.
Bytes Rechunk(const Bytes& file, size_t size) {
  Bytes out(file.begin(), file.begin() + 8), data;
  size_t pos = 8, firstData = 0;
  std::vector<std::pair<std::string, Bytes>> chunks;
  while (pos + 12 <= file.size()) {
    uint32_t n =
        uint32_t(file[pos] << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3]);
    std::string type(file.begin() + long(pos) + 4, file.begin() + long(pos) + 8);
    Bytes body(file.begin() + long(pos) + 8, file.begin() + long(pos) + 8 + n);
    if (type == "IDAT") {
      if (data.empty()) firstData = chunks.size();
      data.insert(data.end(), body.begin(), body.end());
    } else {
      chunks.emplace_back(type, body);
    }
    pos += 12 + n;
  }
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i == firstData) {
      for (size_t at = 0; at < data.size(); at += size) {
        Chunk(&out, "IDAT", Bytes(data.begin() + long(at),
                                  data.begin() + long(std::min(data.size(), at + size))));
      }
    }
    Chunk(&out, chunks[i].first.c_str(), chunks[i].second);
  }
  return out;
}

// A picture of wide rows, each channel a plane sloping both ways: our encoder's choice
// for every row after the first is then Paeth, which reads the row above.
Bytes WideSlopedPicture(uint32_t w, uint32_t h, std::vector<uint8_t>* bgr,
                        std::vector<uint8_t>* alpha) {
  bgr->resize(size_t(w) * h * 3);
  alpha->resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      size_t i = size_t(y) * w + x;
      for (uint32_t k = 0; k < 3; ++k) (*bgr)[3 * i + k] = uint8_t(x * (k + 5) + y * 3);
      (*alpha)[i] = uint8_t(x * 3 + y * 7);
    }
  }
  Bytes file;
  png::Encode(w, h, bgr->data(), size_t(w) * 3, alpha->data(), w, &file);
  return file;
}

TEST_F(PngFiles, PixelsDoNotDependOnHowTheDataIsCut) {
  // Rows arrive split across chunks at every place: a byte at a time, in odd pieces, and
  // whole rows at once, plain and interlaced, wide rows and sub-byte pixels.
  std::vector<uint8_t> slopedBgr, slopedAlpha;
  const Bytes sloped = WideSlopedPicture(4500, 9, &slopedBgr, &slopedAlpha);
  for (const char* name :
       {"sloped", "widergba8_None", "widergba8_PNG", "widergb16_PNG", "p2_PNG"}) {
    SCOPED_TRACE(name);
    Bytes file = std::string(name) == "sloped" ? sloped : ReadAll(dir_ + "/" + name + ".png");
    png::Image info;
    std::vector<uint8_t> bgr, alpha;
    std::string error;
    ASSERT_TRUE(StreamToPlanes(file, true, &info, &bgr, &alpha, &error)) << error;
    if (file == sloped) {
      ASSERT_TRUE(bgr == slopedBgr);
      ASSERT_TRUE(alpha == slopedAlpha);
    }
    for (size_t size : {size_t(1), size_t(13), size_t(70000)}) {
      SCOPED_TRACE(size);
      Bytes cut = Rechunk(file, size);
      std::vector<uint8_t> b2, a2;
      ASSERT_TRUE(StreamToPlanes(cut, true, &info, &b2, &a2, &error)) << error;
      EXPECT_TRUE(b2 == bgr && a2 == alpha);
      png::Image img;
      ASSERT_TRUE(png::Decode(cut.data(), cut.size(), &img, &error)) << error;
      std::vector<uint8_t> b3(bgr.size()), a3(alpha.size());
      png::ToPlanes(img, b3.data(), size_t(img.header.width) * 3, a3.data(), img.header.width);
      EXPECT_TRUE(b3 == bgr && a3 == alpha);
    }
  }
}

TEST(PngDecode, PaletteAlphaAndBenignFaults) {
  // Partial palette alpha (ImageMagick writes only all-or-nothing), an index past the
  // palette (shown black), and an ancillary chunk of nonsense (ignored).
  Bytes plte = {10, 20, 30, 40, 50, 60};
  Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
  Chunk(&f, "IHDR", Ihdr(3, 1, 8, 3));
  Chunk(&f, "PLTE", plte);
  Chunk(&f, "tRNS", {128});
  Chunk(&f, "zzZz", {9, 9});
  Chunk(&f, "IDAT", Deflate({0, 0, 1, 7}));
  Chunk(&f, "IEND", {});
  png::Image img;
  std::string error;
  ASSERT_TRUE(png::Decode(f.data(), f.size(), &img, &error)) << error;
  uint8_t bgr[9], alpha[3];
  png::ToPlanes(img, bgr, 9, alpha, 3);
  EXPECT_EQ(Bytes(bgr, bgr + 9), (Bytes{30, 20, 10, 60, 50, 40, 0, 0, 0}));
  EXPECT_EQ(Bytes(alpha, alpha + 3), (Bytes{128, 255, 255}));
}

// ---- Surplus image data ------------------------------------------------------------------
// Deflates raw and ends the output with a sync flush, so that more deflate data may follow
// in the same stream.
Bytes DeflateOpen(const Bytes& raw) {
  z_stream z = {};
  deflateInit(&z, 6);
  Bytes out(deflateBound(&z, uLong(raw.size())) + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

TEST(PngDecode, StopsInflatingOnceThePictureIsComplete) {
  // A 2x2 RGB picture. The decoder must take its pixels and read nothing of what follows,
  // whether that is corrupt deflate data (a decoder that kept inflating would fail on it) or
  // 16 MiB of rows no pixel needs followed by corruption.
  const Bytes raw = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
  const Bytes garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0x13, 0x37};
  Bytes huge = raw;
  huge.resize(raw.size() + (size_t(16) << 20), 0);
  Bytes hugeStream = DeflateOpen(huge);
  hugeStream.insert(hugeStream.end(), garbage.begin(), garbage.end());
  Bytes thenGarbage = DeflateOpen(raw);
  thenGarbage.insert(thenGarbage.end(), garbage.begin(), garbage.end());

  struct Row {
    const char* what;
    std::vector<Bytes> idats;
  } rows[] = {
      {"corrupt data after the picture in the same chunk", {thenGarbage}},
      {"a second chunk of corrupt data", {DeflateOpen(raw), garbage}},
      {"16 MiB of surplus rows, then corrupt data", {hugeStream}},
      {"a complete stream with surplus rows", {Deflate(huge)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
    Chunk(&f, "IHDR", Ihdr(2, 2, 8, 2));
    for (const Bytes& idat : r.idats) Chunk(&f, "IDAT", idat);
    Chunk(&f, "IEND", {});
    png::Image img;
    std::string error;
    ASSERT_TRUE(png::Decode(f.data(), f.size(), &img, &error)) << error;
    uint8_t bgr[12];
    png::ToPlanes(img, bgr, 6, nullptr, 0);
    EXPECT_EQ(Bytes(bgr, bgr + 12), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
  }
}

}  // namespace
