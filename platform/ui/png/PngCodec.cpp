#include "PngCodec.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Sub, average and Paeth on 3- and 4-byte pixels, one pixel a step in 16-bit lanes. These
// filters chain each pixel to the one before it, so a pixel at a time is what there is;
// the scalar loops go a byte at a time. Loads take 4 bytes, one past a 3-byte pixel: the
// row buffers keep a few bytes of slack for that. A 3-byte pixel is stored as 3 bytes,
// since the byte after it is the next pixel's, not yet unfiltered.
inline __m128i LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
template <size_t B>
inline void StorePixel(uint8_t* p, __m128i x) {
  uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(x, x)));
  std::memcpy(p, &v, B);
}
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

template <size_t B>
void UnfilterPixels(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += B) {
    __m128i x = LoadPixel(row + i);
    if (type == 1) {
      x = _mm_add_epi16(x, a);
    } else if (type == 3) {
      x = _mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, LoadPixel(prev + i)), 1));
    } else {
      __m128i b = LoadPixel(prev + i);
      __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
      __m128i pa = Abs16(p), pb = Abs16(q), pc = Abs16(_mm_add_epi16(p, q));
      __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
      // a on a tie with b or c, then b before c: the standard's order.
      __m128i takeA = _mm_cmpeq_epi16(least, pa), takeB = _mm_cmpeq_epi16(least, pb);
      __m128i pred = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
      pred = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, pred));
      x = _mm_add_epi16(x, pred);
      c = b;
    }
    x = _mm_and_si128(x, low);
    StorePixel<B>(row + i, x);
    a = x;
  }
}
#endif

// Undoes one row's filter in place. prev is the unfiltered previous row (zeros for the
// first). Returns false for an unknown filter type.
bool Unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
#if defined(__SSE2__)
  if ((type == 1 || type == 3 || type == 4) && (bpp == 3 || bpp == 4) && n % bpp == 0) {
    if (bpp == 4) UnfilterPixels<4>(type, row, prev, n);
    else UnfilterPixels<3>(type, row, prev, n);
    return true;
  }
#endif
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

// Copies pixel px of a pass row to x0 + px * dx of an image row, for whole-byte pixels of
// B bytes: fixed-size copies the compiler turns into plain loads and stores.
template <size_t B>
void Scatter(const uint8_t* row, uint32_t count, uint8_t* dst, uint32_t x0, uint32_t dx) {
  uint8_t* d = dst + size_t{x0} * B;
  const size_t step = size_t{dx} * B;
  for (uint32_t px = 0; px < count; ++px, row += B, d += step) std::memcpy(d, row, B);
}

// Places one unfiltered row of an Adam7 pass into its image row. The last pass holds whole
// rows (one copy); the others step through the row at the pass's distance.
void PlacePassRow(const uint8_t* row, const Pass& p, int bitsPerPixel, uint8_t* dst) {
  if (p.dx == 1) {
    std::memcpy(dst, row, static_cast<size_t>(RowBytes(p.width, bitsPerPixel)));
    return;
  }
  switch (bitsPerPixel) {
    case 8: return Scatter<1>(row, p.width, dst, p.x0, p.dx);
    case 16: return Scatter<2>(row, p.width, dst, p.x0, p.dx);
    case 24: return Scatter<3>(row, p.width, dst, p.x0, p.dx);
    case 32: return Scatter<4>(row, p.width, dst, p.x0, p.dx);
    case 48: return Scatter<6>(row, p.width, dst, p.x0, p.dx);
    case 64: return Scatter<8>(row, p.width, dst, p.x0, p.dx);
  }
  for (uint32_t px = 0; px < p.width; ++px) {
    SetBits(dst, p.x0 + uint64_t{px} * p.dx, bitsPerPixel, GetBits(row, px, bitsPerPixel));
  }
}

class Inflater {
 public:
  Inflater() {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit(&z_) == Z_OK;
    // The stream's own check value lies after the last pixel, which is as far as we read,
    // so it is never compared: computing it would cost a pass over every byte for nothing.
    // The chunks' CRCs guard the data.
    if (ok_) inflateValidate(&z_, 0);
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void SetInput(const uint8_t* data, size_t n) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
  }
  bool HasInput() const { return z_.avail_in > 0 && !ended_; }

  // Inflates what it can of the input into out (room bytes at most); *made is what came
  // out. Block by block (Z_BLOCK): zlib stops at a block's end instead of reading the next
  // block's header, so once the caller stops asking (the picture is complete) not even a
  // corrupt surplus is looked at.
  bool Inflate(uint8_t* out, size_t room, size_t* made, std::string* error) {
    *made = 0;
    if (!ok_) {
      *error = "zlib initialisation failed";
      return false;
    }
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z_, Z_BLOCK);
    *made = room - z_.avail_out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail(error);
    } else if (rc == Z_BUF_ERROR && z_.avail_out != 0) {
      return Fail(error);  // no progress possible
    }
    return true;
  }

 private:
  bool Fail(std::string* error) {
    *error = "corrupt compressed image data";
    return false;
  }
  z_stream z_;
  bool ok_ = false;
  bool ended_ = false;
};

// Where unfiltered rows go: row py of pass p, p.width pixels at the image's depth.
class RowSink {
 public:
  // Called once, at the first image data, with every chunk before it read.
  virtual bool Begin(Image& image, std::string* error) = 0;
  virtual void Row(const Pass& p, uint32_t py, const uint8_t* row) = 0;

 protected:
  ~RowSink() = default;
};

// The image data as it arrives: inflated into a window of a few rows, each row unfiltered
// as soon as it is whole and handed to the sink, so the memory in use does not grow with
// the picture and each row is still in the cache when the sink takes it.
class RowStream {
 public:
  // False when the window cannot be had.
  bool Init(const Header& h) {
    bitsPerPixel_ = ChannelsOf(h.colorType) * h.bitDepth;
    bpp_ = std::max(1, bitsPerPixel_ / 8);
    passes_ = PassesOf(h);
    size_t widest = 0;
    uint64_t total = 0;
    for (const Pass& p : passes_) {
      if (!p.width || !p.height) continue;
      size_t n = static_cast<size_t>(RowBytes(p.width, bitsPerPixel_));
      widest = std::max(widest, n + 1);
      total += uint64_t{p.height} * (n + 1);
    }
    expected_ = static_cast<size_t>(total);
    // Enough rows to make each inflate call worth its while, at least two.
    cap_ = std::max(2 * widest, (kWindowBytes / widest) * widest);
    // kSlack: the pixel loads of Unfilter may read a byte past a row.
    window_.reset(new (std::nothrow) uint8_t[cap_ + kSlack]());
    zero_.reset(new (std::nothrow) uint8_t[widest + kSlack]());
    saved_.reset(new (std::nothrow) uint8_t[widest + kSlack]());
    if (!window_ || !zero_ || !saved_) return false;
    pass_ = 0;
    StartPass();
    return true;
  }

  bool Feed(const uint8_t* data, size_t n, Inflater& inflater, RowSink& sink,
            std::string* error) {
    inflater.SetInput(data, n);
    while (inflater.HasInput() && produced_ < expected_) {
      if (read_ + stride_ > cap_) Compact();
      size_t room = std::min(cap_ - write_, expected_ - produced_);
      size_t made = 0;
      if (!inflater.Inflate(window_.get() + write_, room, &made, error)) return false;
      write_ += made;
      produced_ += made;
      while (pass_ < passes_.size() && write_ - read_ >= stride_) {
        uint8_t* row = window_.get() + read_;
        if (!Unfilter(row[0], row + 1, prev_, stride_ - 1, bpp_)) {
          *error = "bad filter type";
          return false;
        }
        sink.Row(passes_[pass_], passRow_, row + 1);
        prev_ = row + 1;
        read_ += stride_;
        if (++passRow_ == passes_[pass_].height) {
          ++pass_;
          StartPass();
        }
      }
    }
    return true;
  }

  bool Complete() const { return produced_ == expected_ && pass_ == passes_.size(); }

 private:
  static constexpr size_t kWindowBytes = 32 << 10;
  static constexpr size_t kSlack = 16;

  // Next pass with pixels; its first row has a row of zeros above it.
  void StartPass() {
    while (pass_ < passes_.size() && (!passes_[pass_].width || !passes_[pass_].height)) ++pass_;
    passRow_ = 0;
    prev_ = zero_.get();
    if (pass_ < passes_.size()) {
      stride_ = static_cast<size_t>(RowBytes(passes_[pass_].width, bitsPerPixel_)) + 1;
    }
  }

  // Moves the unfinished row to the window's start, keeping the row above it.
  void Compact() {
    if (prev_ != zero_.get()) {
      std::memcpy(saved_.get(), prev_, stride_ - 1);
      prev_ = saved_.get();
    }
    std::memmove(window_.get(), window_.get() + read_, write_ - read_);
    write_ -= read_;
    read_ = 0;
  }

  int bitsPerPixel_ = 0;
  size_t bpp_ = 1;
  std::vector<Pass> passes_;
  size_t expected_ = 0, produced_ = 0;
  size_t cap_ = 0, read_ = 0, write_ = 0;
  size_t pass_ = 0, stride_ = 0;
  uint32_t passRow_ = 0;
  const uint8_t* prev_ = nullptr;
  std::unique_ptr<uint8_t[]> window_, zero_, saved_;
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

namespace {

// Reads the chunks, streaming the image data through the sink. On failure *out is left
// as it was (the sink may have been written to).
bool DecodeWith(const uint8_t* data, size_t size, Image* out, RowSink& sink,
                std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) {
    *error = "not a PNG file";
    return false;
  }
  Image img;
  bool haveHeader = false, havePalette = false, seenData = false, dataEnded = false;
  bool haveEnd = false;
  RowStream rows;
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
      img.rowBytes = static_cast<size_t>(
          RowBytes(h.width, ChannelsOf(h.colorType) * h.bitDepth));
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
        if (!rows.Init(img.header)) {
          *error = "out of memory";
          return false;
        }
        if (!sink.Begin(img, error)) return false;
      }
      seenData = true;
      if (!rows.Feed(body, length, inflater, sink, error)) return false;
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
  if (!rows.Complete()) {
    *error = "image data truncated";
    return false;
  }
  *out = std::move(img);
  return true;
}

// Rows at the image's own depth into Image::raw, interlaced passes merged.
class RawSink final : public RowSink {
 public:
  bool Begin(Image& image, std::string* error) override {
    image_ = &image;
    const Header& h = image.header;
    bitsPerPixel_ = ChannelsOf(h.colorType) * h.bitDepth;
    size_t rawSize = image.rowBytes * h.height;
    // Whole-byte pixels: the rows or passes write every byte. Smaller ones are merged bit
    // by bit into bytes that must start as zeros.
    image.raw.reset(h.interlace == 0 || bitsPerPixel_ >= 8 ? new (std::nothrow) uint8_t[rawSize]
                                                           : new (std::nothrow) uint8_t[rawSize]());
    if (!image.raw) {
      *error = "out of memory";
      return false;
    }
    image.rawSize = rawSize;
    image.rowStride = image.rowBytes;
    image.rawOffset = 0;
    return true;
  }
  void Row(const Pass& p, uint32_t py, const uint8_t* row) override {
    uint8_t* dst = image_->raw.get() + size_t{p.y0 + py * p.dy} * image_->rowStride;
    PlacePassRow(row, p, bitsPerPixel_, dst);
  }

 private:
  Image* image_ = nullptr;
  int bitsPerPixel_ = 0;
};

// The palette with its alpha, by index, in plane order (blue, green, red, alpha); entries
// past the palette, a benign fault of the file, show black.
void PaletteTable(const Image& img, uint8_t lut[256][4]) {
  std::memset(lut, 0, 256 * 4);
  if (img.header.colorType != kPalette) return;
  for (size_t i = 0; i < 256; ++i) {
    if (i < img.palette.size()) {
      lut[i][0] = img.palette[i].b;
      lut[i][1] = img.palette[i].g;
      lut[i][2] = img.palette[i].r;
    }
    lut[i][3] = i < img.paletteAlpha.size() ? img.paletteAlpha[i] : 255;
  }
}

// The two kinds of almost every large picture, in loops the compiler can vectorise (no
// aliasing, no branch per pixel).
// Whole 4-byte words where the next pixel's bytes may be overwritten (the last pixel
// bytewise, so nothing outside either row is touched): a byte swap puts red, green and
// blue in plane order.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t RgbToBgr(uint32_t rgbx) { return __builtin_bswap32(rgbx) >> 8; }

void SwapRedBlue(const uint8_t* __restrict s, uint32_t width, uint8_t* __restrict c) {
  if (width == 0) return;
  for (uint32_t x = 0; x + 1 < width; ++x) {
    uint32_t v = RgbToBgr(Load32(s + 3 * x));
    std::memcpy(c + 3 * x, &v, 4);
  }
  const uint32_t x = width - 1;
  c[3 * x] = s[3 * x + 2];
  c[3 * x + 1] = s[3 * x + 1];
  c[3 * x + 2] = s[3 * x];
}

void SplitRgba(const uint8_t* __restrict s, uint32_t width, uint8_t* __restrict c,
               uint8_t* __restrict a) {
  if (width == 0) return;
  for (uint32_t x = 0; x + 1 < width; ++x) {
    uint32_t v = Load32(s + 4 * x);
    uint32_t bgr = RgbToBgr(v);
    std::memcpy(c + 3 * x, &bgr, 4);
    if (a) a[x] = uint8_t(v >> 24);
  }
  const uint32_t x = width - 1;
  c[3 * x] = s[4 * x + 2];
  c[3 * x + 1] = s[4 * x + 1];
  c[3 * x + 2] = s[4 * x];
  if (a) a[x] = s[4 * x + 3];
}

// Palette indices of D bits to plane pixels. A table entry is blue, green, red, alpha:
// copied as one word, whose fourth byte the next pixel overwrites (the last pixel goes
// bytewise, so nothing past the row is touched).
template <int D>
void PaletteRow(const uint8_t (*lut)[4], const uint8_t* row, uint32_t width, uint8_t* c,
                uint8_t* a) {
  if (width == 0) return;
  constexpr int kPerByte = 8 / D;
  constexpr unsigned kMask = (1u << D) - 1;
  auto index = [row](uint32_t x) -> unsigned {
    if (D == 8) return row[x];
    return (row[x / kPerByte] >> (8 - D - D * (x % kPerByte))) & kMask;
  };
  const uint32_t last = width - 1;
  for (uint32_t x = 0; x < last; ++x) {
    const uint8_t* e = lut[index(x)];
    std::memcpy(c + 3 * x, e, 4);
    if (a) a[x] = e[3];
  }
  const uint8_t* e = lut[index(last)];
  std::memcpy(c + 3 * last, e, 3);
  if (a) a[last] = e[3];
}

// One row of `width` pixels at the image's depth to 8-bit planes.
void RowToPlanes(const Image& img, const uint8_t (*lut)[4], const uint8_t* row,
                 uint32_t width, uint8_t* c, uint8_t* a) {
  const int d = img.header.bitDepth;
  switch (img.header.colorType) {
    case kGrey:
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = d < 8 ? GetBits(row, x, d) : d == 8 ? row[x] : Be16(row + 2 * x);
        uint8_t g = ScaleTo8(v, d);
        c[3 * x] = c[3 * x + 1] = c[3 * x + 2] = g;
        if (a) a[x] = img.hasKey && v == img.keyGrey ? 0 : 255;
      }
      break;
    case kRgb:
      if (d == 8) {
        SwapRedBlue(row, width, c);
        if (a && !img.hasKey) std::memset(a, 255, width);
        if (a && img.hasKey) {
          for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = row + 3 * x;
            a[x] = s[0] == img.keyRed && s[1] == img.keyGreen && s[2] == img.keyBlue ? 0 : 255;
          }
        }
      } else {
        for (uint32_t x = 0; x < width; ++x) {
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
      switch (d) {
        case 1: return PaletteRow<1>(lut, row, width, c, a);
        case 2: return PaletteRow<2>(lut, row, width, c, a);
        case 4: return PaletteRow<4>(lut, row, width, c, a);
        default: return PaletteRow<8>(lut, row, width, c, a);
      }
    case kGreyAlpha:
      for (uint32_t x = 0; x < width; ++x) {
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
        SplitRgba(row, width, c, a);
      } else {
        for (uint32_t x = 0; x < width; ++x) {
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

// Rows straight to the caller's 8-bit planes. A pass row of an interlaced image is
// expanded once at its own width, then its pixels are spread over the image row.
class PlaneSink final : public RowSink {
 public:
  explicit PlaneSink(const PlacePlanes& place) : place_(place) {}

  bool Begin(Image& image, std::string* error) override {
    image_ = &image;
    PaletteTable(image, lut_);
    if (!place_(image, &target_) || !target_.bgr) {
      *error = "no room for the pixels";
      return false;
    }
    if (image.header.interlace) {
      size_t w = image.header.width;
      passBgr_.reset(new (std::nothrow) uint8_t[w * 3]);
      passAlpha_.reset(new (std::nothrow) uint8_t[w]);
      if (!passBgr_ || !passAlpha_) {
        *error = "out of memory";
        return false;
      }
    }
    return true;
  }

  void Row(const Pass& p, uint32_t py, const uint8_t* row) override {
    size_t y = p.y0 + size_t{py} * p.dy;
    uint8_t* c = target_.bgr + y * target_.bgrStride;
    uint8_t* a = target_.alpha ? target_.alpha + y * target_.alphaStride : nullptr;
    if (p.dx == 1) {
      RowToPlanes(*image_, lut_, row, p.width, c, a);
      return;
    }
    RowToPlanes(*image_, lut_, row, p.width, passBgr_.get(), a ? passAlpha_.get() : nullptr);
    Scatter<3>(passBgr_.get(), p.width, c, p.x0, p.dx);
    if (a) Scatter<1>(passAlpha_.get(), p.width, a, p.x0, p.dx);
  }

 private:
  const PlacePlanes& place_;
  Image* image_ = nullptr;
  PlaneTarget target_;
  uint8_t lut_[256][4];
  std::unique_ptr<uint8_t[]> passBgr_, passAlpha_;
};

}  // namespace

bool Decode(const uint8_t* data, size_t size, Image* out, std::string* error) {
  RawSink sink;
  return DecodeWith(data, size, out, sink, error);
}

bool DecodeToPlanes(const uint8_t* data, size_t size, Image* info, const PlacePlanes& place,
                    std::string* error) {
  PlaneSink sink(place);
  return DecodeWith(data, size, info, sink, error);
}

void ToPlanes(const Image& img, uint8_t* bgr, size_t bgrStride, uint8_t* alpha,
              size_t alphaStride) {
  uint8_t lut[256][4];
  PaletteTable(img, lut);
  for (uint32_t y = 0; y < img.header.height; ++y) {
    const uint8_t* row = img.raw.get() + img.rawOffset + size_t{y} * img.rowStride;
    RowToPlanes(img, lut, row, img.header.width, bgr + size_t{y} * bgrStride,
                alpha ? alpha + size_t{y} * alphaStride : nullptr);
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
