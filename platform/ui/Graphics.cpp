/*
 * Wraps GDI fonts, brushes, pens, device contexts and bitmaps in objects that rebuild their
 * handles when a property changes. A canvas selects its three tools lazily before drawing; a
 * change to one of them puts the context's own objects back, and the next drawing call selects
 * afresh. A bitmap keeps its pixels in a bottom-up DIB section, reached both directly through
 * ScanLine and through a canvas made on demand. Because GDI batches its drawing, GdiFlush comes
 * before direct access to those pixels. Changes travel upwards through OnChange.
 */
#include "Graphics.h"

#include <algorithm>
#include <cstring>

#include "BmpCodec.h"
#include "UiInternal.h"
#include "win/Dib.h"

namespace ui_internal {

Surface32::Surface32(int width, int height) {
  // The negative height makes the rows run top-down, so FBits points at the top row.
  const BITMAPINFO bi = win::DibInfo(width, -height, 32);
  void* p = nullptr;
  FBitmap.reset(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0));
  FDC.reset(CreateCompatibleDC(nullptr));
  // A throw here skips the destructor, but the members already built still free the bitmap and
  // context.
  if (!FBitmap || !FDC) throw EOutOfResources(L"Out of system resources");
  FOld = SelectObject(FDC.get(), FBitmap.get());
  FBits = static_cast<uint8_t*>(p);
}

Surface32::~Surface32() {
  // GDI will not delete a bitmap that is selected into a context, so the original goes back first.
  if (FOld) SelectObject(FDC.get(), FOld);  // the owners then free the context and bitmap
}

}  // namespace ui_internal

COLORREF ColorToRGB(TColor color) {
  // A top byte of FF marks a system colour whose index is in the low byte: 0xFF000005 asks for
  // GetSysColor(5). Otherwise the top byte is dropped.
  if ((static_cast<uint32_t>(color) & 0xFF000000u) == 0xFF000000u) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color & 0x00FFFFFF);
}

void TGraphicsObject::Changed() {
  if (OnChange) OnChange(this);
}

// ---- TFont ---------------------------------------------------------------------------------
void TFont::Modified() {
  // Invalidated before listeners are told, so one that asks for Handle() does not get the old
  // font.
  FHandle.Invalidate();
  Changed();
}

void TFont::SetName(const std::wstring& value) {
  if (value != FName) {
    FName = value;
    Modified();
  }
}
void TFont::SetHeight(int value) {
  if (value != FHeight) {
    FHeight = value;
    Modified();
  }
}
// Heights are in pixels at 96 per inch, and negative ones measure the characters without internal
// leading. Size 9 is stored as -12; size 10 is stored as -13, which rounds back to 10.
int TFont::Size() const { return -MulDiv(FHeight, 72, 96); }
void TFont::SetSize(int points) { SetHeight(-MulDiv(points, 96, 72)); }
void TFont::SetStyle(TFontStyles value) {
  if (value != FStyle) {
    FStyle = value;
    Modified();
  }
}
void TFont::SetColor(TColor value) {
  if (value != FColor) {
    FColor = value;
    Changed();  // the colour is not part of the font handle
  }
}
void TFont::SetCharset(BYTE value) {
  if (value != FCharset) {
    FCharset = value;
    Modified();
  }
}

void TFont::Assign(const TFont* s) {
  if (!s || s == this) return;
  if (FName == s->FName && FHeight == s->FHeight && FStyle == s->FStyle &&
      FCharset == s->FCharset && FColor == s->FColor) {
    return;
  }
  // Worked out before the fields are overwritten. A change of colour alone keeps the font handle,
  // and listeners hear once however many fields differ.
  bool handleChanges = FName != s->FName || FHeight != s->FHeight || FStyle != s->FStyle ||
                       FCharset != s->FCharset;
  FName = s->FName;
  FHeight = s->FHeight;
  FStyle = s->FStyle;
  FCharset = s->FCharset;
  FColor = s->FColor;
  if (handleChanges) FHandle.Invalidate();
  Changed();
}

HFONT TFont::Handle() {
  return FHandle.Get([this] {
    LOGFONTW lf = {};
    lf.lfHeight = FHeight;
    lf.lfWeight = (FStyle & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (FStyle & fsItalic) ? 1 : 0;
    lf.lfUnderline = (FStyle & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (FStyle & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = FCharset;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    // Copies at most 31 characters and always ends with a null, as the fixed-size field requires.
    lstrcpynW(lf.lfFaceName, FName.c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&lf);
  });
}

// ---- TBrush, TPen --------------------------------------------------------------------------
void TBrush::Modified() {
  FHandle.Invalidate();
  Changed();
}
void TBrush::SetColor(TColor value) {
  if (value != FColor) {
    FColor = value;
    Modified();
  }
}
void TBrush::SetStyle(TBrushStyle value) {
  if (value != FStyle) {
    FStyle = value;
    Modified();
  }
}
void TBrush::Assign(const TBrush* s) {
  if (!s || s == this || (s->FColor == FColor && s->FStyle == FStyle)) return;
  FColor = s->FColor;
  FStyle = s->FStyle;
  Modified();
}
HBRUSH TBrush::Handle() {
  // The stock null brush paints nothing and belongs to the system, so it bypasses the owned
  // handle.
  if (FStyle == bsClear) return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  return FHandle.Get([this] { return CreateSolidBrush(ColorToRGB(FColor)); });
}

void TPen::Modified() {
  FHandle.Invalidate();
  Changed();
}
void TPen::SetColor(TColor value) {
  if (value != FColor) {
    FColor = value;
    Modified();
  }
}
void TPen::SetStyle(TPenStyle value) {
  if (value != FStyle) {
    FStyle = value;
    Modified();
  }
}
void TPen::SetWidth(int value) {
  if (value != FWidth) {
    FWidth = value;
    Modified();
  }
}
HPEN TPen::Handle() {
  return FHandle.Get([this] {
    int style = FStyle == psDash ? PS_DASH : FStyle == psDot ? PS_DOT
              : FStyle == psDashDot ? PS_DASHDOT : FStyle == psClear ? PS_NULL : PS_SOLID;
    return CreatePen(style, FWidth, ColorToRGB(FColor));
  });
}

// ---- TCanvas -------------------------------------------------------------------------------
TCanvas::TCanvas() {
  // The tools are members of the canvas, so capturing this is sound for as long as they can report
  // a change.
  FFont.OnChange = [this](TObject*) { ObjectChanged(); };
  FBrush.OnChange = [this](TObject*) { ObjectChanged(); };
  FPen.OnChange = [this](TObject*) { ObjectChanged(); };
}

// Takes the tools out of the context while they and the context still exist.
TCanvas::~TCanvas() { SetHandle(nullptr); }

void TCanvas::ObjectChanged() {
  // Put the context's own objects back so that the changed one can be re-created.
  Deselect();
}

void TCanvas::Deselect() {
  // FSelected guards the saved old objects: they are meaningful only between Select and this call.
  if (!FSelected || !FHandle) return;
  SelectObject(FHandle, FOldFont);
  SelectObject(FHandle, FOldBrush);
  SelectObject(FHandle, FOldPen);
  FSelected = false;
}

void TCanvas::Select() {
  // Fetched before the flag is tested, since Handle() may have to create the context that the
  // drawing calls then use through FHandle.
  HDC dc = Handle();
  if (FSelected) return;
  FOldFont = SelectObject(dc, FFont.Handle());
  FOldBrush = SelectObject(dc, FBrush.Handle());
  FOldPen = SelectObject(dc, FPen.Handle());
  // Text and background colours are state of the context, not of the font or brush handles, so
  // they are set again at each fresh selection.
  SetTextColor(dc, ColorToRGB(FFont.Color()));
  SetBkColor(dc, ColorToRGB(FBrush.Color()));
  SetBkMode(dc, FBrush.Style() == bsClear ? TRANSPARENT : OPAQUE);
  FSelected = true;
}

HDC TCanvas::Handle() {
  if (!FHandle) {
    // A canvas that was given no context makes its own memory context. That starts with a 1 by 1
    // bitmap, which is enough for measuring text.
    win::WindowDC screen(nullptr);
    FOwnDC.reset(CreateCompatibleDC(screen.get()));
    if (!FOwnDC) throw EOutOfResources(L"Out of system resources");
    FHandle = FOwnDC.get();
  }
  return FHandle;
}

void TCanvas::SetHandle(HDC dc) {
  if (dc == FHandle) return;
  // The tools must leave the old context before it is freed or replaced. A context passed in by
  // the caller is never deleted here; only FOwnDC is.
  Deselect();
  FOwnDC.reset();
  FHandle = dc;
}

void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

SIZE TCanvas::TextExtent(const std::wstring& text) {
  Select();
  SIZE size = {0, 0};
  GetTextExtentPoint32W(FHandle, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

void TCanvas::TextOut(int x, int y, const std::wstring& text) {
  Select();
  ::TextOutW(FHandle, x, y, text.c_str(), static_cast<int>(text.size()));
  Changed();
}

void TCanvas::TextRect(TRect& rect, const std::wstring& text, UINT flags) {
  Select();
  DrawTextW(FHandle, text.c_str(), static_cast<int>(text.size()), &rect, flags);
  // With DT_CALCRECT the call only adjusts rect and draws nothing, so there is no change to
  // report.
  if (!(flags & DT_CALCRECT)) Changed();
}

void TCanvas::FillRect(const TRect& rect) {
  Select();
  ::FillRect(FHandle, &rect, FBrush.Handle());
  Changed();
}

void TCanvas::FrameRect(const TRect& rect) {
  Select();
  ::FrameRect(FHandle, &rect, FBrush.Handle());
  Changed();
}

void TCanvas::Rectangle(const TRect& r) {
  Select();
  ::Rectangle(FHandle, r.left, r.top, r.right, r.bottom);
  Changed();
}

void TCanvas::MoveTo(int x, int y) {
  Select();
  // Moves the position without touching pixels, hence no Changed().
  MoveToEx(FHandle, x, y, nullptr);
}

void TCanvas::LineTo(int x, int y) {
  Select();
  ::LineTo(FHandle, x, y);
  Changed();
}

TPoint TCanvas::PenPos() {
  POINT p = {0, 0};
  GetCurrentPositionEx(Handle(), &p);
  return TPoint(p.x, p.y);
}

void TCanvas::Draw(int x, int y, TGraphic* graphic) {
  if (!graphic || graphic->Empty()) return;
  graphic->Draw(this, Bounds(x, y, graphic->Width(), graphic->Height()));
  Changed();
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
  if (!graphic || graphic->Empty()) return;
  graphic->Draw(this, rect);
  Changed();
}

TRect TCanvas::ClipRect() {
  RECT r = {0, 0, 0, 0};
  GetClipBox(Handle(), &r);
  return r;
}

// Outside the clipping region GetPixel returns CLR_INVALID, which is passed on as it is.
TColor TCanvas::Pixel(int x, int y) { return static_cast<TColor>(GetPixel(Handle(), x, y)); }

void TCanvas::SetPixel(int x, int y, TColor color) {
  ::SetPixel(Handle(), x, y, ColorToRGB(color));
  Changed();
}

// ---- TGraphic ------------------------------------------------------------------------------
void TGraphic::Changed() {
  if (OnChange) OnChange(this);
}

void TGraphic::LoadFromFile(const std::wstring& fileName) {
  TMemoryStream s;
  s.LoadFromFile(fileName);
  LoadFromStream(&s);
}

void TGraphic::SaveToFile(const std::wstring& fileName) {
  TMemoryStream s;
  // Encoding goes to memory first, so if it throws, an existing file has not been touched.
  SaveToStream(&s);
  s.SaveToFile(fileName);
}

// ---- TBitmap -------------------------------------------------------------------------------
namespace {

int StrideOf(int width, TPixelFormat f) {
  // DIB rows are padded to 4 bytes. A 24-bit row of 5 pixels takes 15 bytes and is rounded up to
  // 16; 32-bit rows always fit.
  return f == pf32bit ? width * 4 : ((width * 3 + 3) & ~3);
}

// Largest bitmap we create: the same cap as the PNG codec.
constexpr int64_t kMaxBitmapPixels = int64_t{1} << 25;

}  // namespace

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
  // The canvas goes first, because its destructor still needs FDC to put the old objects back.
  FCanvas.reset();
  if (FDC) SelectObject(FDC.get(), FOldBitmap);  // the owners then free the context and bitmap
}

int TBitmap::RowBytes() const { return StrideOf(FWidth, FPixelFormat); }

// Builds the new pixel block completely before changing any member, so a throw leaves the bitmap
// as it was. A zero or negative side gives an empty bitmap with no handle. With keep, the
// overlapping top-left part is copied over.
void TBitmap::Recreate(int width, int height, TPixelFormat format, bool keep) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // Multiplied in 64 bits so that large sides cannot overflow. The cap is 33,554,432 pixels, so
  // 8192 by 4096 just passes.
  if (int64_t{width} * height > kMaxBitmapPixels) throw EOutOfResources(L"Bitmap too large");
  win::UniqueBitmap handle;
  uint8_t* bits = nullptr;
  if (width > 0 && height > 0) {
    // Bottom-up, as the bitmap's scan lines are numbered.
    const BITMAPINFO bi = win::DibInfo(width, height, format == pf32bit ? 32 : 24);
    void* p = nullptr;
    handle.reset(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0));
    if (!handle) throw EOutOfResources(L"Out of system resources");
    bits = static_cast<uint8_t*>(p);
    // Fill with the brush colour, alpha 0.
    COLORREF c = ColorToRGB(FCanvas ? FCanvas->Brush()->Color() : clWhite);
    // DIB pixels are stored blue, green, red, then alpha, the reverse of a COLORREF's order.
    uint8_t px[4] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
    int bpp = format == pf32bit ? 4 : 3;
    int stride = StrideOf(width, format);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = bits + size_t(y) * stride;
      for (int x = 0; x < width; ++x) std::memcpy(row + x * bpp, px, size_t(bpp));
    }
    if (keep && FBits) {
      GdiFlush();
      int w = std::min(width, FWidth), h = std::min(height, FHeight);
      int oldBpp = FPixelFormat == pf32bit ? 4 : 3;
      int oldStride = RowBytes();
      for (int y = 0; y < h; ++y) {  // row y from the top in both
        // Both blocks are bottom-up, so the top row is the last in memory. Going from 10 rows to
        // 6, y = 0 copies memory row 9 to memory row 5.
        const uint8_t* s = FBits + size_t(FHeight - 1 - y) * oldStride;
        uint8_t* d = bits + size_t(height - 1 - y) * stride;
        if (oldBpp == bpp) {
          std::memcpy(d, s, size_t(w) * bpp);
        } else {
          for (int x = 0; x < w; ++x) {
            // Between formats only the three colour bytes carry over; alpha starts at 0 in a
            // 32-bit target and is lost in a 24-bit one.
            std::memcpy(d + x * bpp, s + x * oldBpp, 3);
            if (bpp == 4) d[x * 4 + 3] = 0;
          }
        }
      }
    }
  }
  // Must come before FHandle is replaced below: that frees the old bitmap, and GDI refuses to
  // delete one still selected. When the new bitmap is empty, the context gets its original back.
  if (FDC) SelectObject(FDC.get(), handle ? static_cast<HGDIOBJ>(handle.get()) : FOldBitmap);
  FWidth = handle ? width : 0;
  FHeight = handle ? height : 0;
  FHandle = std::move(handle);
  FBits = bits;
  FPixelFormat = format;
  if (FCanvas) FCanvas->SetHandle(FDC.get());  // forces the objects to be selected afresh
}

void TBitmap::SetSize(int width, int height) {
  if (width == FWidth && height == FHeight) return;
  Recreate(width, height, FPixelFormat, true);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
  if (value == FPixelFormat) return;
  Recreate(FWidth, FHeight, value, true);
  Changed();
}

// Takes y from the top, although memory runs bottom-up: with 10 rows, y = 0 is memory row 9.
// Returns null outside the image. The pointer is good only until the bitmap is recreated by a
// resize, format change, load or assignment.
void* TBitmap::ScanLine(int y) {
  if (!FBits || y < 0 || y >= FHeight) return nullptr;
  GdiFlush();
  return FBits + size_t(FHeight - 1 - y) * RowBytes();
}

TCanvas* TBitmap::Canvas() {
  if (!FCanvas) {
    FCanvas = std::make_unique<TCanvas>();
    // Drawing on the canvas thereby counts as a change of the bitmap itself.
    FCanvas->OnChange = [this](TObject*) { CanvasChanged(); };
  }
  if (!FDC) {
    {
      win::WindowDC screen(nullptr);
      FDC.reset(CreateCompatibleDC(screen.get()));
    }
    if (!FDC) throw EOutOfResources(L"Out of system resources");
    // Remembers the context's original bitmap even when there is nothing to select yet, since
    // Recreate and the destructor put it back later.
    FOldBitmap = FHandle ? SelectObject(FDC.get(), FHandle.get())
                         : GetCurrentObject(FDC.get(), OBJ_BITMAP);
    FCanvas->SetHandle(FDC.get());
  }
  return FCanvas.get();
}

void TBitmap::CanvasChanged() { Changed(); }

void TBitmap::Draw(TCanvas* canvas, const TRect& rect) {
  if (Empty()) return;
  GdiFlush();
  const BITMAPINFO bi = win::DibInfo(FWidth, FHeight, FPixelFormat == pf32bit ? 32 : 24);
  HDC dc = canvas->Handle();
  // COLORONCOLOR drops surplus rows and columns when shrinking, where the default mode would
  // combine them and distort colours. The canvas's own mode is restored afterwards.
  int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
  // Reads the pixel block directly, so the bitmap needs no context of its own. SRCCOPY copies
  // without blending, so alpha has no effect.
  StretchDIBits(dc, rect.left, rect.top, rect.Width(), rect.Height(), 0, 0, FWidth, FHeight,
                FBits, &bi, DIB_RGB_COLORS, SRCCOPY);
  SetStretchBltMode(dc, oldMode);
}

void TBitmap::LoadFromStream(TStream* stream) {
  int64_t avail = stream->Size() - stream->Position();
  // The least is a 14-byte file header plus the smallest info header of 12 bytes. The most is what
  // fits the 32-bit count of ReadBuffer. All that remains in the stream is taken as the image.
  if (avail < 14 + 12 || avail > 0x7FFFFFFF) throw EInvalidGraphic(L"Bitmap image is not valid");
  std::vector<uint8_t> file(static_cast<size_t>(avail));
  stream->ReadBuffer(file.data(), static_cast<int32_t>(avail));
  // Pixels an RLE file leaves out keep the colour a new bitmap is filled with.
  COLORREF fill = ColorToRGB(FCanvas ? FCanvas->Brush()->Color() : clWhite);
  bmp::Image img;
  if (!bmp::Decode(file.data(), file.size(), &img, nullptr,
                   {GetBValue(fill), GetGValue(fill), GetRValue(fill)})) {
    throw EInvalidGraphic(L"Bitmap image is not valid");
  }
  // Reached only after decoding has succeeded, so a bad file leaves the old image in place. No old
  // pixels are kept, as every row is overwritten.
  Recreate(int(img.width), int(img.height), img.channels == 4 ? pf32bit : pf24bit, false);
  const size_t n = size_t(img.width) * img.channels;
  for (uint32_t y = 0; y < img.height; ++y) {
    // ScanLine turns the decoder's top-first rows into bottom-up ones. Only n bytes are copied: 15
    // of the 16 in a 24-bit row 5 pixels wide.
    std::memcpy(ScanLine(int(y)), img.pixels.data() + n * y, n);
  }
  Changed();
}

void TBitmap::SaveToStream(TStream* stream) {
  GdiFlush();
  int rowBytes = RowBytes();
  // Fits easily in 32 bits, because the pixel cap limits the block to 134,217,728 bytes.
  uint32_t bitsSize = uint32_t(rowBytes) * uint32_t(FHeight);
  BITMAPFILEHEADER fh = {};
  // Stored low byte first, this gives the letters BM that open a bitmap file.
  fh.bfType = 0x4D42;
  // The pixels start after 14 + 40 = 54 bytes. A 24-bit image of 5 by 2 adds two rows of 16, so
  // bfSize is 86.
  fh.bfOffBits = sizeof fh + sizeof(BITMAPINFOHEADER);
  fh.bfSize = fh.bfOffBits + bitsSize;
  BITMAPINFOHEADER h = win::DibHeader(FWidth, FHeight, FPixelFormat == pf32bit ? 32 : 24);
  h.biSizeImage = bitsSize;
  stream->WriteBuffer(&fh, sizeof fh);
  stream->WriteBuffer(&h, sizeof h);
  // An empty bitmap is written as its two headers alone.
  if (bitsSize) stream->WriteBuffer(FBits, int32_t(bitsSize));
}

void TBitmap::Assign(const TGraphic* source) {
  if (source == this) return;
  if (!source || source->Empty()) {
    // A null or empty source clears the image but keeps the pixel format.
    Recreate(0, 0, FPixelFormat, false);
    Changed();
    return;
  }
  if (auto* b = dynamic_cast<const TBitmap*>(source)) {
    GdiFlush();
    Recreate(b->FWidth, b->FHeight, b->FPixelFormat, false);
    // Size and format now match the source, so both have the same row length and one copy moves
    // all rows, alpha and padding included.
    std::memcpy(FBits, b->FBits, size_t(RowBytes()) * FHeight);
    if (FCanvas && b->FCanvas) FCanvas->Brush()->Assign(b->FCanvas->Brush());
    Changed();
    return;
  }
  // Other kinds of graphic are drawn onto a freshly filled bitmap, which gets an alpha channel
  // only if the source is transparent.
  Recreate(source->Width(), source->Height(), source->Transparent() ? pf32bit : pf24bit, false);
  const_cast<TGraphic*>(source)->Draw(Canvas(), TRect(0, 0, FWidth, FHeight));
  Changed();
}

TGraphic* TBitmap::Clone() const {
  auto* b = new TBitmap;
  // The new bitmap has no canvas yet, so Assign carries over pixels and format but no brush. The
  // caller owns the result.
  b->Assign(this);
  return b;
}

