// Random block sizes, pitches, band widths and rectangles for the pixel code: every buffer
// is allocated to its exact size, so a read or write outside one is a sanitizer report;
// the shipped scalers must also equal the references byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GiplPixels.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size, at = 0;
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  // 0 .. limit, most of the range from two bytes.
  int32_t Upto(int32_t limit) { return int32_t((Byte() << 8 | Byte()) % uint32_t(limit + 1)); }
};

// A block whose buffer ends right after its last pixel.
struct Exact {
  Exact(int32_t w, int32_t h, int32_t pad, uint32_t seed)
      : bytes(w > 0 && h > 0 ? size_t(w + pad) * 4 * (h - 1) + size_t(w) * 4 : 0) {
    for (auto& b : bytes) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    block = {bytes.empty() ? nullptr : bytes.data(), (w + pad) * 4, w, h};
  }
  std::vector<uint8_t> bytes;
  gipl::Block block;
};

void Scale(Input& in) {
  int32_t sw = in.Upto(320), sh = in.Upto(320), dw = in.Upto(320), dh = in.Upto(320);
  int32_t spad = in.Upto(3), dpad = in.Upto(3);
  uint32_t seed = in.Byte() << 8 | in.Byte();
  Exact src(sw, sh, spad, seed);
  for (int bilinear = 0; bilinear < 2; ++bilinear) {
    Exact a(dw, dh, dpad, seed + 1), b(dw, dh, dpad, seed + 1);
    bool ra = bilinear ? gipl::ZoomBilinearReference(a.block, src.block)
                       : gipl::ZoomNearestReference(a.block, src.block);
    bool rb = bilinear ? gipl::ZoomBilinear(b.block, src.block)
                       : gipl::ZoomNearest(b.block, src.block);
    if (ra != rb || a.bytes != b.bytes) __builtin_trap();
  }
}

void Frame(Input& in) {
  int32_t sw = in.Upto(200), sh = in.Upto(200), W = in.Upto(400), H = in.Upto(400);
  int32_t T = in.Upto(60), B = in.Upto(60), L = in.Upto(60), R = in.Upto(60);
  std::vector<uint8_t> src(size_t(sw) * sh * 4, 0x3C), dst(size_t(W) * H * 4, 0xC3);
  gipl::BottomUp s{src.empty() ? nullptr : src.data(), sw, sh};
  gipl::BottomUp d{dst.empty() ? nullptr : dst.data(), W, H};
  bool planned;
  {
    gipl::Slice plan[gipl::kSlices];
    planned = gipl::PlanFrame(sw, sh, W, H, T, B, L, R, plan);
  }
  std::vector<uint8_t> before = dst;
  bool built = gipl::BuildFrame(s, d, T, B, L, R);
  if (built != planned) __builtin_trap();
  if (!built && dst != before) __builtin_trap();
}

void Rects(Input& in) {
  int32_t w = in.Upto(40), h = in.Upto(40);
  gipl::Rect r{in.Upto(50) - 5, in.Upto(50) - 5, in.Upto(50) - 5, in.Upto(50) - 5};
  std::vector<uint8_t> bmp(size_t(w) * h * 4, 1);
  gipl::BottomUp v{bmp.empty() ? nullptr : bmp.data(), w, h};
  bool inside = gipl::RectInside(w, h, r);
  size_t n = inside ? size_t(r.right - r.left) * size_t(r.bottom - r.top) * 4 : 0;
  std::vector<uint8_t> data(n, 2);
  void* p = data.empty() ? nullptr : data.data();
  if (gipl::ReadRect(v, r, p) && !inside) __builtin_trap();
  if (gipl::WriteRect(v, r, p) && !inside) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  switch (in.Byte() % 3) {
    case 0: Scale(in); break;
    case 1: Frame(in); break;
    default: Rects(in); break;
  }
  return 0;
}
