// The shipped scalers (SSE2) against the scalar references and against memcpy of as many
// bytes as the destination holds, on the same blocks in the same run. Prints destination
// megapixels per second and the ratios. Both are checked to give the same bytes first.
// For the nearest scaler also its floor, the memory traffic no nearest scaler can avoid:
// reading one word of each 64-byte line of the source rows it samples (their sampled span)
// and filling the destination's rows with 16-byte stores; natively only.
//   bench_gipl [-n ROUNDS]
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

double Seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of rounds of each, in seconds. Each contender runs its rounds back to back (its own
// data warm, as a caller repeating it would see), and the whole race is run three times
// with the best kept, so that a burst of load on the shared machine hits one pass only.
std::vector<double> Race(int rounds, const std::vector<std::function<void()>>& fs) {
  std::vector<double> best(fs.size(), 1e9);
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t k = 0; k < fs.size(); ++k) {
      for (int i = 0; i < rounds; ++i) best[k] = std::min(best[k], Seconds(fs[k]));
    }
  }
  return best;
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
  int rounds = 20;
  if (argc == 3 && std::strcmp(argv[1], "-n") == 0) rounds = std::atoi(argv[2]);
  struct Case {
    int32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{460, 210, 1920, 1080},
                        {1920, 1080, 460, 210},
                        {1000, 1000, 2000, 2000},
                        {2000, 2000, 1000, 1000},
                        {460, 210, 115, 52}};
  std::printf("%-22s %-8s %10s %10s %10s %8s %8s %10s\n", "case", "scaler", "ship MP/s",
              "ref MP/s", "memcpy MP/s", "ship/ref", "ship/memcpy", "floor MP/s");
  int bad = 0;
  for (const Case& c : cases) {
    Buffer src(c.sw, c.sh), a(c.dw, c.dh), b(c.dw, c.dh), copy(c.dw, c.dh);
    uint32_t seed = 1;
    for (auto& v : src.bytes) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> from(copy.bytes.size(), 7);
    double mp = double(c.dw) * c.dh / 1e6;
    auto copyAll = [&] { std::memcpy(copy.bytes.data(), from.data(), from.size()); };
    for (int bilinear = 0; bilinear < 2; ++bilinear) {
      auto ship = bilinear ? gipl::ZoomBilinear : gipl::ZoomNearest;
      auto ref = bilinear ? gipl::ZoomBilinearReference : gipl::ZoomNearestReference;
      ship(a.block(), src.block());
      ref(b.block(), src.block());
      if (a.bytes != b.bytes) {
        std::printf("MISMATCH %dx%d -> %dx%d %s\n", c.sw, c.sh, c.dw, c.dh,
                    bilinear ? "bilinear" : "nearest");
        ++bad;
      }
      std::vector<std::function<void()>> fs = {[&] { ship(a.block(), src.block()); },
                                               [&] { ref(b.block(), src.block()); }, copyAll};
      // Natively only: the 32-bit build of this loop under Wine ran slower than the scaler.
      bool floor = !bilinear && kNativeFloor;
      if (floor) fs.push_back([&] { Floor(copy.block(), src.block()); });
      std::vector<double> t = Race(rounds, fs);
      double ts = t[0], tr = t[1], tcopy = t[2];
      char name[32], least[16] = "-";
      std::snprintf(name, sizeof name, "%dx%d->%dx%d", c.sw, c.sh, c.dw, c.dh);
      if (floor) std::snprintf(least, sizeof least, "%.0f", mp / t[3]);
      std::printf("%-22s %-8s %10.0f %10.0f %10.0f %8.2f %8.2f %10s\n", name,
                  bilinear ? "bilinear" : "nearest", mp / ts, mp / tr, mp / tcopy, tr / ts,
                  ts / tcopy, least);
    }
  }
  return bad ? 1 : 0;
}
