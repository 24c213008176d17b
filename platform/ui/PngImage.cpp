/*
 * Keeps a PNG as unpadded 8-bit planes, top row first, and moves them between the codec, other
 * graphics and a canvas. Real alpha and tRNS transparency live in separate planes; at most one is
 * filled by a load, and drawing blends with whichever is there. Loading and assigning replace
 * size, type and planes together and then notify, since the row accessors and drawing compute
 * offsets from the size without checking the plane lengths.
 */
#include "PngImage.h"

#include <cstring>
#include <string>

#include "UiInternal.h"
#include "png/PngCodec.h"

namespace {

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

TPngImage::TPngImage() = default;

// Sizes the planes and zeroes them without notifying, so callers call Changed once they have
// finished. For 100 x 50 with alpha that is 15,000 colour bytes and 5,000 alpha bytes.
void TPngImage::Reset(int width, int height, uint8_t colorType, uint8_t bitDepth, bool alpha) {
  FWidth = width;
  FHeight = height;
  FColorType = colorType;
  FBitDepth = bitDepth;
  FColor.assign(size_t(width) * height * 3, 0);
  FAlpha.assign(alpha ? size_t(width) * height : 0, 0);
  FMask.clear();
  FTransparentColor = clBlack;
}

void TPngImage::CreateBlank(uint8_t colorType, uint8_t bitDepth, int width, int height) {
  // The signs are tested before the casts, as a negative size would become a huge unsigned number.
  if (!png::ValidColorTypeAndDepth(colorType, bitDepth) || width <= 0 || height <= 0 ||
      uint64_t(width) * uint64_t(height) > png::kMaxPixels) {
    throw EInvalidGraphic(L"Invalid PNG image settings");
  }
  Reset(width, height, colorType, bitDepth,
        colorType == COLOR_GRAYSCALEALPHA || colorType == COLOR_RGBALPHA);
  Changed();
}

uint8_t* TPngImage::Scanline(int y) {
  // Rows follow each other without padding: at width 10, row 2 starts at byte 2 * 10 * 3 = 60.
  return y >= 0 && y < FHeight ? FColor.data() + size_t(y) * FWidth * 3 : nullptr;
}
const uint8_t* TPngImage::Scanline(int y) const {
  return y >= 0 && y < FHeight ? FColor.data() + size_t(y) * FWidth * 3 : nullptr;
}
uint8_t* TPngImage::AlphaScanline(int y) {
  // Gives access to real alpha alone; a tRNS mask does not show up here.
  return !FAlpha.empty() && y >= 0 && y < FHeight ? FAlpha.data() + size_t(y) * FWidth : nullptr;
}
const uint8_t* TPngImage::AlphaScanline(int y) const {
  return !FAlpha.empty() && y >= 0 && y < FHeight ? FAlpha.data() + size_t(y) * FWidth : nullptr;
}

void TPngImage::LoadFromStream(TStream* stream) {
  int64_t avail = stream->Size() - stream->Position();
  if (avail <= 0 || avail > 0x7FFFFFFF) throw EInvalidGraphic(L"PNG image is not valid");
  std::vector<uint8_t> data(static_cast<size_t>(avail));
  stream->ReadBuffer(data.data(), static_cast<int32_t>(avail));
  // Decoded straight into new planes, which replace ours only once the whole file is sound.
  std::vector<uint8_t> color, alpha, mask;
  png::Image img;
  std::string error;
  bool ok = png::DecodeToPlanes(
      data.data(), data.size(), &img,
      [&](const png::Image& info, png::PlaneTarget* target) {
        const size_t w = info.header.width, n = w * info.header.height;
        uint8_t ct = info.header.colorType;
        color.resize(n * 3);
        // The codec writes through these raw pointers, so the vectors must not be resized again
        // until decoding ends.
        target->bgr = color.data();
        target->bgrStride = w * 3;
        if (ct == COLOR_GRAYSCALEALPHA || ct == COLOR_RGBALPHA || info.HasTransparency()) {
          // Alpha of types 4 and 6 becomes the editable plane, while tRNS goes to the mask, which
          // keeps HasAlphaPlane false for the other types.
          std::vector<uint8_t>& plane =
              ct == COLOR_GRAYSCALEALPHA || ct == COLOR_RGBALPHA ? alpha : mask;
          plane.resize(n);
          target->alpha = plane.data();
          target->alphaStride = w;
        }
        return true;
      },
      &error);
  if (!ok) throw EInvalidGraphic(L"PNG image is not valid: " + Widen(error));
  const png::Header& h = img.header;
  uint8_t ct = h.colorType;
  // Clears the old planes and the transparent colour without allocating new ones. It must come
  // before the size is set and the planes are swapped in, or it would wipe them.
  Reset(0, 0, ct, h.bitDepth, false);
  FWidth = int(h.width);
  FHeight = int(h.height);
  FColor.swap(color);
  FAlpha.swap(alpha);
  FMask.swap(mask);
  if (img.hasKey) {
    uint8_t r, g, b;
    if (ct == COLOR_GRAYSCALE) {
      // The key is stored at the file's bit depth, so it is scaled to 8 bits to become a TColor.
      r = g = b = png::ScaleTo8(img.keyGrey, h.bitDepth);
    } else {
      r = png::ScaleTo8(img.keyRed, h.bitDepth);
      g = png::ScaleTo8(img.keyGreen, h.bitDepth);
      b = png::ScaleTo8(img.keyBlue, h.bitDepth);
    }
    FTransparentColor = TColor(RGB(r, g, b));
  } else {
    // Takes the first entry with alpha 0: alphas 255, 0, 0 choose palette entry 1. Without such an
    // entry the black set by Reset stays.
    for (size_t i = 0; i < img.paletteAlpha.size(); ++i) {
      if (img.paletteAlpha[i] == 0) {
        const png::Rgb& p = img.palette[i];
        FTransparentColor = TColor(RGB(p.r, p.g, p.b));
        break;
      }
    }
  }
  Changed();
}

void TPngImage::SaveToStream(TStream* stream) {
  std::vector<uint8_t> file;
  if (Empty() || !png::Encode(uint32_t(FWidth), uint32_t(FHeight), FColor.data(),
                              size_t(FWidth) * 3, FAlpha.empty() ? nullptr : FAlpha.data(),
                              size_t(FWidth), &file)) {
    throw EInvalidGraphic(L"Cannot encode an empty PNG image");
  }
  stream->WriteBuffer(file.data(), int32_t(file.size()));
}

void TPngImage::Assign(const TGraphic* source) {
  if (source == this) return;
  if (!source || source->Empty()) {
    Reset(0, 0, COLOR_RGB, 8, false);
    Changed();
    return;
  }
  if (auto* p = dynamic_cast<const TPngImage*>(source)) {
    FWidth = p->FWidth;
    FHeight = p->FHeight;
    FColorType = p->FColorType;
    FBitDepth = p->FBitDepth;
    FColor = p->FColor;
    FAlpha = p->FAlpha;
    FMask = p->FMask;
    FTransparentColor = p->FTransparentColor;
    Changed();
    return;
  }
  // Lives outside the branch below because b may point to it until the copy is done.
  TBitmap converted;
  const TBitmap* b = dynamic_cast<const TBitmap*>(source);
  if (!b) {
    converted.Assign(source);
    b = &converted;
  }
  // ScanLine is not const, as it flushes pending drawing first; the pixels are only read here.
  TBitmap& bmp = const_cast<TBitmap&>(*b);
  Reset(bmp.Width(), bmp.Height(), COLOR_RGB, 8, false);
  int bpp = bmp.PixelFormat() == pf32bit ? 4 : 3;
  for (int y = 0; y < FHeight; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(bmp.ScanLine(y));
    uint8_t* d = Scanline(y);
    // Both sides store blue, green, red, so three bytes are copied per pixel and the fourth byte
    // of a 32-bit source is dropped.
    for (int x = 0; x < FWidth; ++x) std::memcpy(d + 3 * x, s + bpp * x, 3);
  }
  Changed();
}

TGraphic* TPngImage::Clone() const {
  auto* p = new TPngImage;
  p->Assign(this);
  return p;
}

void TPngImage::Draw(TCanvas* canvas, const TRect& rect) {
  int w = rect.Width(), h = rect.Height();
  if (Empty() || w <= 0 || h <= 0) return;
  const uint8_t* alpha = !FAlpha.empty() ? FAlpha.data() : !FMask.empty() ? FMask.data() : nullptr;
  HDC dc = canvas->Handle();
  ui_internal::Surface32 s(w, h);
  // What lies beneath, for blending.
  if (alpha) BitBlt(s.dc(), 0, 0, w, h, dc, rect.left, rect.top, SRCCOPY);
  // GDI may batch its calls, so the copied background must have arrived before the bits are
  // touched directly.
  GdiFlush();
  for (int y = 0; y < h; ++y) {
    // Nearest-row scaling: with 100 source rows drawn 50 high, y = 10 reads row 20. The 64-bit
    // product cannot overflow, and the result stays below FHeight because y < h.
    int sy = h == FHeight ? y : int(int64_t(y) * FHeight / h);
    const uint8_t* c = FColor.data() + size_t(sy) * FWidth * 3;
    const uint8_t* a = alpha ? alpha + size_t(sy) * FWidth : nullptr;
    uint8_t* d = s.bits() + size_t(y) * w * 4;
    for (int x = 0; x < w; ++x, d += 4) {
      int sx = w == FWidth ? x : int(int64_t(x) * FWidth / w);
      const uint8_t* p = c + 3 * sx;
      int av = a ? a[sx] : 255;
      if (av == 255) {
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
      } else if (av != 0) {
        // Adding 127 rounds to nearest: colour 200 at alpha 128 over 100 gives (25600 + 12700 +
        // 127) / 255 = 150. Pixels with alpha 0 are skipped and keep the copied background.
        for (int i = 0; i < 3; ++i) d[i] = uint8_t((p[i] * av + d[i] * (255 - av) + 127) / 255);
      }
    }
  }
  // Copies the whole rectangle back in one step, blended and untouched pixels alike.
  BitBlt(dc, rect.left, rect.top, w, h, s.dc(), 0, 0, SRCCOPY);
}
