// The JPEG picture, decoded by the platform's imaging component (WIC) into a 24-bit bitmap.
#pragma once
#include <cstdint>
#include <vector>

#include "Graphics.h"

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;

  bool Empty() const override { return FBitmap.Empty(); }
  int Width() const override { return FBitmap.Width(); }
  int Height() const override { return FBitmap.Height(); }
  void Draw(TCanvas* canvas, const TRect& rect) override { FBitmap.Draw(canvas, rect); }
  // EInvalidGraphic when the data does not decode as JPEG; data that are no JPEG stream
  // (jpeg::CheckStream) are refused before the decoder sees them.
  void LoadFromStream(TStream* stream) override;
  // Writes the JPEG data as it was loaded.
  void SaveToStream(TStream* stream) override;
  // Only JPEG pictures can be assigned (EConvertError otherwise).
  void Assign(const TGraphic* source) override;
  TGraphic* Clone() const override;

  // The decoded pixels.
  const TBitmap* Bitmap() const { return &FBitmap; }

 private:
  std::vector<uint8_t> FData;
  TBitmap FBitmap;
};
