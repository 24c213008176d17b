// Colours, fonts, brushes, pens, the canvas, the graphic base and the bitmap. The picture
// holder that knows every format is in Picture.h; PNG and JPEG pictures are in PngImage.h
// and Jpeg.h.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Classes.h"
#include "win/UniqueHandle.h"

// ---- Geometry ------------------------------------------------------------------------------
struct TPoint : POINT {
  TPoint() : POINT{0, 0} {}
  TPoint(int x, int y) : POINT{x, y} {}
};

struct TRect : RECT {
  TRect() : RECT{0, 0, 0, 0} {}
  TRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  TRect(const RECT& r) : RECT(r) {}  // NOLINT: a plain RECT converts freely
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
inline TRect Bounds(int left, int top, int width, int height) {
  return TRect(left, top, left + width, top + height);
}

// ---- Colours -------------------------------------------------------------------------------
// 0x00BBGGRR, or a system colour: clSystemColor | COLOR_xxx index.
using TColor = int32_t;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                 clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080,
                 clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0,
                 clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00,
                 clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// The RGB value of a colour (system colours looked up now).
COLORREF ColorToRGB(TColor color);

// ---- Fonts, brushes, pens ----------------------------------------------------------------------
class TGraphicsObject : public TObject {
 public:
  TNotifyEvent OnChange;

 protected:
  void Changed();
};

// The handle a font, brush or pen made last, re-made on the next request once a property
// changed. The old one is let go only then: until the canvas has put the context's own
// objects back it may still be selected.
template <typename H>
class TGdiHandleCache {
 public:
  void Invalidate() { FStale = true; }
  template <typename Make>
  H Get(Make make) {
    if (FStale) FHandle.reset();
    FStale = false;
    if (!FHandle) FHandle.reset(make());
    return FHandle.get();
  }

 private:
  win::UniqueHandle<win::TypedGdiObjectTraits<H>> FHandle;
  bool FStale = false;
};

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// A font by face name, height and character set. Height follows the system's rule: negative
// is the character height in pixels, positive the cell height. The default is "Tahoma",
// height -11, DEFAULT_CHARSET, window-text colour.
class TFont : public TGraphicsObject {
 public:
  TFont() = default;

  const std::wstring& Name() const { return FName; }
  void SetName(const std::wstring& value);
  int Height() const { return FHeight; }
  void SetHeight(int value);
  // Points at 96 pixels per inch (the layer does not scale).
  int Size() const;
  void SetSize(int points);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles value);
  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  BYTE Charset() const { return FCharset; }
  void SetCharset(BYTE value);
  void Assign(const TFont* source);
  HFONT Handle();

 private:
  void Modified();
  std::wstring FName = L"Tahoma";
  int FHeight = -11;
  TFontStyles FStyle = 0;
  TColor FColor = clWindowText;
  BYTE FCharset = DEFAULT_CHARSET;
  TGdiHandleCache<HFONT> FHandle;
};

enum TBrushStyle { bsSolid, bsClear };

class TBrush : public TGraphicsObject {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle value);
  void Assign(const TBrush* source);
  // For bsClear the stock hollow brush.
  HBRUSH Handle();

 private:
  void Modified();
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
  TGdiHandleCache<HBRUSH> FHandle;
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psClear };

class TPen : public TGraphicsObject {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle value);
  int Width() const { return FWidth; }
  void SetWidth(int value);
  HPEN Handle();

 private:
  void Modified();
  TColor FColor = clBlack;
  TPenStyle FStyle = psSolid;
  int FWidth = 1;
  TGdiHandleCache<HPEN> FHandle;
};

class TGraphic;

// ---- Canvas --------------------------------------------------------------------------------
// Drawing on a device context with the canvas's font, brush and pen. A canvas without a
// context of its own gets a screen-compatible memory context on first use, so measuring
// text works at any time.
class TCanvas : public TObject {
 public:
  TCanvas();
  ~TCanvas() override;

  HDC Handle();
  // Borrows dc (null detaches); the canvas's objects are selected into it as needed and the
  // context's own are put back when it is detached.
  void SetHandle(HDC dc);
  bool HandleAllocated() const { return FHandle != nullptr; }

  TFont* Font() { return &FFont; }
  TBrush* Brush() { return &FBrush; }
  TPen* Pen() { return &FPen; }

  SIZE TextExtent(const std::wstring& text);
  int TextWidth(const std::wstring& text) { return TextExtent(text).cx; }
  int TextHeight(const std::wstring& text) { return TextExtent(text).cy; }
  // Text with its top-left corner at (x, y); the background is the brush's unless the
  // brush style is bsClear.
  void TextOut(int x, int y, const std::wstring& text);
  // DrawText of the system in rect with the given DT_ flags; with DT_CALCRECT rect is only
  // measured (widened and heightened to the text) and nothing is drawn.
  void TextRect(TRect& rect, const std::wstring& text, UINT flags);
  void FillRect(const TRect& rect);
  // A one-pixel outline in the brush (nothing for bsClear).
  void FrameRect(const TRect& rect);
  void Rectangle(const TRect& rect);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  TPoint PenPos();
  // The graphic unscaled with its top-left corner at (x, y).
  void Draw(int x, int y, TGraphic* graphic);
  void StretchDraw(const TRect& rect, TGraphic* graphic);
  // The clipping box in the canvas's coordinates.
  TRect ClipRect();
  TColor Pixel(int x, int y);
  void SetPixel(int x, int y, TColor color);

  // Fired after each drawing operation.
  TNotifyEvent OnChange;

 protected:
  void Changed();

 private:
  void Select();
  void Deselect();
  void ObjectChanged();

  HDC FHandle = nullptr;  // borrowed, or FOwnDC's
  win::UniqueMemoryDC FOwnDC;
  bool FSelected = false;
  HGDIOBJ FOldFont = nullptr, FOldBrush = nullptr, FOldPen = nullptr;
  TFont FFont;
  TBrush FBrush;
  TPen FPen;
};

// ---- Pictures ------------------------------------------------------------------------------
class TGraphic : public TObject {
 public:
  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Draws into rect (scaled when rect's size differs from the graphic's).
  virtual void Draw(TCanvas* canvas, const TRect& rect) = 0;
  // Decoding errors raise EInvalidGraphic.
  virtual void LoadFromStream(TStream* stream) = 0;
  virtual void SaveToStream(TStream* stream) = 0;
  // Copies source's content; a kind that cannot take the source raises EConvertError.
  virtual void Assign(const TGraphic* source) = 0;
  // A new graphic of the same kind holding a copy of this one.
  virtual TGraphic* Clone() const = 0;
  // Whether drawing blends by alpha (PNG with an alpha channel or tRNS).
  virtual bool Transparent() const { return false; }

  void LoadFromFile(const std::wstring& fileName);
  void SaveToFile(const std::wstring& fileName);

  TNotifyEvent OnChange;

 protected:
  void Changed();
};

enum TPixelFormat { pf24bit, pf32bit };

// A device-independent bitmap of 24 or 32 bits per pixel (blue, green, red[, alpha]), rows
// stored bottom-up: ScanLine(Height - 1) is the lowest address. New and resized bitmaps
// are filled with the canvas's brush colour (alpha 0); the old content is kept where it
// overlaps.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;

  bool Empty() const override { return FWidth == 0 || FHeight == 0; }
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void SetWidth(int value) { SetSize(value, FHeight); }
  void SetHeight(int value) { SetSize(FWidth, value); }
  void SetSize(int width, int height);
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Converting keeps the pixels; 24 to 32 gives alpha 0.
  void SetPixelFormat(TPixelFormat value);
  // Row y counted from the top (after flushing pending drawing); null when out of range.
  void* ScanLine(int y);
  int RowBytes() const;
  HBITMAP Handle() const { return FHandle.get(); }
  TCanvas* Canvas();

  void Draw(TCanvas* canvas, const TRect& rect) override;
  // A Windows bitmap file (BITMAPFILEHEADER and DIB, every standard header and depth).
  void LoadFromStream(TStream* stream) override;
  void SaveToStream(TStream* stream) override;
  // Bitmaps copy; other graphics are drawn onto a bitmap of their size (32 bits for a
  // graphic with alpha, else 24), filled first with the brush colour.
  void Assign(const TGraphic* source) override;
  TGraphic* Clone() const override;

 private:
  void Recreate(int width, int height, TPixelFormat format, bool keep);
  void CanvasChanged();

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pf24bit;
  win::UniqueBitmap FHandle;
  uint8_t* FBits = nullptr;
  std::unique_ptr<TCanvas> FCanvas;
  win::UniqueMemoryDC FDC;
  HGDIOBJ FOldBitmap = nullptr;
};
