#include "PngCodec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace png {
namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out->insert(out->end(), b, b + 4);
}

uint32_t ChunkCrc(const uint8_t* typeAndData, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a uInt length; chunk lengths are below 2^31, so one call suffices.
  return static_cast<uint32_t>(crc32(crc, typeAndData, static_cast<uInt>(n)));
}

int ChannelsOf(uint8_t colorType) {
  switch (colorType) {
    case kGrey: return 1;
    case kRgb: return 3;
    case kPalette: return 1;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
  }
  return 0;
}

}  // namespace

bool ValidColorTypeAndDepth(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba: return depth == 8 || depth == 16;
  }
  return false;
}

namespace {

// Bytes of one row of `width` pixels (without the filter byte).
uint64_t RowBytes(uint64_t width, int bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }

// Adam7 passes: start x, start y, step x, step y.
const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

struct Pass {
  uint32_t x0, y0, dx, dy;
  uint32_t width, height;
};

std::vector<Pass> PassesOf(const Header& h) {
  std::vector<Pass> passes;
  if (h.interlace == 0) {
    passes.push_back({0, 0, 1, 1, h.width, h.height});
    return passes;
  }
  for (const auto& a : kAdam7) {
    Pass p{uint32_t(a[0]), uint32_t(a[1]), uint32_t(a[2]), uint32_t(a[3]), 0, 0};
    p.width = h.width > p.x0 ? (h.width - p.x0 + p.dx - 1) / p.dx : 0;
    p.height = h.height > p.y0 ? (h.height - p.y0 + p.dy - 1) / p.dy : 0;
    passes.push_back(p);
  }
  return passes;
}

// The Paeth predictor with the standard's tie order (a, then b, then c), in the
// branch-light form: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
inline uint8_t Paeth(int a, int b, int c) {
  int p = b - c, q = a - c;
  int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
  if (pb < pa) {
    pa = pb;
    a = b;
  }
  return static_cast<uint8_t>(pc < pa ? c : a);
}

// Undoes one row's filter in place. prev is the unfiltered previous row (zeros for the
// first). Returns false for an unknown filter type.
bool Unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
      return true;
    case 3: {
      size_t i = 0;
      for (; i < bpp && i < n; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
      for (; i < n; ++i) row[i] = uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      return true;
    }
    case 4: {
      size_t i = 0;
      for (; i < bpp && i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
      for (; i < n; ++i) row[i] = uint8_t(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
      return true;
    }
  }
  return false;
}

uint32_t GetBits(const uint8_t* row, uint64_t index, int bits) {
  uint64_t bit = index * bits;
  int shift = 8 - bits - int(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

void SetBits(uint8_t* row, uint64_t index, int bits, uint32_t v) {
  uint64_t bit = index * bits;
  int shift = 8 - bits - int(bit & 7);
  uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
  row[bit >> 3] = uint8_t((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

class Inflater {
 public:
  Inflater() {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit(&z_) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Feeds compressed bytes; output goes to out, `limit` bytes at most in total (the
  // buffer is allocated but untouched beyond what arrives, so a forged size costs no more
  // than address space). Once the limit is reached nothing more is inflated: whatever
  // follows is surplus that no pixel needs, however large it would inflate, so the work
  // stays bounded by the picture's size. Inflating block by block (Z_BLOCK) stops zlib at
  // a block's end instead of reading the next block's header, so not even a corrupt
  // surplus is looked at.
  bool Feed(const uint8_t* data, size_t n, uint8_t* out, size_t limit, std::string* error) {
    if (!ok_) {
      *error = "zlib initialisation failed";
      return false;
    }
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0 && !ended_ && produced_ < limit) {
      size_t room = std::min<size_t>(limit - produced_, 1u << 30);
      z_.next_out = out + produced_;
      z_.avail_out = static_cast<uInt>(room);
      int rc = inflate(&z_, Z_BLOCK);
      produced_ += room - z_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return Fail(error);
      } else if (rc == Z_BUF_ERROR && z_.avail_out != 0) {
        return Fail(error);  // no progress possible
      }
    }
    return true;
  }
  size_t produced() const { return produced_; }

 private:
  bool Fail(std::string* error) {
    *error = "corrupt compressed image data";
    return false;
  }
  z_stream z_;
  bool ok_ = false;
  bool ended_ = false;
  size_t produced_ = 0;
};

}  // namespace

int Image::Channels() const { return ChannelsOf(header.colorType); }

uint32_t Image::Sample(uint32_t x, uint32_t y, int c) const {
  const uint8_t* row = raw.get() + rawOffset + size_t{y} * rowStride;
  int ch = Channels();
  int d = header.bitDepth;
  if (d < 8) return GetBits(row, x, d);
  if (d == 8) return row[size_t{x} * ch + c];
  return Be16(row + (size_t{x} * ch + c) * 2);
}

uint8_t ScaleTo8(uint32_t v, int bitDepth) {
  switch (bitDepth) {
    case 1: return v ? 255 : 0;
    case 2: return uint8_t(v * 85);
    case 4: return uint8_t(v * 17);
    case 8: return uint8_t(v);
    default: return uint8_t((v * 255 + 32767) / 65535);
  }
}

bool Decode(const uint8_t* data, size_t size, Image* out, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) {
    *error = "not a PNG file";
    return false;
  }
  Image img;
  bool haveHeader = false, havePalette = false, seenData = false, dataEnded = false;
  bool haveEnd = false;
  std::vector<Pass> passes;
  size_t expected = 0;
  std::unique_ptr<uint8_t[]> filtered;
  Inflater inflater;

  size_t pos = 8;
  while (!haveEnd) {
    if (size - pos < 12) {
      *error = "file truncated";
      return false;
    }
    uint32_t length = Be32(data + pos);
    if (length > 0x7FFFFFFFu || length > size - pos - 12) {
      *error = length > 0x7FFFFFFFu ? "bad chunk length" : "file truncated";
      return false;
    }
    const uint8_t* type = data + pos + 4;
    const uint8_t* body = type + 4;
    if (ChunkCrc(type, size_t{length} + 4) != Be32(body + length)) {
      *error = "chunk CRC mismatch";
      return false;
    }
    pos += size_t{length} + 12;
    for (int i = 0; i < 4; ++i) {
      uint8_t ch = type[i] & 0xDF;
      if (ch < 'A' || ch > 'Z') {
        *error = "bad chunk type";
        return false;
      }
    }
    bool critical = (type[0] & 0x20) == 0;
    std::string name(reinterpret_cast<const char*>(type), 4);

    if (!haveHeader && name != "IHDR") {
      *error = "IHDR missing";
      return false;
    }
    if (seenData && name != "IDAT") dataEnded = true;

    if (name == "IHDR") {
      if (haveHeader || length != 13) {
        *error = "bad IHDR";
        return false;
      }
      Header& h = img.header;
      h.width = Be32(body);
      h.height = Be32(body + 4);
      h.bitDepth = body[8];
      h.colorType = body[9];
      if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) {
        *error = "bad image size";
        return false;
      }
      if (uint64_t{h.width} * h.height > kMaxPixels) {
        *error = "image too large";
        return false;
      }
      if (!ValidColorTypeAndDepth(h.colorType, h.bitDepth) || body[10] != 0 || body[11] != 0 ||
          body[12] > 1) {
        *error = "bad IHDR";
        return false;
      }
      h.interlace = body[12];
      haveHeader = true;
      int bpp = ChannelsOf(h.colorType) * h.bitDepth;
      img.rowBytes = static_cast<size_t>(RowBytes(h.width, bpp));
      passes = PassesOf(h);
      uint64_t total = 0;
      for (const Pass& p : passes) {
        if (p.width && p.height) total += uint64_t{p.height} * (1 + RowBytes(p.width, bpp));
      }
      expected = static_cast<size_t>(total);
    } else if (name == "PLTE") {
      uint8_t ct = img.header.colorType;
      if (havePalette || seenData || length % 3 != 0 || length == 0 || length > 768 ||
          ct == kGrey || ct == kGreyAlpha) {
        *error = "bad PLTE";
        return false;
      }
      if (ct == kPalette && length / 3 > (1u << img.header.bitDepth)) {
        *error = "bad PLTE";
        return false;
      }
      havePalette = true;
      // The suggested palette of RGB images is of no use to us.
      if (ct == kPalette) {
        for (uint32_t i = 0; i < length; i += 3) img.palette.push_back({body[i], body[i + 1], body[i + 2]});
      }
    } else if (name == "tRNS") {
      // An invalid tRNS is ignored rather than fatal: it is an ancillary chunk.
      uint8_t ct = img.header.colorType;
      int maxSample = (1 << img.header.bitDepth) - 1;
      if (!seenData && ct == kPalette && havePalette && length <= img.palette.size()) {
        img.paletteAlpha.assign(body, body + length);
      } else if (!seenData && ct == kGrey && length == 2) {
        img.hasKey = Be16(body) <= maxSample;
        img.keyGrey = Be16(body);
      } else if (!seenData && ct == kRgb && length == 6) {
        img.keyRed = Be16(body);
        img.keyGreen = Be16(body + 2);
        img.keyBlue = Be16(body + 4);
        img.hasKey = img.keyRed <= maxSample && img.keyGreen <= maxSample &&
                     img.keyBlue <= maxSample;
      }
    } else if (name == "IDAT") {
      if (dataEnded) {
        *error = "IDAT chunks not consecutive";
        return false;
      }
      if (img.header.colorType == kPalette && !havePalette) {
        *error = "PLTE missing";
        return false;
      }
      if (!seenData) {
        filtered.reset(new (std::nothrow) uint8_t[expected]);
        if (!filtered) {
          *error = "out of memory";
          return false;
        }
      }
      seenData = true;
      if (!inflater.Feed(body, length, filtered.get(), expected, error)) return false;
    } else if (name == "IEND") {
      haveEnd = true;
    } else if (critical) {
      *error = "unknown critical chunk " + name;
      return false;
    }
  }
  if (!seenData) {
    *error = "IDAT missing";
    return false;
  }
  if (inflater.produced() < expected) {
    *error = "image data truncated";
    return false;
  }

  // Unfilter each pass and place its pixels.
  const Header& h = img.header;
  int bitsPerPixel = ChannelsOf(h.colorType) * h.bitDepth;
  size_t bpp = std::max(1, bitsPerPixel / 8);
  size_t rawSize = img.rowBytes * h.height;
  if (h.interlace == 0) {
    // Unfiltered in place: each row keeps its filter byte in front.
    std::vector<uint8_t> zero(img.rowBytes, 0);
    const uint8_t* prev = zero.data();
    for (uint32_t y = 0; y < h.height; ++y) {
      uint8_t* row = filtered.get() + size_t{y} * (img.rowBytes + 1);
      if (!Unfilter(row[0], row + 1, prev, img.rowBytes, bpp)) {
        *error = "bad filter type";
        return false;
      }
      prev = row + 1;
    }
    img.raw = std::move(filtered);
    img.rawSize = expected;
    img.rowStride = img.rowBytes + 1;
    img.rawOffset = 1;
  } else {
    img.raw.reset(new (std::nothrow) uint8_t[rawSize]());
    if (!img.raw) {
      *error = "out of memory";
      return false;
    }
    img.rawSize = rawSize;
    img.rowStride = img.rowBytes;
    img.rawOffset = 0;
    size_t offset = 0;
    for (const Pass& p : passes) {
      if (!p.width || !p.height) continue;
      size_t n = static_cast<size_t>(RowBytes(p.width, bitsPerPixel));
      std::vector<uint8_t> prevRow(n, 0), row(n);
      for (uint32_t py = 0; py < p.height; ++py) {
        const uint8_t* src = filtered.get() + offset;
        offset += n + 1;
        std::memcpy(row.data(), src + 1, n);
        if (!Unfilter(src[0], row.data(), prevRow.data(), n, bpp)) {
          *error = "bad filter type";
          return false;
        }
        uint8_t* dst = img.raw.get() + size_t{p.y0 + py * p.dy} * img.rowStride;
        if (bitsPerPixel >= 8) {
          for (uint32_t px = 0; px < p.width; ++px) {
            std::memcpy(dst + size_t{p.x0 + px * p.dx} * bpp, row.data() + size_t{px} * bpp, bpp);
          }
        } else {
          for (uint32_t px = 0; px < p.width; ++px) {
            SetBits(dst, p.x0 + px * p.dx, bitsPerPixel, GetBits(row.data(), px, bitsPerPixel));
          }
        }
        prevRow.swap(row);
      }
    }
  }
  *out = std::move(img);
  return true;
}

void ToPlanes(const Image& img, uint8_t* bgr, size_t bgrStride, uint8_t* alpha,
              size_t alphaStride) {
  const Header& h = img.header;
  const int d = h.bitDepth;
  // Palette images go through a table of every index (entries past the palette, a benign
  // fault of the file, show black).
  uint8_t lut[256][4] = {};
  if (h.colorType == kPalette) {
    for (size_t i = 0; i < 256; ++i) {
      if (i < img.palette.size()) {
        lut[i][0] = img.palette[i].b;
        lut[i][1] = img.palette[i].g;
        lut[i][2] = img.palette[i].r;
      }
      lut[i][3] = i < img.paletteAlpha.size() ? img.paletteAlpha[i] : 255;
    }
  }
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* row = img.raw.get() + img.rawOffset + size_t{y} * img.rowStride;
    uint8_t* c = bgr + size_t{y} * bgrStride;
    uint8_t* a = alpha ? alpha + size_t{y} * alphaStride : nullptr;
    switch (h.colorType) {
      case kGrey:
        for (uint32_t x = 0; x < h.width; ++x) {
          uint32_t v = d < 8 ? GetBits(row, x, d) : d == 8 ? row[x] : Be16(row + 2 * x);
          uint8_t g = ScaleTo8(v, d);
          c[3 * x] = c[3 * x + 1] = c[3 * x + 2] = g;
          if (a) a[x] = img.hasKey && v == img.keyGrey ? 0 : 255;
        }
        break;
      case kRgb:
        if (d == 8) {
          for (uint32_t x = 0; x < h.width; ++x) {
            const uint8_t* s = row + 3 * x;
            c[3 * x] = s[2];
            c[3 * x + 1] = s[1];
            c[3 * x + 2] = s[0];
            if (a) {
              a[x] = img.hasKey && s[0] == img.keyRed && s[1] == img.keyGreen &&
                             s[2] == img.keyBlue ? 0 : 255;
            }
          }
        } else {
          for (uint32_t x = 0; x < h.width; ++x) {
            const uint8_t* s = row + 6 * x;
            uint16_t r = Be16(s), g = Be16(s + 2), b = Be16(s + 4);
            c[3 * x] = ScaleTo8(b, 16);
            c[3 * x + 1] = ScaleTo8(g, 16);
            c[3 * x + 2] = ScaleTo8(r, 16);
            if (a) {
              a[x] = img.hasKey && r == img.keyRed && g == img.keyGreen && b == img.keyBlue
                         ? 0 : 255;
            }
          }
        }
        break;
      case kPalette:
        for (uint32_t x = 0; x < h.width; ++x) {
          const uint8_t* e = lut[d < 8 ? GetBits(row, x, d) : row[x]];
          c[3 * x] = e[0];
          c[3 * x + 1] = e[1];
          c[3 * x + 2] = e[2];
          if (a) a[x] = e[3];
        }
        break;
      case kGreyAlpha:
        for (uint32_t x = 0; x < h.width; ++x) {
          uint8_t g, al;
          if (d == 8) {
            g = row[2 * x];
            al = row[2 * x + 1];
          } else {
            g = ScaleTo8(Be16(row + 4 * x), 16);
            al = ScaleTo8(Be16(row + 4 * x + 2), 16);
          }
          c[3 * x] = c[3 * x + 1] = c[3 * x + 2] = g;
          if (a) a[x] = al;
        }
        break;
      case kRgba:
        if (d == 8) {
          for (uint32_t x = 0; x < h.width; ++x) {
            const uint8_t* s = row + 4 * x;
            c[3 * x] = s[2];
            c[3 * x + 1] = s[1];
            c[3 * x + 2] = s[0];
            if (a) a[x] = s[3];
          }
        } else {
          for (uint32_t x = 0; x < h.width; ++x) {
            const uint8_t* s = row + 8 * x;
            c[3 * x] = ScaleTo8(Be16(s + 4), 16);
            c[3 * x + 1] = ScaleTo8(Be16(s + 2), 16);
            c[3 * x + 2] = ScaleTo8(Be16(s), 16);
            if (a) a[x] = ScaleTo8(Be16(s + 6), 16);
          }
        }
        break;
    }
  }
}

namespace {

void PutChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* body, size_t n) {
  PutBe32(out, static_cast<uint32_t>(n));
  size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (n) out->insert(out->end(), body, body + n);
  PutBe32(out, ChunkCrc(out->data() + start, n + 4));
}

// Picks per row the filter with the smallest sum of absolute differences, the usual
// heuristic that keeps photos and flat artwork small alike.
void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
               std::vector<uint8_t>* best, std::vector<uint8_t>* trial) {
  uint64_t bestScore = ~uint64_t{0};
  for (uint8_t type = 0; type < 5; ++type) {
    uint8_t* t = trial->data();
    t[0] = type;
    uint64_t score = 0;
    for (size_t i = 0; i < n; ++i) {
      int a = i >= bpp ? row[i - bpp] : 0;
      int b = prev[i];
      int c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      switch (type) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) >> 1; break;
        case 4: pred = Paeth(a, b, c); break;
      }
      uint8_t v = uint8_t(row[i] - pred);
      t[1 + i] = v;
      score += v < 128 ? v : 256 - v;
    }
    if (score < bestScore) {
      bestScore = score;
      best->swap(*trial);
    }
  }
}

}  // namespace

bool Encode(uint32_t width, uint32_t height, const uint8_t* bgr, size_t bgrStride,
            const uint8_t* alpha, size_t alphaStride, std::vector<uint8_t>* out) {
  if (width == 0 || height == 0 || !bgr || uint64_t{width} * height > kMaxPixels) return false;
  const size_t ch = alpha ? 4 : 3;
  const size_t n = size_t{width} * ch;
  std::vector<uint8_t> row(n), prev(n, 0), best(n + 1), trial(n + 1);

  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit(&z, 6) != Z_OK) return false;
  std::vector<uint8_t> compressed(deflateBound(&z, static_cast<uLong>((n + 1) * height)));
  z.next_out = compressed.data();
  z.avail_out = static_cast<uInt>(compressed.size());
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    const uint8_t* c = bgr + size_t{y} * bgrStride;
    const uint8_t* a = alpha ? alpha + size_t{y} * alphaStride : nullptr;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* d = row.data() + x * ch;
      d[0] = c[3 * x + 2];
      d[1] = c[3 * x + 1];
      d[2] = c[3 * x];
      if (a) d[3] = a[x];
    }
    FilterRow(row.data(), prev.data(), n, ch, &best, &trial);
    prev.swap(row);
    z.next_in = best.data();
    z.avail_in = static_cast<uInt>(n + 1);
    ok = deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH) != Z_STREAM_ERROR;
  }
  size_t compressedSize = compressed.size() - z.avail_out;
  ok = ok && z.avail_in == 0;
  deflateEnd(&z);
  if (!ok) return false;

  std::vector<uint8_t> file(kSignature, kSignature + 8);
  uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = uint8_t(width >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;
  ihdr[9] = alpha ? kRgba : kRgb;
  PutChunk(&file, "IHDR", ihdr, sizeof ihdr);
  PutChunk(&file, "IDAT", compressed.data(), compressedSize);
  PutChunk(&file, "IEND", nullptr, 0);
  out->swap(file);
  return true;
}

}  // namespace png
