// The patch benchmark's own program, in both builds:
//   bench_delta make OLD NEW PATCH        (native: the differ) writes our patch
//   bench_delta apply OLD PATCH NEW ROUNDS  applies the patch ROUNDS times, compares the
//       output with NEW, and prints the output rate of the best and the median round and
//       the memory the applier took beyond its output (every allocation counted); ROUNDS 0
//       only loads the three files (the baseline of a peak memory measurement).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Delta.h"
#ifdef BENCH_DELTA_DIFFER
#include "Differ.h"
#endif

namespace {

// Every allocation counted: live bytes and their peak.
size_t g_live = 0, g_peak = 0;

}  // namespace

// The requested size is kept in a 16-byte header just before the address handed out, so delete can
// learn it without being told. The header is 16 bytes rather than sizeof(size_t) so that the
// caller's pointer keeps the 16-byte alignment of malloc. A request for 100 bytes takes 116 from
// malloc but adds only 100 to g_live.
void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  g_live += n;
  g_peak = std::max(g_peak, g_live);
  return static_cast<char*>(p) + 16;
}
// The other forms of new all end in the one above, so every block they hand out carries the header
// that delete steps back to.
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
// Null has no header and must return before the step back. The size is read before free, since the
// header goes with the block.
void operator delete(void* p) noexcept {
  if (!p) return;
  char* q = static_cast<char*>(p) - 16;
  g_live -= *reinterpret_cast<size_t*>(q);
  std::free(q);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size passed in is ignored; the header supplies it.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

// An empty file succeeds without a read and leaves the vector empty.
bool Read(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out->resize(static_cast<size_t>(n));
  bool ok = n == 0 || std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

int Apply(const char* oldPath, const char* patchPath, const char* newPath, int rounds) {
  std::vector<uint8_t> old, patch, want;
  if (!Read(oldPath, &old) || !Read(patchPath, &patch) || !Read(newPath, &want)) {
    std::fprintf(stderr, "bench_delta: cannot read the inputs\n");
    return 1;
  }
  // atoi yields 0 for text that is no number, so such a ROUNDS also only loads the files.
  if (rounds <= 0) {
    std::printf("loaded %zu + %zu + %zu bytes\n", old.size(), patch.size(), want.size());
    return 0;
  }
  std::vector<double> seconds;
  size_t extra = 0;
  for (int r = 0; r < rounds; ++r) {
    // Declared inside the loop so that each round allocates its output afresh, and no round gains
    // from storage an earlier one left.
    std::vector<uint8_t> out;
    std::string why;
    const size_t before = g_live;
    // The peak only ever rises in operator new, so it is pulled down to the present level, or the
    // loading of the files could hide this round's own peak.
    g_peak = g_live;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = velqor::ApplyPatch(old.data(), old.size(), patch.data(), patch.size(), want.size(),
                                 &out, &why);
    auto t1 = std::chrono::steady_clock::now();
    // Compared after t1, so the check costs no measured time.
    if (!ok || out != want) {
      std::fprintf(stderr, "bench_delta: the patch did not rebuild the file: %s\n", why.c_str());
      return 1;
    }
    // The output is still alive here and so is part of the peak. With 30 MB live before, a peak of
    // 45 MB and an output of 10 MB, 5 MB count as extra.
    extra = std::max(extra, g_peak - before - out.size());
    seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double mb = want.size() / 1e6;
  // Sorted ascending, the front is the fastest round; with an even count the median is the slower
  // of the middle two, index 2 of 4.
  std::printf("apply %zu bytes: best %.1f MB/s, median %.1f MB/s; memory beyond the output "
              "%.2f MiB\n",
              want.size(), mb / seconds.front(), mb / seconds[seconds.size() / 2],
              extra / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "apply" && argc == 6) return Apply(argv[2], argv[3], argv[4], std::atoi(argv[5]));
#ifdef BENCH_DELTA_DIFFER
  if (mode == "make" && argc == 5) {
    std::vector<uint8_t> old, neu, patch;
    if (!Read(argv[2], &old) || !Read(argv[3], &neu)) return 1;
    std::string why;
    publish::PatchStats stats;
    auto t0 = std::chrono::steady_clock::now();
    // Only the differ is timed; reading the inputs and writing the patch fall outside t0 and t1.
    if (!publish::MakePatch(old.data(), old.size(), neu.data(), neu.size(), &patch, &why, &stats)) {
      std::fprintf(stderr, "bench_delta: %s\n", why.c_str());
      return 1;
    }
    auto t1 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(argv[4], "wb");
    if (!f || std::fwrite(patch.data(), 1, patch.size(), f) != patch.size()) return 1;
    std::fclose(f);
    std::printf("make %zu bytes in %.2f s, %llu blocks%s\n", patch.size(),
                std::chrono::duration<double>(t1 - t0).count(),
                static_cast<unsigned long long>(stats.blocks), stats.program ? ", program" : "");
    return 0;
  }
#endif
  // Reached for an unknown mode, a wrong argument count, or make in a build without the differ.
  std::fprintf(stderr,
               "usage: bench_delta make OLD NEW PATCH | apply OLD PATCH NEW ROUNDS\n");
  return 2;
}
