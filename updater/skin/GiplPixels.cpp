// Portable pixel code of the PNG window imaging unit. The scalar scalers here are the
// reference: the algorithm read literally, one byte or pixel at a time. The shipped ones
// (GiplZoom.cpp) must produce the same bytes.
#include "GiplPixels.h"

#include <cstring>

#include "Commclass.h"

namespace gipl {

void BlendRow(const uint8_t* bgr, const uint8_t* alpha, const uint8_t background[3], uint8_t* out,
              int32_t width) {
  for (int32_t x = 0; x < width; ++x, bgr += 3, out += 4) {
    uint8_t a = alpha ? alpha[x] : 255;
    // Traced through Blend: colour 200 over background 100 at alpha 128 gives (25600 + 12700 +
    // 127) / 255 = 150; adding 127 makes the division round to nearest.
    out[0] = Blend(bgr[0], background[0], a);
    out[1] = Blend(bgr[1], background[1], a);
    out[2] = Blend(bgr[2], background[2], a);
    out[3] = a;
  }
}

// Unlike BlendRow, this reads alpha without a null test, so the picture must have an alpha plane.
void JoinRow(const uint8_t* bgr, const uint8_t* alpha, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x, bgr += 3, out += 4) {
    out[0] = bgr[0];
    out[1] = bgr[1];
    out[2] = bgr[2];
    out[3] = alpha[x];
  }
}

void SplitRow(const uint8_t* px, uint8_t* bgr, uint8_t* alpha, int32_t width) {
  for (int32_t x = 0; x < width; ++x, px += 4, bgr += 3) {
    bgr[0] = px[0];
    bgr[1] = px[1];
    bgr[2] = px[2];
    alpha[x] = px[3];
  }
}

// ---- Rectangle walk -----------------------------------------------------------------------
bool RectInside(int32_t width, int32_t height, const Rect& r) {
  // Bounding right and bottom is enough, since the ordering tests keep left and top at or below
  // them. Edges are exclusive, so an empty rectangle on the border passes.
  return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= width &&
         r.bottom <= height;
}

namespace {

// Address of the rectangle's bottom-left pixel, or null when there is nothing to walk.
uint8_t* RectStart(const BottomUp& bmp, const Rect& r, const void* data, bool* ok) {
  *ok = bmp.width >= 0 && bmp.height >= 0 && RectInside(bmp.width, bmp.height, r);
  // An empty rectangle inside the bitmap returns null with ok still true, ahead of the pointer
  // test, so null data is accepted when there is nothing to copy.
  if (!*ok || r.right == r.left || r.bottom == r.top) return nullptr;
  if (!bmp.lowest || !data) {
    *ok = false;
    return nullptr;
  }
  // bottom is exclusive, so the first row wanted lies height - bottom rows above lowest. In a
  // bitmap 8 wide and 10 high, left 2 and bottom 4 give (6 * 8 + 2) * 4 = 200 bytes.
  return bmp.lowest + (size_t(bmp.height - r.bottom) * size_t(bmp.width) + size_t(r.left)) * 4;
}

}  // namespace

bool ReadRect(const BottomUp& bmp, const Rect& r, void* data) {
  bool ok;
  const uint8_t* p = RectStart(bmp, r, data, &ok);
  if (!p) return ok;
  size_t rowBytes = size_t(r.right - r.left) * 4, pitch = size_t(bmp.width) * 4;
  auto* out = static_cast<uint8_t*>(data);
  for (int32_t y = r.top; y < r.bottom; ++y, out += rowBytes, p += pitch) {
    std::memcpy(out, p, rowBytes);
  }
  return true;
}

bool WriteRect(const BottomUp& bmp, const Rect& r, const void* data) {
  bool ok;
  uint8_t* p = RectStart(bmp, r, data, &ok);
  if (!p) return ok;
  size_t rowBytes = size_t(r.right - r.left) * 4, pitch = size_t(bmp.width) * 4;
  auto* in = static_cast<const uint8_t*>(data);
  for (int32_t y = r.top; y < r.bottom; ++y, in += rowBytes, p += pitch) {
    std::memcpy(p, in, rowBytes);
  }
  return true;
}

// ---- Scalers ---------------------------------------------------------------------------------
namespace {

bool Usable(const Block& b) {
  if (b.width < 0 || b.height < 0) return false;
  if (b.width == 0 || b.height == 0) return true;
  // Widened before the sign change, because negating the smallest int32_t would overflow. A
  // negative pitch is allowed; only its size has to cover a row.
  int64_t pitch = b.pitch < 0 ? -int64_t(b.pitch) : int64_t(b.pitch);
  return b.bits && pitch >= int64_t(b.width) * 4;
}

}  // namespace

bool NearestFits(int32_t dstSize, int32_t srcSize) {
  if (dstSize <= 0 || srcSize <= 0 || srcSize >= kMaxSource) return false;
  // The product stays below 2^31 because srcSize is under 32768. The + 1 makes up for the
  // truncated division: 2 pixels to 6 gives 21846, so sample 3 reaches 65538 and picks pixel 1,
  // where 21845 would stop at 65535 in pixel 0.
  int32_t step = srcSize * 65536 / dstSize + 1;
  // The added 1 builds up over many samples: 1 pixel to 70000 gives step 1, and the last sample,
  // 69999, is past 65536, so the size is refused.
  return int64_t(dstSize - 1) * step < int64_t(srcSize) * 65536;
}

ZoomCase CheckNearest(const Block& dst, const Block& src) {
  if (!Usable(dst) || !Usable(src)) return ZoomCase::Refused;
  // Must precede NearestFits, which answers false for a size of 0 and would turn an empty block
  // into a refusal.
  if (dst.width == 0 || dst.height == 0 || src.width == 0 || src.height == 0) {
    return ZoomCase::Nothing;
  }
  if (!NearestFits(dst.width, src.width) || !NearestFits(dst.height, src.height)) {
    return ZoomCase::Refused;
  }
  return ZoomCase::Work;
}

ZoomCase CheckBilinear(const Block& dst, const Block& src) {
  if (!Usable(dst) || !Usable(src)) return ZoomCase::Refused;
  // Each sample also reads the pixel to the right and the row below, so a source needs at least
  // two of both.
  if (dst.width == 0 || dst.height == 0 || src.width < 2 || src.height < 2) {
    return ZoomCase::Nothing;
  }
  if (src.width >= kMaxSource || src.height >= kMaxSource) return ZoomCase::Refused;
  return ZoomCase::Work;
}

bool ZoomNearestReference(const Block& dst, const Block& src) {
  ZoomCase c = CheckNearest(dst, src);
  if (c != ZoomCase::Work) return c == ZoomCase::Nothing;
  int32_t xstep = src.width * 65536 / dst.width + 1;
  int32_t ystep = src.height * 65536 / dst.height + 1;
  // Unsigned: the step after the last sample may pass 2^31.
  uint32_t sy = 0;
  for (int32_t i = 0; i < dst.height; ++i, sy += uint32_t(ystep)) {
    const uint8_t* srow = src.bits + ptrdiff_t(sy >> 16) * src.pitch;
    uint8_t* drow = dst.bits + ptrdiff_t(i) * dst.pitch;
    uint32_t sx = 0;
    for (int32_t j = 0; j < dst.width; ++j, sx += uint32_t(xstep)) {
      std::memcpy(drow + size_t(j) * 4, srow + size_t(sx >> 16) * 4, 4);
    }
  }
  return true;
}

bool ZoomBilinearReference(const Block& dst, const Block& src) {
  ZoomCase c = CheckBilinear(dst, src);
  if (c != ZoomCase::Work) return c == ZoomCase::Nothing;
  // Rounding down with width - 1 keeps the right neighbour inside without a fit test: 4 pixels to
  // 6 gives 32768, and the last sample, 163840, has x0 = 2 and fx = 128, reading pixels 2 and 3.
  int32_t xstep = (src.width - 1) * 65536 / dst.width;
  int32_t ystep = (src.height - 1) * 65536 / dst.height;
  for (int32_t i = 0; i < dst.height; ++i) {
    int32_t sy = i * ystep, y0 = sy >> 16, fy = (sy >> 8) & 255;
    const uint8_t* r0 = src.bits + ptrdiff_t(y0) * src.pitch;
    const uint8_t* r1 = r0 + src.pitch;
    uint8_t* drow = dst.bits + ptrdiff_t(i) * dst.pitch;
    for (int32_t j = 0; j < dst.width; ++j) {
      int32_t sx = j * xstep, x0 = sx >> 16, fx = (sx >> 8) & 255;
      for (int b = 0; b < 4; ++b) {
        int32_t p00 = r0[x0 * 4 + b], p10 = r0[(x0 + 1) * 4 + b];
        int32_t p01 = r1[x0 * 4 + b], p11 = r1[(x0 + 1) * 4 + b];
        // Both passes drop the fraction, and a matching scaler must truncate at the same points.
        // 10 and 20 at fx 128 give (2560 + 1280) >> 8 = 15.
        int32_t upper = (p00 * 256 + (p10 - p00) * fx) >> 8;
        int32_t lower = (p01 * 256 + (p11 - p01) * fx) >> 8;
        drow[j * 4 + b] = uint8_t((upper * 256 + (lower - upper) * fy) >> 8);
      }
    }
  }
  return true;
}

// ---- Nine-slice frame -------------------------------------------------------------------
bool PlanFrame(int32_t sw, int32_t sh, int32_t W, int32_t H, int32_t T, int32_t B, int32_t L,
               int32_t R, Slice plan[kSlices]) {
  if (sw < 0 || sh < 0 || W < 0 || H < 0 || T < 0 || B < 0 || L < 0 || R < 0) return false;
  if (sw >= kMaxSource || sh >= kMaxSource) return false;
  if (int64_t(L) + R > W || int64_t(T) + B > H || int64_t(L) + R > sw || int64_t(T) + B > sh) {
    return false;
  }
  // Corners keep their size while the bands between them stretch along one axis: with sw 10, W 30
  // and L and R 3, the top band takes columns 3 to 7 and fills 3 to 27.
  const Slice p[kSlices] = {
      {{0, 0, L, T}, {0, 0, L, T}, false},
      {{sw - R, 0, sw, T}, {W - R, 0, W, T}, false},
      {{0, sh - B, L, sh}, {0, H - B, L, H}, false},
      {{sw - R, sh - B, sw, sh}, {W - R, H - B, W, H}, false},
      {{L, 0, sw - R, T}, {L, 0, W - R, T}, true},
      {{L, sh - B, sw - R, sh}, {L, H - B, W - R, H}, true},
      {{0, T, L, sh - B}, {0, T, L, H - B}, true},
      {{sw - R, T, sw, sh - B}, {W - R, T, W, H - B}, true},
      {{L, T, sw - R, sh - B}, {L, T, W - R, H - B}, true},
  };
  for (const Slice& s : p) {
    int32_t fw = s.from.right - s.from.left, fh = s.from.bottom - s.from.top;
    int32_t tw = s.to.right - s.to.left, th = s.to.bottom - s.to.top;
    bool empty = fw == 0 || fh == 0 || tw == 0 || th == 0;
    // Empty slices are exempt because NearestFits refuses 0; BuildFrame skips them too.
    if (s.scaled && !empty && (!NearestFits(tw, fw) || !NearestFits(th, fh))) return false;
  }
  std::memcpy(plan, p, sizeof p);
  return true;
}

bool BuildFrame(const BottomUp& src, const BottomUp& dst, int32_t T, int32_t B, int32_t L,
                int32_t R) {
  Slice plan[kSlices];
  if (!PlanFrame(src.width, src.height, dst.width, dst.height, T, B, L, R, plan)) return false;
  if ((!src.lowest && src.width && src.height) || (!dst.lowest && dst.width && dst.height)) {
    return false;
  }
  TAutoMem from(0), to(0);
  for (const Slice& s : plan) {
    int32_t fw = s.from.right - s.from.left, fh = s.from.bottom - s.from.top;
    int32_t tw = s.to.right - s.to.left, th = s.to.bottom - s.to.top;
    // An empty source slice leaves its part of the frame as it is: the scaler would write
    // nothing, and a reused scratch buffer still holds the previous slice.
    if (fw == 0 || fh == 0 || tw == 0 || th == 0) continue;
    int64_t fromBytes = int64_t(fw) * fh * 4, toBytes = int64_t(tw) * th * 4;
    if (fromBytes > INT32_MAX || toBytes > INT32_MAX) return false;
    // An unchanged size keeps the buffer with the previous slice's pixels; ReadRect then
    // overwrites all of it.
    from.ReSize(int32_t(fromBytes));
    if (!from.GetPtr()) return false;
    ReadRect(src, s.from, from.GetPtr());
    if (!s.scaled) {
      WriteRect(dst, s.to, from.GetPtr());
      continue;
    }
    to.ReSize(int32_t(toBytes));
    if (!to.GetPtr()) return false;
    Block in{static_cast<uint8_t*>(from.GetPtr()), fw * 4, fw, fh};
    Block out{static_cast<uint8_t*>(to.GetPtr()), tw * 4, tw, th};
    // PlanFrame has already passed these same sizes through NearestFits, so the fit test cannot
    // refuse them here.
    ZoomNearest(out, in);
    WriteRect(dst, s.to, to.GetPtr());
  }
  return true;
}

}  // namespace gipl
