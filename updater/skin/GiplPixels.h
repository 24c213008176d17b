// Pixel arithmetic of the PNG window imaging unit, free of Win32 so that it builds and is
// tested natively: premultiplying blend, rectangle walk over bottom-up 32-bit bitmaps, the
// two scalers (each as a scalar reference and as the shipped SSE2 version) and the
// nine-slice frame plan. Pixels are four bytes: blue, green, red, alpha.
#pragma once
#include <cstddef>
#include <cstdint>

namespace gipl {

// A block of 32-bit pixels owned elsewhere: row y starts at bits + y * pitch.
struct Block {
  uint8_t* bits;
  int32_t pitch;
  int32_t width;
  int32_t height;
};

// Sources of this size or more would overflow the 16.16 coordinates.
constexpr int32_t kMaxSource = 32768;

// ---- Blending -------------------------------------------------------------------------------
// One colour channel c over background k with alpha a: a = 0 keeps k, a = 255 writes c,
// otherwise (c * a + k * (255 - a) + 127) / 255.
inline uint8_t Blend(uint8_t c, uint8_t k, uint8_t a) {
  if (a == 0) return k;
  if (a == 255) return c;
  return uint8_t((c * a + k * (255 - a) + 127) / 255);
}

// One row of a PNG (colour plane bgr, width * 3 bytes; alpha plane, width bytes, or null
// for a picture without one, taken as 255 everywhere) drawn over the background colour
// (blue, green, red) into out (width * 4 bytes) with the PNG's alpha in the fourth byte.
void BlendRow(const uint8_t* bgr, const uint8_t* alpha, const uint8_t background[3], uint8_t* out,
              int32_t width);
// The same row kept as stored: colours unchanged, alpha from the plane.
void JoinRow(const uint8_t* bgr, const uint8_t* alpha, uint8_t* out, int32_t width);
// The reverse: a row of 32-bit pixels split into a colour plane row and an alpha row.
void SplitRow(const uint8_t* px, uint8_t* bgr, uint8_t* alpha, int32_t width);

// ---- Rectangle walk -----------------------------------------------------------------------
// A 32-bit bitmap of width x height stored bottom-up: lowest points at the bottom row, and
// the row above follows at + width * 4.
struct BottomUp {
  uint8_t* lowest;
  int32_t width;
  int32_t height;
};

struct Rect {
  int32_t left, top, right, bottom;
};

// Whether the rectangle is ordered (left <= right, top <= bottom) and lies inside a bitmap
// of that size.
bool RectInside(int32_t width, int32_t height, const Rect& r);

// Copies the rectangle to data, (right - left) * (bottom - top) pixels, its bottom row
// first, each row left to right; WriteRect is the same walk from data to the bitmap. Both
// do nothing (and answer false) for a rectangle not inside the bitmap or null pointers.
bool ReadRect(const BottomUp& bmp, const Rect& r, void* data);
bool WriteRect(const BottomUp& bmp, const Rect& r, const void* data);

// ---- Scalers ---------------------------------------------------------------------------------
// Both refuse (answer false, write nothing) null pointers, negative sizes, a row pitch
// smaller than a row, sources of kMaxSource or more, and for the nearest-neighbour one any
// size whose last sample would fall outside the source. Empty blocks (and for the bilinear
// one sources narrower or lower than 2) are no work: true, nothing written.
//
// What a scaler call amounts to after its checks.
enum class ZoomCase { Refused, Nothing, Work };
ZoomCase CheckNearest(const Block& dst, const Block& src);
ZoomCase CheckBilinear(const Block& dst, const Block& src);

// Nearest neighbour, 16.16 steps of src * 65536 / dst + 1. NearestFits: whether the last
// of dstSize samples stays inside srcSize pixels (both positive, srcSize < kMaxSource).
bool NearestFits(int32_t dstSize, int32_t srcSize);
bool ZoomNearestReference(const Block& dst, const Block& src);
bool ZoomNearest(const Block& dst, const Block& src);  // SSE2 where available
// Bilinear with 8-bit weights, steps of (src - 1) * 65536 / dst.
bool ZoomBilinearReference(const Block& dst, const Block& src);
bool ZoomBilinear(const Block& dst, const Block& src);  // SSE2 where available

// Two kept horizontal passes of the bilinear scaler, have[k] the source row slot k holds
// (-1: none). The slot for row y of the pair y0, y0 + 1: the one holding y, or else the
// one holding neither row of the pair, which is then given to y (*make: its pass must be
// made now).
inline int PassSlot(int32_t have[2], int32_t y0, int32_t y, bool* make) {
  *make = false;
  if (have[0] == y) return 0;
  if (have[1] == y) return 1;
  int slot = (have[0] == y0 || have[0] == y0 + 1) ? 1 : 0;
  have[slot] = y;
  *make = true;
  return slot;
}

// ---- Nine-slice frame -------------------------------------------------------------------
// One copy of the frame: the source rectangle goes to the destination rectangle, scaled by
// nearest neighbour when the sizes differ.
struct Slice {
  Rect from;
  Rect to;
  bool scaled;
};

// The nine copies in the order they are made: four corners unscaled, then top band,
// bottom band, left band, right band and centre. False (plan untouched) when the frame
// cannot be built: sizes or bands negative, W < L + R, H < T + B, sw < L + R, sh < T + B,
// sizes of kMaxSource or more, or a band or the centre that would sample outside its
// source.
constexpr int kSlices = 9;
bool PlanFrame(int32_t sw, int32_t sh, int32_t W, int32_t H, int32_t T, int32_t B, int32_t L,
               int32_t R, Slice plan[kSlices]);

// Builds the frame from src (sw x sh) into dst (W x H), both bottom-up, by the plan: every
// slice travels through rectangle buffers, so each scaled block's row 0 is the slice's
// bottom row. False when the plan refuses (dst untouched) or a scratch buffer cannot be
// had (dst partly written).
bool BuildFrame(const BottomUp& src, const BottomUp& dst, int32_t T, int32_t B, int32_t L,
                int32_t R);

// ---- Region runs --------------------------------------------------------------------------
// Calls out(x1, x2) for each maximal run [x1, x2) of pixels with non-zero alpha in a row.
template <typename Out>
void OpaqueRuns(const uint8_t* alpha, int32_t width, Out out) {
  int32_t x = 0;
  while (x < width) {
    while (x < width && alpha[x] == 0) ++x;
    if (x == width) break;
    int32_t x1 = x;
    while (x < width && alpha[x] != 0) ++x;
    out(x1, x);
  }
}
// The same for the runs of alpha 0 (the pixels outside a window region).
template <typename Out>
void TransparentRuns(const uint8_t* alpha, int32_t width, Out out) {
  int32_t x = 0;
  while (x < width) {
    while (x < width && alpha[x] != 0) ++x;
    if (x == width) break;
    int32_t x1 = x;
    while (x < width && alpha[x] == 0) ++x;
    out(x1, x);
  }
}

}  // namespace gipl
