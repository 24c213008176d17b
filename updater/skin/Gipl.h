// Gipl: PNG window imaging. Conversions between PNG pictures and 32-bit bitmaps, rectangle
// copies, two scalers for blocks of 32-bit pixels (blue, green, red, alpha), a nine-slice
// frame builder and window regions from a PNG's alpha plane. Exported by Velqor.exe under
// these names, undecorated, __stdcall; the picture overload of CreatePngRgn keeps its C++
// name (an export table holds one entry per name).
#pragma once
#include <cstdint>

#include <windows.h>

#include "VelqorApi.h"

class TBitmap;
class TGraphic;
class TPngImage;

// A block of 32-bit pixels owned elsewhere: row y starts at Bits + y * Pitch.
struct TPixels32Ref {
  void* Bits;
  int32_t Pitch;
  int32_t Width;
  int32_t Height;
};
static_assert(sizeof(TPixels32Ref) == 16, "four 32-bit fields");

extern "C" {
VELQOR_API void __stdcall PngToBmp32(TPngImage* png, TBitmap* bitmap);
VELQOR_API void __stdcall Png8ToBmp32(TPngImage* png, TBitmap* bitmap);
// A new PNG (colour type 6, 8 bits) owned by the caller, or null.
VELQOR_API TPngImage* __stdcall PngFromBmp32A(TBitmap* bitmap);
VELQOR_API void __stdcall GetRectData(TBitmap* bitmap, const RECT* rect, void* data);
VELQOR_API void __stdcall SetRectData(TBitmap* bitmap, const RECT* rect, const void* data);
VELQOR_API void __stdcall PicZoom3_SSE(const TPixels32Ref* dst, const TPixels32Ref* src);
VELQOR_API void __stdcall PicZoom_MMX(const TPixels32Ref* dst, const TPixels32Ref* src);
// A new PNG (colour type 6) of W x H owned by the caller; null when the sizes or bands are
// outside the frame's limits; raises on failure after freeing what it made.
VELQOR_API TPngImage* __stdcall GetWndFrameFromPng(TPngImage* png, int32_t width,
                                                   int32_t height, int32_t top,
                                                   int32_t bottom, int32_t left,
                                                   int32_t right);
VELQOR_API void __stdcall CreatePngRgn(TPngImage* png, HRGN* region);
}
VELQOR_API void __stdcall CreatePngRgn(TGraphic* picture, HRGN* region);
