// Several versions of the shipped nearest scaler (GiplZoom.cpp of several revisions, each
// built into its own namespace by steps.sh) raced in one process on the same blocks, so
// that what each change gained is measured under the same load. Each version is checked to
// give the reference's bytes first. Prints destination megapixels per second of the
// reference and of each version, best of kPasses passes of kRounds calls each.
//   bench_steps NAME... (as many names as steps.sh built versions)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "GiplPixels.h"
#include "steps_versions.h"  // kVersions[]: the versions' ZoomNearest, made by steps.sh

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPasses = 7, kRounds = 10;

template <typename F>
double Best(F f) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = int(sizeof kVersions / sizeof kVersions[0]);
  if (argc != n + 1) {
    std::fprintf(stderr, "bench_steps: %d version names wanted\n", n);
    return 2;
  }
  struct Case {
    int32_t sw, sh, dw, dh;
  };
  // The bench's shrinking cases, one that keeps every source row (vertical step 1) and one
  // whose source is read whole from memory.
  const Case cases[] = {{1920, 1080, 460, 210}, {2000, 2000, 1000, 1000}, {460, 210, 115, 52},
                        {1170, 1000, 1000, 1000}, {4000, 1000, 1000, 1000}};
  std::printf("%-22s %12s", "case", "reference");
  for (int v = 0; v < n; ++v) std::printf(" %12s", argv[v + 1]);
  std::printf("\n");
  int bad = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> src(size_t(c.sw) * c.sh * 4), want(size_t(c.dw) * c.dh * 4), got(want);
    uint32_t seed = 1;
    for (auto& b : src) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    gipl::Block s{src.data(), c.sw * 4, c.sw, c.sh};
    gipl::Block w{want.data(), c.dw * 4, c.dw, c.dh}, g{got.data(), c.dw * 4, c.dw, c.dh};
    gipl::ZoomNearestReference(w, s);
    std::vector<double> best(n, 1e9);
    double ref = 1e9;
    for (int v = 0; v < n; ++v) {
      std::fill(got.begin(), got.end(), 0);
      kVersions[v](g, s);
      if (got != want) std::printf("MISMATCH %s\n", argv[v + 1]), ++bad;
    }
    for (int pass = 0; pass < kPasses; ++pass) {
      ref = std::min(ref, Best([&] { gipl::ZoomNearestReference(g, s); }));
      for (int v = 0; v < n; ++v) best[v] = std::min(best[v], Best([&] { kVersions[v](g, s); }));
    }
    double mp = double(c.dw) * c.dh / 1e6;
    char name[32];
    std::snprintf(name, sizeof name, "%dx%d->%dx%d", c.sw, c.sh, c.dw, c.dh);
    std::printf("%-22s %12.0f", name, mp / ref);
    for (int v = 0; v < n; ++v) std::printf(" %12.0f", mp / best[v]);
    std::printf("\n");
  }
  return bad ? 1 : 0;
}
