// The shipped scalers (SSE2) against two scalar peers and against memcpy of as many bytes
// as the destination holds, on the same blocks in the same run:
// - the reference, the algorithm read literally (GiplPixels.cpp);
// - a careful scalar version, what a careful programmer writes without vector units: the
//   columns' byte offsets (and bilinear weights) computed once per call, a destination row
//   that repeats the one before copied from it, and the bilinear horizontal pass of a
//   source row made once and kept while the rows above and below it are in use.
// All three are checked to give the same bytes first. Each round times one batch of calls
// of every contender (enough calls that the reference's batch takes about 2 ms, so tiny
// destinations are timed too), the order rotating from round to round; each round gives
// its ratios, and the medians over the rounds are printed with the lowest.
// For the nearest scaler also its floor, the memory traffic no nearest scaler can avoid:
// reading one word of each 64-byte line of the source rows it samples (their sampled span)
// and filling the destination's rows with 16-byte stores; natively only.
//   bench_gipl [-n ROUNDS]   (default 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "GiplPixels.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Buffer {
  Buffer(int32_t w, int32_t h) : width(w), height(h), bytes(size_t(w) * h * 4) {}
  gipl::Block block() { return {bytes.data(), width * 4, width, height}; }
  int32_t width, height;
  std::vector<uint8_t> bytes;
};

double Seconds(const std::function<void()>& f, int reps) {
  auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
}

// Seconds per call of each contender in every round: one batch of reps calls each, the
// order rotating, so that a burst of load on the shared machine meets all of them alike.
std::vector<std::vector<double>> Race(int rounds, int reps,
                                      const std::vector<std::function<void()>>& fs) {
  std::vector<std::vector<double>> t(fs.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t j = 0; j < fs.size(); ++j) {
      size_t k = (r + j) % fs.size();
      t[k].push_back(Seconds(fs[k], reps));
    }
  }
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Round by round a[r] / b[r]: the median and the lowest.
std::pair<double, double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> q;
  for (size_t r = 0; r < a.size(); ++r) q.push_back(a[r] / b[r]);
  return {Median(q), *std::min_element(q.begin(), q.end())};
}

// ---- The careful scalar peers ------------------------------------------------------------
// Scratch kept from call to call, as a caller repeating the scaler would keep it.
std::vector<uint32_t> gOffsets;
std::vector<int32_t> gWeights;
std::vector<uint8_t> gPasses[2];

bool CarefulNearest(const gipl::Block& dst, const gipl::Block& src) {
  gipl::ZoomCase c = gipl::CheckNearest(dst, src);
  if (c != gipl::ZoomCase::Work) return c == gipl::ZoomCase::Nothing;
  uint32_t xstep = uint32_t(src.width * 65536 / dst.width + 1);
  uint32_t ystep = uint32_t(src.height * 65536 / dst.height + 1);
  gOffsets.resize(size_t(dst.width));
  uint32_t* off = gOffsets.data();
  uint32_t sx = 0;
  for (int32_t j = 0; j < dst.width; ++j, sx += xstep) off[j] = (sx >> 16) * 4;
  const size_t rowBytes = size_t(dst.width) * 4;
  uint32_t sy = 0;
  int32_t lastRow = -1;
  for (int32_t i = 0; i < dst.height; ++i, sy += ystep) {
    int32_t row = int32_t(sy >> 16);
    uint8_t* d = dst.bits + ptrdiff_t(i) * dst.pitch;
    if (row == lastRow) {
      std::memcpy(d, d - dst.pitch, rowBytes);
      continue;
    }
    lastRow = row;
    const uint8_t* s = src.bits + ptrdiff_t(row) * src.pitch;
    for (int32_t j = 0; j < dst.width; ++j) std::memcpy(d + size_t(j) * 4, s + off[j], 4);
  }
  return true;
}

// The horizontal pass of one source row: (p0 * 256 + (p1 - p0) * fx) >> 8 per byte.
void CarefulPass(uint8_t* out, const uint8_t* row, int32_t width) {
  const uint32_t* off = gOffsets.data();
  const int32_t* fx = gWeights.data();
  for (int32_t j = 0; j < width; ++j, out += 4) {
    const uint8_t* p = row + off[j];
    const int32_t f = fx[j];
    for (int b = 0; b < 4; ++b) out[b] = uint8_t((p[b] * 256 + (p[b + 4] - p[b]) * f) >> 8);
  }
}

bool CarefulBilinear(const gipl::Block& dst, const gipl::Block& src) {
  gipl::ZoomCase c = gipl::CheckBilinear(dst, src);
  if (c != gipl::ZoomCase::Work) return c == gipl::ZoomCase::Nothing;
  int32_t xstep = (src.width - 1) * 65536 / dst.width;
  int32_t ystep = (src.height - 1) * 65536 / dst.height;
  const size_t rowBytes = size_t(dst.width) * 4;
  gOffsets.resize(size_t(dst.width));
  gWeights.resize(size_t(dst.width));
  for (int32_t j = 0; j < dst.width; ++j) {
    int32_t sx = j * xstep;
    gOffsets[size_t(j)] = uint32_t(sx >> 16) * 4;
    gWeights[size_t(j)] = (sx >> 8) & 255;
  }
  for (auto& p : gPasses) p.resize(rowBytes);
  int32_t have[2] = {-1, -1};  // the source row whose pass each slot holds
  int32_t lastY0 = -1, lastFy = -1;
  for (int32_t i = 0; i < dst.height; ++i) {
    int32_t sy = i * ystep, y0 = sy >> 16, fy = (sy >> 8) & 255;
    uint8_t* d = dst.bits + ptrdiff_t(i) * dst.pitch;
    if (y0 == lastY0 && fy == lastFy) {
      std::memcpy(d, d - dst.pitch, rowBytes);
      continue;
    }
    lastY0 = y0, lastFy = fy;
    const uint8_t* pass[2];
    for (int k = 0; k < 2; ++k) {
      bool make;
      int slot = gipl::PassSlot(have, y0, y0 + k, &make);
      if (make) {
        CarefulPass(gPasses[slot].data(), src.bits + ptrdiff_t(y0 + k) * src.pitch, dst.width);
      }
      pass[k] = gPasses[slot].data();
    }
    const uint8_t* u = pass[0];
    const uint8_t* l = pass[1];
    for (size_t b = 0; b < rowBytes; ++b) d[b] = uint8_t((u[b] * 256 + (l[b] - u[b]) * fy) >> 8);
  }
  return true;
}

volatile uint32_t sink;

#if defined(_WIN32)
constexpr bool kNativeFloor = false;
#else
constexpr bool kNativeFloor = true;
#endif

// The destination row filled with 16-byte stores as the scaler makes them (a C library's
// memset may use other instructions).
void FillRow(uint8_t* d, uint32_t v, int32_t width) {
  int32_t j = 0;
#if defined(__SSE2__)
  __m128i x = _mm_set1_epi32(int32_t(v));
  for (; j + 4 <= width; j += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j * 4), x);
#endif
  for (; j < width; ++j) std::memcpy(d + j * 4, &v, 4);
}

// One word of every 64-byte line between the first and the last sampled pixel of each
// source row the nearest scaler samples (folded into a volatile, so that they cannot be
// left out), and every destination row filled, the reads and the writes free to overlap as
// the scaler's do.
void Floor(const gipl::Block& dst, const gipl::Block& src) {
  uint32_t xstep = uint32_t(src.width * 65536 / dst.width + 1);
  uint32_t ystep = uint32_t(src.height * 65536 / dst.height + 1);
  size_t span = size_t((dst.width - 1) * xstep >> 16) * 4 + 4;
  uint32_t acc = 0, sy = 0;
  int32_t last = -1;
  for (int32_t i = 0; i < dst.height; ++i, sy += ystep) {
    int32_t row = int32_t(sy >> 16);
    if (row != last) {
      last = row;
      const uint8_t* p = src.bits + ptrdiff_t(row) * src.pitch;
      for (size_t k = 0; k < span; k += 64) {
        uint32_t v;
        std::memcpy(&v, p + k, 4);
        acc ^= v;
      }
    }
    FillRow(dst.bits + ptrdiff_t(i) * dst.pitch, 0x5A5A5A5Au, dst.width);
  }
  sink = acc;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  if (argc == 3 && std::strcmp(argv[1], "-n") == 0) rounds = std::atoi(argv[2]);
  struct Case {
    int32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{460, 210, 1920, 1080},  {1920, 1080, 460, 210}, {1000, 1000, 2000, 2000},
                        {2000, 2000, 1000, 1000}, {460, 210, 115, 52},    {1170, 1000, 1000, 1000},
                        {4000, 1000, 1000, 1000}, {328, 156, 352, 114},   {24, 100, 24, 114},
                        {3000, 2000, 7, 5},       {3000, 2000, 1, 1}};
  std::printf("%-20s %-8s %9s %9s %9s %15s %15s %9s %9s\n", "case", "scaler", "ship MP/s",
              "careful", "ref MP/s", "ship/careful", "ship/ref", "memcpy/sh", "floor MP/s");
  std::printf("%-20s %-8s %9s %9s %9s %15s %15s %9s %9s\n", "", "", "", "MP/s", "",
              "median (low)", "median (low)", "", "");
  int bad = 0;
  for (const Case& c : cases) {
    // Every contender writes a destination of its own: a shared one would come to the
    // second writer warm from the first, while the others meet theirs evicted.
    Buffer src(c.sw, c.sh), a(c.dw, c.dh), b(c.dw, c.dh), k(c.dw, c.dh), copy(c.dw, c.dh),
        least(c.dw, c.dh);
    uint32_t seed = 1;
    for (auto& v : src.bytes) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> from(copy.bytes.size(), 7);
    double mp = double(c.dw) * c.dh / 1e6;
    auto copyAll = [&] { std::memcpy(copy.bytes.data(), from.data(), from.size()); };
    for (int bilinear = 0; bilinear < 2; ++bilinear) {
      auto ship = bilinear ? gipl::ZoomBilinear : gipl::ZoomNearest;
      auto ref = bilinear ? gipl::ZoomBilinearReference : gipl::ZoomNearestReference;
      auto careful = bilinear ? CarefulBilinear : CarefulNearest;
      ship(a.block(), src.block());
      ref(b.block(), src.block());
      careful(k.block(), src.block());
      if (a.bytes != b.bytes || k.bytes != b.bytes) {
        std::printf("MISMATCH %dx%d -> %dx%d %s (%s)\n", c.sw, c.sh, c.dw, c.dh,
                    bilinear ? "bilinear" : "nearest", a.bytes != b.bytes ? "shipped" : "careful");
        ++bad;
      }
      std::vector<std::function<void()>> fs = {[&] { ship(a.block(), src.block()); },
                                               [&] { careful(k.block(), src.block()); },
                                               [&] { ref(b.block(), src.block()); }, copyAll};
      // Natively only: the 32-bit build of this loop under Wine ran slower than the scaler.
      bool floor = !bilinear && kNativeFloor;
      if (floor) fs.push_back([&] { Floor(least.block(), src.block()); });
      // Enough calls a batch that the reference's takes about 2 ms.
      double one = Seconds(fs[2], 1);
      int reps = int(std::min(100000.0, std::max(1.0, 0.002 / std::max(one, 1e-9))));
      std::vector<std::vector<double>> t = Race(rounds, reps, fs);
      auto vsCareful = Ratios(t[1], t[0]), vsRef = Ratios(t[2], t[0]);
      char name[32], floorRate[16] = "-", r1[24], r2[24];
      std::snprintf(name, sizeof name, "%dx%d->%dx%d", c.sw, c.sh, c.dw, c.dh);
      if (floor) std::snprintf(floorRate, sizeof floorRate, "%.0f", mp / Median(t[4]));
      std::snprintf(r1, sizeof r1, "%.2f (%.2f)", vsCareful.first, vsCareful.second);
      std::snprintf(r2, sizeof r2, "%.2f (%.2f)", vsRef.first, vsRef.second);
      std::printf("%-20s %-8s %9.0f %9.0f %9.0f %15s %15s %9.2f %9s\n", name,
                  bilinear ? "bilinear" : "nearest", mp / Median(t[0]), mp / Median(t[1]),
                  mp / Median(t[2]), r1, r2, Ratios(t[0], t[3]).first, floorRate);
    }
  }
  return bad ? 1 : 0;
}
