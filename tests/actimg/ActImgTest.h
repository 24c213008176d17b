// Frame strips and accessors shared by the animated image tests.
#pragma once
#include <windows.h>

#include <memory>

#include "ActImg.h"
#include "ui/Forms.h"
#include "ui/PngImage.h"

namespace actimgtest {

// Frame k of every test strip is painted in this colour.
inline COLORREF FrameColor(int k) { return RGB(20 + 25 * k, 200 - 20 * k, 60 + 10 * k); }

// A strip of `frames` frames, each width / frames wide. With a transparent left half each
// frame's left half has alpha 0 (what lies behind shows), the rest is opaque.
inline std::unique_ptr<TPicture> StripPicture(int width, int height, int frames,
                                              bool transparentLeftHalf = false) {
  TPngImage png;
  png.CreateBlank(COLOR_RGBALPHA, 8, width, height);
  int frameWidth = width / frames;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      COLORREF c = FrameColor(x / frameWidth);
      uint8_t* p = png.Scanline(y) + 3 * x;
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
      png.AlphaScanline(y)[x] = transparentLeftHalf && x % frameWidth < frameWidth / 2 ? 0 : 255;
    }
  }
  auto picture = std::make_unique<TPicture>();
  picture->Assign(&png);
  return picture;
}

// The two images the control is made of: the snapshot behind, the strip in front.
inline TImage* BackImage(TActiveImage* img) { return dynamic_cast<TImage*>(img->Controls(0)); }
inline TImage* StripImage(TActiveImage* img) {
  return dynamic_cast<TImage*>(img->Controls(img->ControlCount() - 1));
}

inline COLORREF BitmapPixel(TBitmap* bmp, int x, int y) {
  auto* row = static_cast<const uint8_t*>(bmp->ScanLine(y));
  int step = bmp->PixelFormat() == pf32bit ? 4 : 3;
  const uint8_t* p = row + step * x;
  return RGB(p[2], p[1], p[0]);
}

// A parent whose every pixel tells where it is: red from x, green from y, blue from the
// phase, so that a snapshot taken from the wrong place or at the wrong time shows.
inline COLORREF PatternColor(int x, int y, int phase) {
  return RGB((x * 3 + phase * 101) & 255, (y * 5) & 255, phase ? 200 : 40);
}

inline std::unique_ptr<TBitmap> PatternBitmap(int width, int height, int phase) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(bmp->ScanLine(y));
    for (int x = 0; x < width; ++x) {
      COLORREF c = PatternColor(x, y, phase);
      row[3 * x] = GetBValue(c);
      row[3 * x + 1] = GetGValue(c);
      row[3 * x + 2] = GetRValue(c);
    }
  }
  return bmp;
}

// A borderless 200 x 120 form painting the pattern of its phase, which counts the paint
// messages that ask it to paint onto a memory surface (a bitmap's) rather than its window.
class TPatternForm : public TForm {
 public:
  using TForm::TForm;
  int phase = 0;
  int erases = 0, paints = 0;
  std::unique_ptr<TBitmap> pattern[2] = {PatternBitmap(200, 120, 0), PatternBitmap(200, 120, 1)};
  void Setup(int left, int top) {
    SetBorderStyle(bsNone);
    SetBounds(left, top, 200, 120);
    OnPaint = [this](TObject*) { Canvas()->Draw(0, 0, pattern[phase].get()); };
  }
  void WndProc(TMessage& m) override {
    bool ontoBitmap = m.WParam && GetObjectType(reinterpret_cast<HDC>(m.WParam)) == OBJ_MEMDC;
    if (m.Msg == WM_ERASEBKGND && ontoBitmap) ++erases;
    if (m.Msg == WM_PAINT && ontoBitmap) ++paints;
    TForm::WndProc(m);
  }
};

}  // namespace actimgtest
