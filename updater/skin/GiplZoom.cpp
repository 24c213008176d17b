// The shipped scalers: the same arithmetic as the references in GiplPixels.cpp, with SSE2.
// Stores are ordinary ones: the frame builder reads each scaled block back at once, and
// with non-temporal stores the benchmark ran up to twice as slow, even at 4 megapixels.
#include <cstring>

#include "GiplPixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gipl {

#if defined(__SSE2__)
namespace {

// Rows up to this many pixels get their horizontal bilinear pass kept on the stack.
constexpr int32_t kRowCache = 4096;

inline __m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// The nearest-neighbour scaler takes the destination in blocks of this many columns: the
// byte offsets of their samples are the same for every row, so they are computed once per
// block into a table on the stack (no allocation, nothing that can fail).
constexpr int32_t kColumns = 2048;

// Byte offsets of the samples of n columns, the first at 16.16 position sx; answers the
// position after the last.
uint32_t ColumnOffsets(uint32_t* off, int32_t n, uint32_t sx, uint32_t xstep) {
  for (int32_t j = 0; j < n; ++j, sx += xstep) off[j] = (sx >> 16) * 4;
  return sx;
}

inline __m128i Gather4(const uint8_t* s, const uint32_t* o) {
  __m128i lo = _mm_unpacklo_epi32(Load32(s + o[0]), Load32(s + o[1]));
  __m128i hi = _mm_unpacklo_epi32(Load32(s + o[2]), Load32(s + o[3]));
  return _mm_unpacklo_epi64(lo, hi);
}

// Gather4 from two rows at the same offsets. 32-bit x86 has too few registers to keep each
// offset for both rows' loads (the compiler loads each twice and spills the row pointers),
// so there the four offsets come in one 16-byte load and move out of it one by one: a
// quarter faster under Wine, while on x86-64 the plain loads stay ahead.
inline void Gather4x2(const uint8_t* s0, const uint8_t* s1, const uint32_t* o, __m128i* a,
                      __m128i* b) {
#if defined(__x86_64__)
  *a = Gather4(s0, o);
  *b = Gather4(s1, o);
#else
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
  uint32_t x0 = uint32_t(_mm_cvtsi128_si32(x));
  uint32_t x1 = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(x, 1)));
  __m128i a0 = _mm_unpacklo_epi32(Load32(s0 + x0), Load32(s0 + x1));
  __m128i b0 = _mm_unpacklo_epi32(Load32(s1 + x0), Load32(s1 + x1));
  uint32_t x2 = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(x, 2)));
  uint32_t x3 = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(x, 3)));
  *a = _mm_unpacklo_epi64(a0, _mm_unpacklo_epi32(Load32(s0 + x2), Load32(s0 + x3)));
  *b = _mm_unpacklo_epi64(b0, _mm_unpacklo_epi32(Load32(s1 + x2), Load32(s1 + x3)));
#endif
}

// Four columns whose samples lie exactly K = 1 .. 4 pixels apart, the first at p: for
// K = 1 one 16-byte load, for K = 2 and 3 two or three of them and shuffles, for K = 4
// four loads at fixed distances (no offsets to load).
template <int K>
inline __m128i Run4(const uint8_t* p) {
  if (K == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (K == 4) {
    __m128i lo = _mm_unpacklo_epi32(Load32(p), Load32(p + 16));
    return _mm_unpacklo_epi64(lo, _mm_unpacklo_epi32(Load32(p + 32), Load32(p + 48)));
  }
  __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p));
  __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16));
  if (K == 2) return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  // K = 3: pixels 0, 3 of a, 2 of b, 1 of c.
  __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(p + 32));
  __m128 t = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
  return _mm_castps_si128(_mm_shuffle_ps(a, t, _MM_SHUFFLE(2, 0, 3, 0)));
}

// One block of columns of one destination row, or of two (Two): both rows share each offset
// load, and shrinking spends most of its time on loads.
// K is the step's whole part when that is 1 .. 4, else 0. A step of K plus a fraction
// advances each column by K or K + 1 pixels, so four columns whose samples span exactly
// 3 * K pixels are a run, taken with Run4. Its loads stay inside the source row: they read
// at most K - 1 pixels past the run's last sample, and a step of K or more puts the last
// column at pixel width - K or before.
template <int K, bool Two>
void NearestRows(uint8_t* d0, const uint8_t* s0, uint8_t* d1, const uint8_t* s1,
                 const uint32_t* off, int32_t n) {
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const uint32_t* o = off + j;
    __m128i a, b;
    if (K != 0 && o[3] - o[0] == 12 * K) {
      a = Run4<K>(s0 + o[0]);
      if (Two) b = Run4<K>(s1 + o[0]);
    } else if (Two) {
      Gather4x2(s0, s1, o, &a, &b);
    } else {
      a = Gather4(s0, o);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + j * 4), a);
    if (Two) _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + j * 4), b);
  }
  for (; j < n; ++j) {
    std::memcpy(d0 + j * 4, s0 + off[j], 4);
    if (Two) std::memcpy(d1 + j * 4, s1 + off[j], 4);
  }
}

// Every row of one block of n columns starting at destination column c. The two rows of a
// pass are row i of the upper half and row i of the lower half, so that each half reads
// its source rows in order as one stream: adjacent destination rows often sample adjacent
// source rows, and taking those in pairs made the hardware prefetcher fetch rows twice
// (slower than the reference when the source comes from memory).
template <int K>
void NearestBlock(const Block& dst, const Block& src, int32_t c, int32_t n, const uint32_t* off,
                  uint32_t ystep) {
  size_t bytes = size_t(n) * 4;
  int32_t half = (dst.height + 1) / 2;
  struct Half {
    int32_t y, end;  // next destination row, end of the half
    uint32_t sy;     // its 16.16 source position
    int32_t lastRow;
    const uint8_t* last;  // the row made from lastRow
  } h[2] = {{0, half, 0, -1, nullptr}, {half, dst.height, uint32_t(half) * ystep, -1, nullptr}};
  for (int32_t i = 0; i < half; ++i) {
    uint8_t* d[2];
    const uint8_t* s[2];
    int make = 0;
    for (Half& x : h) {
      if (x.y == x.end) continue;
      int32_t row = int32_t(x.sy >> 16);
      uint8_t* out = dst.bits + ptrdiff_t(x.y) * dst.pitch + size_t(c) * 4;
      // Growing repeats a source row: copy the row made from it before.
      if (row == x.lastRow) {
        std::memcpy(out, x.last, bytes);
      } else {
        d[make] = out, s[make] = src.bits + ptrdiff_t(row) * src.pitch, ++make;
      }
      x.y += 1, x.sy += ystep, x.lastRow = row, x.last = out;
    }
    if (make == 2) {
      NearestRows<K, true>(d[0], s[0], d[1], s[1], off, n);
    } else if (make == 1) {
      NearestRows<K, false>(d[0], s[0], nullptr, nullptr, off, n);
    }
  }
}

// (a * 256 + (b - a) * f) >> 8 in 16-bit lanes: the true value lies in 0 .. 65280, so the
// wrapping 16-bit arithmetic gives it exactly.
inline __m128i Lerp16(__m128i a, __m128i b, __m128i f) {
  __m128i t = _mm_add_epi16(_mm_slli_epi16(a, 8), _mm_mullo_epi16(_mm_sub_epi16(b, a), f));
  return _mm_srli_epi16(t, 8);
}

// Horizontal pass of the bilinear scaler for two destination pixels whose left samples are
// at a and b (each followed by its right neighbour): 8 lanes of 16 bits, a's four bytes
// first.
inline __m128i Horizontal2(const uint8_t* a, const uint8_t* b, __m128i f) {
  const __m128i zero = _mm_setzero_si128();
  __m128i pa = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero);
  __m128i pb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero);
  return Lerp16(_mm_unpacklo_epi64(pa, pb), _mm_unpackhi_epi64(pa, pb), f);
}

inline __m128i Weights2(uint32_t sxa, uint32_t sxb) {
  return _mm_unpacklo_epi64(_mm_set1_epi16(short((sxa >> 8) & 255)),
                            _mm_set1_epi16(short((sxb >> 8) & 255)));
}

// The horizontal pass of one source row for every destination column, as bytes (each
// value is 0 .. 255 after the shift).
void HorizontalRow(uint8_t* out, const uint8_t* row, int32_t width, uint32_t xstep) {
  uint32_t sx = 0;
  int32_t j = 0;
  for (; j + 4 <= width; j += 4, out += 16) {
    uint32_t s0 = sx, s1 = s0 + xstep, s2 = s1 + xstep, s3 = s2 + xstep;
    sx = s3 + xstep;
    __m128i ab = Horizontal2(row + (s0 >> 16) * 4, row + (s1 >> 16) * 4, Weights2(s0, s1));
    __m128i cd = Horizontal2(row + (s2 >> 16) * 4, row + (s3 >> 16) * 4, Weights2(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ab, cd));
  }
  for (; j < width; ++j, out += 4, sx += xstep) {
    const uint8_t* p = row + (sx >> 16) * 4;
    int32_t fx = (sx >> 8) & 255;
    for (int b = 0; b < 4; ++b) out[b] = uint8_t((p[b] * 256 + (p[b + 4] - p[b]) * fx) >> 8);
  }
}

// The vertical pass: out = (upper * 256 + (lower - upper) * fy) >> 8 for n bytes.
void VerticalRow(uint8_t* out, const uint8_t* upper, const uint8_t* lower, size_t n, int32_t fy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i f = _mm_set1_epi16(short(fy));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
    __m128i lo = Lerp16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(l, zero), f);
    __m128i hi = Lerp16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(l, zero), f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) out[i] = uint8_t((upper[i] * 256 + (lower[i] - upper[i]) * fy) >> 8);
}

// Bilinear rows straight from the source (destinations that shrink vertically or are wider
// than the row cache), in blocks of this many columns: the byte offsets and weights of the
// columns are the same for every row, so they are made once per block.
constexpr int32_t kBilinearColumns = 1024;

__attribute__((noinline)) void BilinearDirect(const Block& dst, const Block& src,
                                              uint32_t xstep, int32_t ystep) {
  alignas(16) __m128i weights[kBilinearColumns / 2];
  uint32_t off[kBilinearColumns];
  for (int32_t c = 0; c < dst.width; c += kBilinearColumns) {
    const int32_t n = dst.width - c < kBilinearColumns ? dst.width - c : kBilinearColumns;
    uint32_t sx = uint32_t(c) * xstep;
    for (int32_t j = 0; j < n; ++j, sx += xstep) off[j] = (sx >> 16) * 4;
    sx = uint32_t(c) * xstep;
    for (int32_t j = 0; j + 2 <= n; j += 2, sx += 2 * xstep) weights[j / 2] = Weights2(sx, sx + xstep);
    const uint32_t lastSx = uint32_t(c + n - 1) * xstep;  // an odd last column
    for (int32_t i = 0; i < dst.height; ++i) {
      const int32_t sy = i * ystep, fy = (sy >> 8) & 255;
      const uint8_t* r0 = src.bits + ptrdiff_t(sy >> 16) * src.pitch;
      const uint8_t* r1 = r0 + src.pitch;
      const __m128i vfy = _mm_set1_epi16(short(fy));
      uint8_t* d = dst.bits + ptrdiff_t(i) * dst.pitch + size_t(c) * 4;
      int32_t j = 0;
      for (; j + 4 <= n; j += 4, d += 16) {
        const __m128i f01 = weights[j / 2], f23 = weights[j / 2 + 1];
        __m128i up01 = Horizontal2(r0 + off[j], r0 + off[j + 1], f01);
        __m128i lo01 = Horizontal2(r1 + off[j], r1 + off[j + 1], f01);
        __m128i up23 = Horizontal2(r0 + off[j + 2], r0 + off[j + 3], f23);
        __m128i lo23 = Horizontal2(r1 + off[j + 2], r1 + off[j + 3], f23);
        __m128i v = _mm_packus_epi16(Lerp16(up01, lo01, vfy), Lerp16(up23, lo23, vfy));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      }
      for (; j + 2 <= n; j += 2, d += 8) {
        const __m128i f = weights[j / 2];
        __m128i up = Horizontal2(r0 + off[j], r0 + off[j + 1], f);
        __m128i lo = Horizontal2(r1 + off[j], r1 + off[j + 1], f);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(Lerp16(up, lo, vfy), vfy));
      }
      if (j < n) {
        const uint8_t* p = r0 + off[j];
        const uint8_t* q = r1 + off[j];
        const int32_t fx = (lastSx >> 8) & 255;
        for (int b = 0; b < 4; ++b) {
          int32_t u = (p[b] * 256 + (p[b + 4] - p[b]) * fx) >> 8;
          int32_t l = (q[b] * 256 + (q[b + 4] - q[b]) * fx) >> 8;
          d[b] = uint8_t((u * 256 + (l - u) * fy) >> 8);
        }
      }
    }
  }
}

// A destination one pixel wide samples column 0 of every row with horizontal weight 0,
// so its pixels are the vertical step alone. The vector paths' set-up (their column
// tables, 12 KiB of stack for the direct one) made a 1x1 destination 0.7-0.8 of the
// reference.
void BilinearColumn(const Block& dst, const Block& src, int32_t ystep) {
  for (int32_t i = 0; i < dst.height; ++i) {
    const int32_t sy = i * ystep, fy = (sy >> 8) & 255;
    const uint8_t* p = src.bits + ptrdiff_t(sy >> 16) * src.pitch;
    const uint8_t* q = p + src.pitch;
    uint8_t* d = dst.bits + ptrdiff_t(i) * dst.pitch;
    for (int b = 0; b < 4; ++b) d[b] = uint8_t((p[b] * 256 + (q[b] - p[b]) * fy) >> 8);
  }
}

// Destinations this narrow go pixel by pixel: a row is less than two 4-pixel steps, and
// the vector path's set-up (offset table, paired rows) cost more than it saved (3000x2000
// to 7x5 ran at 0.7-0.9 times the reference).
constexpr int32_t kFewColumns = 8;

void NearestFew(const Block& dst, const Block& src, uint32_t xstep, uint32_t ystep) {
  uint32_t sy = 0;
  for (int32_t i = 0; i < dst.height; ++i, sy += ystep) {
    const uint8_t* s = src.bits + ptrdiff_t(sy >> 16) * src.pitch;
    uint8_t* d = dst.bits + ptrdiff_t(i) * dst.pitch;
    uint32_t sx = 0;
    for (int32_t j = 0; j < dst.width; ++j, sx += xstep) {
      std::memcpy(d + size_t(j) * 4, s + size_t(sx >> 16) * 4, 4);
    }
  }
}

// Kept out of line: its offset table is 8 KiB of stack, which the 32-bit build probes page
// by page on every call, and the narrow destinations should not pay for it.
__attribute__((noinline)) void NearestWide(const Block& dst, const Block& src, uint32_t xstep,
                                           uint32_t ystep) {
  uint32_t whole = xstep >> 16;
  auto block = whole == 1   ? NearestBlock<1>
               : whole == 2 ? NearestBlock<2>
               : whole == 3 ? NearestBlock<3>
               : whole == 4 ? NearestBlock<4>
                            : NearestBlock<0>;
  alignas(16) uint32_t off[kColumns];
  uint32_t sx = 0;
  for (int32_t col = 0; col < dst.width; col += kColumns) {
    int32_t n = dst.width - col < kColumns ? dst.width - col : kColumns;
    sx = ColumnOffsets(off, n, sx, xstep);
    block(dst, src, col, n, off, ystep);
  }
}

// Destinations at least three times as tall as the source, and wider than it: each
// gathered group of four pixels is stored at once into every destination row of the run
// that samples the same source row. Copying the row made before instead reads it back, and
// with a destination that comes from memory (as a fresh frame does) such a copy ran at
// 0.7-0.8 of plain storing: raced against the copies, 460x210 to 1920x1080 ran 1.25 times
// as fast, 200x100 to 1000x1000 1.6 times; runs of two rows (1000x1000 to 2000x2000) gained
// nothing beyond the noise, and keep the paired rows.
constexpr uint32_t kRunRows = 3;

__attribute__((noinline)) void NearestRuns(const Block& dst, const Block& src, uint32_t xstep,
                                           uint32_t ystep) {
  alignas(16) uint32_t off[kColumns];
  const ptrdiff_t pitch = dst.pitch;
  uint32_t sx = 0;
  for (int32_t col = 0; col < dst.width; col += kColumns) {
    const int32_t n = dst.width - col < kColumns ? dst.width - col : kColumns;
    sx = ColumnOffsets(off, n, sx, xstep);
    uint32_t sy = 0;
    for (int32_t i = 0; i < dst.height;) {
      const int32_t row = int32_t(sy >> 16);
      int32_t k = 0;  // the destination rows that sample this source row
      while (i + k < dst.height && int32_t(sy >> 16) == row) ++k, sy += ystep;
      const uint8_t* s = src.bits + ptrdiff_t(row) * src.pitch;
      uint8_t* d = dst.bits + ptrdiff_t(i) * pitch + size_t(col) * 4;
      int32_t j = 0;
      for (; j + 4 <= n; j += 4) {
        const __m128i a = Gather4(s, off + j);
        uint8_t* p = d + size_t(j) * 4;
        for (int32_t r = 0; r < k; ++r, p += pitch) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
        }
      }
      for (; j < n; ++j) {
        uint8_t* p = d + size_t(j) * 4;
        for (int32_t r = 0; r < k; ++r, p += pitch) std::memcpy(p, s + off[j], 4);
      }
      i += k;
    }
  }
}

// The horizontal passes of two source rows kept, for destinations up to Cap pixels wide:
// out of line, and in two sizes, for the same reason as NearestWide (the large one is
// 32 KiB of stack; narrow destinations take 2 KiB, which needs no probing).
constexpr int32_t kNarrowRow = 256;

template <int32_t Cap>
__attribute__((noinline)) void BilinearKept(const Block& dst, const Block& src, uint32_t xstep,
                                            int32_t ystep) {
  const size_t rowBytes = size_t(dst.width) * 4;
  // The horizontal pass depends only on the source row: keep the passes of rows y0 and
  // y0 + 1 and reuse them while the destination rows stay between the same two rows.
  alignas(16) uint8_t passes[2][Cap * 4];
  int32_t have[2] = {-1, -1};
  for (int32_t i = 0; i < dst.height; ++i) {
    int32_t sy = i * ystep, y0 = sy >> 16;
    const uint8_t* pass[2];
    for (int k = 0; k < 2; ++k) {
      bool make;
      int slot = PassSlot(have, y0, y0 + k, &make);
      if (make) {
        HorizontalRow(passes[slot], src.bits + ptrdiff_t(y0 + k) * src.pitch, dst.width, xstep);
      }
      pass[k] = passes[slot];
    }
    VerticalRow(dst.bits + ptrdiff_t(i) * dst.pitch, pass[0], pass[1], rowBytes, (sy >> 8) & 255);
  }
}


}  // namespace

bool ZoomNearest(const Block& dst, const Block& src) {
  ZoomCase c = CheckNearest(dst, src);
  if (c != ZoomCase::Work) return c == ZoomCase::Nothing;
  uint32_t xstep = uint32_t(src.width * 65536 / dst.width + 1);
  uint32_t ystep = uint32_t(src.height * 65536 / dst.height + 1);
  if (dst.width < kFewColumns) {
    NearestFew(dst, src, xstep, ystep);
  } else if (xstep < 65536 && uint64_t(ystep) * kRunRows <= 65536) {
    NearestRuns(dst, src, xstep, ystep);
  } else {
    NearestWide(dst, src, xstep, ystep);
  }
  return true;
}

bool ZoomBilinear(const Block& dst, const Block& src) {
  ZoomCase c = CheckBilinear(dst, src);
  if (c != ZoomCase::Work) return c == ZoomCase::Nothing;
  uint32_t xstep = uint32_t((src.width - 1) * 65536 / dst.width);
  int32_t ystep = (src.height - 1) * 65536 / dst.height;
  if (dst.width == 1) {
    BilinearColumn(dst, src, ystep);
    return true;
  }
  // Passes are worth keeping only while consecutive destination rows mostly share source
  // rows, that is while the block does not shrink vertically.
  if (dst.width > kRowCache || ystep > 65536) {
    BilinearDirect(dst, src, xstep, ystep);
    return true;
  }
  if (dst.width <= kNarrowRow) {
    BilinearKept<kNarrowRow>(dst, src, xstep, ystep);
  } else {
    BilinearKept<kRowCache>(dst, src, xstep, ystep);
  }
  return true;
}

#else  // no SSE2: the references serve

bool ZoomNearest(const Block& dst, const Block& src) { return ZoomNearestReference(dst, src); }
bool ZoomBilinear(const Block& dst, const Block& src) { return ZoomBilinearReference(dst, src); }

#endif

}  // namespace gipl
