// The PNG window imaging functions over the UI framework's bitmaps and PNG pictures. The
// pixel work is GiplPixels; this layer finds the pixels, checks what it is handed and makes
// the pictures and regions.
#include "Gipl.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "GiplPixels.h"
#include "GiplRegion.h"
#include "ui/Graphics.h"
#include "ui/PngImage.h"
#include "win/UniqueHandle.h"

namespace {

// A 32-bit bitmap as the pixel code sees it; lowest is null for an empty one.
gipl::BottomUp View(TBitmap* bitmap) {
  int w = bitmap->Width(), h = bitmap->Height();
  auto* lowest = h > 0 ? static_cast<uint8_t*>(bitmap->ScanLine(h - 1)) : nullptr;
  return {lowest, lowest ? w : 0, lowest ? h : 0};
}

bool Is32(TBitmap* bitmap) { return bitmap && bitmap->PixelFormat() == pf32bit; }

gipl::Block BlockOf(const TPixels32Ref& r) {
  return {static_cast<uint8_t*>(r.Bits), r.Pitch, r.Width, r.Height};
}

gipl::Rect RectOf(const RECT& r) {
  return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

}  // namespace

namespace gipl_region {

HRGN FromRuns(TPngImage* png) {
  try {
    std::vector<RECT> rects;
    int w = png->Width();
    size_t band = 0;  // first rectangle of the previous row's band
    for (int y = 0; y < png->Height(); ++y) {
      size_t start = rects.size();
      gipl::OpaqueRuns(png->AlphaScanline(y), w, [&](int32_t x1, int32_t x2) {
        rects.push_back({x1, y, x2, y + 1});
      });
      // A row with the same runs as the band right above makes that band one row taller.
      size_t n = rects.size() - start;
      bool same = n > 0 && n == start - band && rects[band].bottom == y;
      for (size_t i = 0; same && i < n; ++i) {
        same = rects[band + i].left == rects[start + i].left &&
               rects[band + i].right == rects[start + i].right;
      }
      if (same) {
        for (size_t i = 0; i < n; ++i) rects[band + i].bottom = y + 1;
        rects.resize(start);
      } else if (n > 0) {
        band = start;
      }
    }
    std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* rd = reinterpret_cast<RGNDATA*>(data.data());
    rd->rdh.dwSize = sizeof(RGNDATAHEADER);
    rd->rdh.iType = RDH_RECTANGLES;
    rd->rdh.nCount = DWORD(rects.size());
    rd->rdh.nRgnSize = DWORD(rects.size() * sizeof(RECT));
    rd->rdh.rcBound = {0, 0, png->Width(), png->Height()};
    if (!rects.empty()) std::memcpy(rd->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return ExtCreateRegion(nullptr, DWORD(data.size()), rd);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HRGN ByCombining(TPngImage* png) {
  int w = png->Width();
  HRGN region = CreateRectRgn(0, 0, w, png->Height());
  win::UniqueRegion run(region ? CreateRectRgn(0, 0, 0, 0) : nullptr);
  if (!run) return region;
  for (int y = 0; y < png->Height(); ++y) {
    const uint8_t* alpha = png->AlphaScanline(y);
    if (!alpha) continue;  // no alpha plane: the row stays whole
    gipl::TransparentRuns(alpha, w, [&](int32_t x1, int32_t x2) {
      SetRectRgn(run.get(), x1, y, x2, y + 1);
      CombineRgn(region, region, run.get(), RGN_XOR);
    });
  }
  return region;
}

}  // namespace gipl_region

extern "C" {

VELQOR_API void __stdcall PngToBmp32(TPngImage* png, TBitmap* bitmap) {
  if (!png || !bitmap) return;
  int w = png->Width(), h = png->Height();
  COLORREF k = ColorToRGB(png->TransparentColor());
  bitmap->Canvas()->Brush()->SetColor(TColor(k));
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(w, h);
  const uint8_t background[3] = {GetBValue(k), GetGValue(k), GetRValue(k)};
  // Without an alpha plane every pixel counts as opaque (alpha 255).
  for (int y = 0; y < bitmap->Height(); ++y) {
    gipl::BlendRow(png->Scanline(y), png->AlphaScanline(y), background,
                   static_cast<uint8_t*>(bitmap->ScanLine(y)), w);
  }
}

VELQOR_API void __stdcall Png8ToBmp32(TPngImage* png, TBitmap* bitmap) {
  if (!png || !bitmap || png->ColorType() != COLOR_RGBALPHA || png->BitDepth() != 8) return;
  int w = png->Width(), h = png->Height();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(w, h);
  for (int y = 0; y < bitmap->Height(); ++y) {
    gipl::JoinRow(png->Scanline(y), png->AlphaScanline(y),
                  static_cast<uint8_t*>(bitmap->ScanLine(y)), w);
  }
}

VELQOR_API TPngImage* __stdcall PngFromBmp32A(TBitmap* bitmap) {
  if (!Is32(bitmap) || bitmap->Empty()) return nullptr;
  std::unique_ptr<TPngImage> png;
  try {
    png = std::make_unique<TPngImage>();
    png->CreateBlank(COLOR_RGBALPHA, 8, bitmap->Width(), bitmap->Height());
  } catch (const Exception&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int y = 0; y < bitmap->Height(); ++y) {
    gipl::SplitRow(static_cast<const uint8_t*>(bitmap->ScanLine(y)), png->Scanline(y),
                   png->AlphaScanline(y), bitmap->Width());
  }
  return png.release();
}

VELQOR_API void __stdcall GetRectData(TBitmap* bitmap, const RECT* rect, void* data) {
  if (!Is32(bitmap) || !rect) return;
  gipl::ReadRect(View(bitmap), RectOf(*rect), data);
}

VELQOR_API void __stdcall SetRectData(TBitmap* bitmap, const RECT* rect, const void* data) {
  if (!Is32(bitmap) || !rect) return;
  gipl::WriteRect(View(bitmap), RectOf(*rect), data);
}

VELQOR_API void __stdcall PicZoom3_SSE(const TPixels32Ref* dst, const TPixels32Ref* src) {
  if (!dst || !src) return;
  gipl::ZoomNearest(BlockOf(*dst), BlockOf(*src));
}

VELQOR_API void __stdcall PicZoom_MMX(const TPixels32Ref* dst, const TPixels32Ref* src) {
  if (!dst || !src) return;
  gipl::ZoomBilinear(BlockOf(*dst), BlockOf(*src));
}

VELQOR_API TPngImage* __stdcall GetWndFrameFromPng(TPngImage* png, int32_t width, int32_t height,
                                                   int32_t top, int32_t bottom, int32_t left,
                                                   int32_t right) {
  if (!png) return nullptr;
  gipl::Slice plan[gipl::kSlices];
  if (!gipl::PlanFrame(png->Width(), png->Height(), width, height, top, bottom, left, right,
                       plan) ||
      width == 0 || height == 0) {
    return nullptr;
  }
  // Errors (out of memory, out of system resources) pass on; the owners free what was made.
  TBitmap source, frame;
  PngToBmp32(png, &source);
  frame.Canvas()->Brush()->SetColor(clBlack);  // what no slice covers stays 0, 0, 0, 0
  frame.SetPixelFormat(pf32bit);
  frame.SetSize(width, height);
  if (!gipl::BuildFrame(View(&source), View(&frame), top, bottom, left, right)) {
    throw EOutOfResources(L"Out of memory");
  }
  TPngImage* result = PngFromBmp32A(&frame);
  if (!result) throw EOutOfResources(L"Out of memory");
  return result;
}

VELQOR_API void __stdcall CreatePngRgn(TPngImage* png, HRGN* region) {
  if (!png || !region) return;
  int w = png->Width(), h = png->Height();
  if (!png->HasAlphaPlane() || w == 0 || h == 0) {
    *region = CreateRectRgn(0, 0, w, h);
    return;
  }
  // One call builds the region's bands once; the per-run way rebuilds them for each run
  // (1.1 to 6 times slower in bench/gipl).
  HRGN built = gipl_region::FromRuns(png);
  *region = built ? built : gipl_region::ByCombining(png);
}

}  // extern "C"

VELQOR_API void __stdcall CreatePngRgn(TGraphic* picture, HRGN* region) {
  if (!picture || !region) return;
  if (auto* png = dynamic_cast<TPngImage*>(picture)) return CreatePngRgn(png, region);
  try {
    TPngImage converted;
    converted.Assign(picture);
    CreatePngRgn(&converted, region);
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
  }
}
