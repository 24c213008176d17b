// Time to build a window region from a PNG's alpha plane, under Wine: CreatePngRgn (the
// runs of non-zero alpha as one rectangle list) against the per-run exclusive-or, on
// window-sized pictures with rounded outlines. Checks that both give the same region.
//   bench_gipl_region [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Gipl.h"
#include "GiplRegion.h"
#include "ui/PngImage.h"

namespace {

using Clock = std::chrono::steady_clock;

// A w x h picture whose corners are rounded with radius r and a feathered edge; with
// stripes, also holes in every eighth column (many runs per row).
std::unique_ptr<TPngImage> Rounded(int w, int h, int r, bool stripes) {
  auto png = std::make_unique<TPngImage>();
  png->CreateBlank(COLOR_RGBALPHA, 8, w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* a = png->AlphaScanline(y);
    for (int x = 0; x < w; ++x) {
      int dx = x < r ? r - x : x >= w - r ? x - (w - r - 1) : 0;
      int dy = y < r ? r - y : y >= h - r ? y - (h - r - 1) : 0;
      int d2 = dx * dx + dy * dy;
      a[x] = d2 > r * r ? 0 : d2 > (r - 2) * (r - 2) ? 96 : 255;
      if (stripes && x % 8 == 3 && y % 4 != 0) a[x] = 0;
    }
  }
  return png;
}

template <typename F>
double BestMs(int rounds, F f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    HRGN rgn = f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    DeleteObject(rgn);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  struct Case {
    int w, h, r;
    bool stripes;
  } cases[] = {{400, 170, 8, false}, {460, 210, 12, false}, {1920, 1080, 40, false},
               {460, 210, 12, true}};
  std::printf("%-18s %12s %14s %8s\n", "picture", "one call ms", "per run ms", "ratio");
  int bad = 0;
  for (const Case& c : cases) {
    auto png = Rounded(c.w, c.h, c.r, c.stripes);
    HRGN a = nullptr;
    CreatePngRgn(png.get(), &a);
    HRGN b = gipl_region::ByCombining(png.get());
    if (!a || !b || !EqualRgn(a, b)) ++bad, std::printf("regions differ\n");
    DeleteObject(a);
    DeleteObject(b);
    double one = BestMs(rounds, [&] {
      HRGN r = nullptr;
      CreatePngRgn(png.get(), &r);
      return r;
    });
    double per = BestMs(rounds, [&] { return gipl_region::ByCombining(png.get()); });
    char name[32];
    std::snprintf(name, sizeof name, "%dx%d%s", c.w, c.h, c.stripes ? " holes" : "");
    std::printf("%-18s %12.3f %14.3f %8.1f\n", name, one, per, per / one);
  }
  return bad;
}
