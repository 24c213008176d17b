// The shipped scalers (SSE2) against the scalar references and against memcpy of as many
// bytes as the destination holds, on the same blocks in the same run. Prints destination
// megapixels per second and the ratios. Both are checked to give the same bytes first.
//   bench_gipl [-n ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "GiplPixels.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Buffer {
  Buffer(int32_t w, int32_t h) : width(w), height(h), bytes(size_t(w) * h * 4) {}
  gipl::Block block() { return {bytes.data(), width * 4, width, height}; }
  int32_t width, height;
  std::vector<uint8_t> bytes;
};

// Best of rounds, in seconds.
double Time(int rounds, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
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
  std::printf("%-22s %-8s %10s %10s %10s %8s %8s\n", "case", "scaler", "ship MP/s", "ref MP/s",
              "memcpy MP/s", "ship/ref", "ship/memcpy");
  int bad = 0;
  for (const Case& c : cases) {
    Buffer src(c.sw, c.sh), a(c.dw, c.dh), b(c.dw, c.dh), copy(c.dw, c.dh);
    uint32_t seed = 1;
    for (auto& v : src.bytes) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> from(copy.bytes.size(), 7);
    double mp = double(c.dw) * c.dh / 1e6;
    double tcopy = Time(rounds, [&] { std::memcpy(copy.bytes.data(), from.data(), from.size()); });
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
      double ts = Time(rounds, [&] { ship(a.block(), src.block()); });
      double tr = Time(rounds, [&] { ref(b.block(), src.block()); });
      char name[32];
      std::snprintf(name, sizeof name, "%dx%d->%dx%d", c.sw, c.sh, c.dw, c.dh);
      std::printf("%-22s %-8s %10.0f %10.0f %10.0f %8.2f %8.2f\n", name,
                  bilinear ? "bilinear" : "nearest", mp / ts, mp / tr, mp / tcopy, tr / ts,
                  ts / tcopy);
    }
  }
  return bad ? 1 : 0;
}
