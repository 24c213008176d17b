// Pictures and offscreen surfaces for the Windows tests of the UI layer.
#pragma once
#include <windows.h>

#include <memory>

#include "ui/Controls.h"
#include "ui/Picture.h"
#include "ui/PngImage.h"

namespace uitest {

// A w x h PNG of one colour; with alpha >= 0 of colour type 6 with that alpha, else RGB.
inline std::unique_ptr<TPngImage> SolidPng(int w, int h, COLORREF c, int alpha = -1) {
  auto png = std::make_unique<TPngImage>();
  png->CreateBlank(alpha >= 0 ? COLOR_RGBALPHA : COLOR_RGB, 8, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = png->Scanline(y) + 3 * x;
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
      if (alpha >= 0) png->AlphaScanline(y)[x] = uint8_t(alpha);
    }
  }
  return png;
}

inline std::unique_ptr<TPicture> SolidPicture(int w, int h, COLORREF c, int alpha = -1) {
  auto picture = std::make_unique<TPicture>();
  picture->Assign(SolidPng(w, h, c, alpha).get());
  return picture;
}

// A 32-bit offscreen bitmap filled with one colour, to paint controls on and read back.
struct Surface {
  TBitmap bmp;
  Surface(int w, int h, TColor fill = clBlack) {
    bmp.SetPixelFormat(pf32bit);
    bmp.Canvas()->Brush()->SetColor(fill);
    bmp.SetSize(w, h);
  }
  COLORREF At(int x, int y) {
    auto* p = static_cast<const uint8_t*>(bmp.ScanLine(y)) + 4 * x;
    return RGB(p[2], p[1], p[0]);
  }
  void Paint(TControl* c, int x = 0, int y = 0) { c->PaintTo(bmp.Canvas()->Handle(), x, y); }
};

}  // namespace uitest
