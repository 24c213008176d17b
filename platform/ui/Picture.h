// The picture holder, the one unit that knows every picture format the layer reads (bitmap,
// PNG, JPEG): Graphics.h, the graphic base, knows none.
#pragma once
#include <memory>
#include <string>

#include "Graphics.h"

// Holds one graphic of any kind, tells about changes, and copies on Assign.
class TPicture : public TObject {
 public:
  TPicture();
  ~TPicture() override;

  TGraphic* Graphic() const { return FGraphic.get(); }
  // Stores a copy of graphic (null empties the picture).
  void SetGraphic(const TGraphic* graphic);
  // The graphic as bitmap: a graphic of another kind is replaced by an empty bitmap.
  TBitmap* Bitmap();
  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }
  bool Empty() const { return !FGraphic || FGraphic->Empty(); }
  void Assign(const TPicture* source) { SetGraphic(source ? source->Graphic() : nullptr); }
  void Assign(const TGraphic* source) { SetGraphic(source); }
  // By the file's extension: .bmp, .png, .jpg/.jpeg.
  void LoadFromFile(const std::wstring& fileName);

  TNotifyEvent OnChange;

 private:
  void Take(TGraphic* graphic);
  void Changed();
  std::unique_ptr<TGraphic> FGraphic;
};
