// The PNG picture: a colour plane (blue, green, red per pixel, top row first) and, for the
// colour types with alpha (4, 6), a separate alpha plane of one byte a pixel. Decoding and
// encoding are our codec (png/PngCodec.h).
#pragma once
#include <cstdint>
#include <vector>

#include "Graphics.h"

enum : uint8_t {
  COLOR_GRAYSCALE = 0,
  COLOR_RGB = 2,
  COLOR_PALETTE = 3,
  COLOR_GRAYSCALEALPHA = 4,
  COLOR_RGBALPHA = 6,
};

class TPngImage : public TGraphic {
 public:
  TPngImage();

  bool Empty() const override { return FWidth == 0 || FHeight == 0; }
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  uint8_t ColorType() const { return FColorType; }
  uint8_t BitDepth() const { return FBitDepth; }
  bool HasAlphaPlane() const { return !FAlpha.empty(); }
  bool Transparent() const override { return HasAlphaPlane() || !FMask.empty(); }
  // The colour of the tRNS chunk (for a palette the first fully transparent entry), black
  // when there is none.
  TColor TransparentColor() const { return FTransparentColor; }

  // A blank (black, fully transparent where there is alpha) image of that type; colour
  // types other than 4 and 6 get no alpha plane. EInvalidGraphic for a bad combination.
  void CreateBlank(uint8_t colorType, uint8_t bitDepth, int width, int height);
  // Width * 3 bytes; null when out of range.
  uint8_t* Scanline(int y);
  const uint8_t* Scanline(int y) const;
  // Width bytes; null without an alpha plane or out of range.
  uint8_t* AlphaScanline(int y);
  const uint8_t* AlphaScanline(int y) const;

  // Blends by alpha: a = 0 keeps the background k, a = 255 writes the colour c, otherwise
  // (c * a + k * (255 - a) + 127) / 255. tRNS transparency blends the same way.
  void Draw(TCanvas* canvas, const TRect& rect) override;
  // EInvalidGraphic with the codec's reason for data that is not a sound PNG.
  void LoadFromStream(TStream* stream) override;
  // 8-bit RGB with alpha when there is an alpha plane, else 8-bit RGB.
  void SaveToStream(TStream* stream) override;
  // PNG pictures copy; bitmaps and other graphics convert to 8-bit RGB without alpha.
  void Assign(const TGraphic* source) override;
  TGraphic* Clone() const override;

 private:
  void Reset(int width, int height, uint8_t colorType, uint8_t bitDepth, bool alpha);

  int FWidth = 0;
  int FHeight = 0;
  uint8_t FColorType = COLOR_RGB;
  uint8_t FBitDepth = 8;
  std::vector<uint8_t> FColor;  // FWidth * 3 per row
  std::vector<uint8_t> FAlpha;  // FWidth per row, colour types 4 and 6 only
  std::vector<uint8_t> FMask;   // tRNS alpha for drawing, other colour types
  TColor FTransparentColor = clBlack;
};
