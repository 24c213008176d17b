/*
 * Owns one graphic and passes its change notices on as the picture's own. Setting, loading and the
 * bitmap accessor's replacement go through one routine that swaps the graphic, hooks its OnChange
 * and notifies, so pointers to the previous graphic die there.
 */
#include "Picture.h"

#include <cwctype>

#include "Jpeg.h"
#include "PngImage.h"

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}

void TPicture::Take(TGraphic* graphic) {
  FGraphic.reset(graphic);
  if (FGraphic) FGraphic->OnChange = [this](TObject*) { Changed(); };
  Changed();
}

void TPicture::SetGraphic(const TGraphic* graphic) {
  if (graphic == FGraphic.get() && graphic) return;
  Take(graphic ? graphic->Clone() : nullptr);
}

TBitmap* TPicture::Bitmap() {
  if (auto* b = dynamic_cast<TBitmap*>(FGraphic.get())) return b;
  Take(new TBitmap);
  return static_cast<TBitmap*>(FGraphic.get());
}

void TPicture::LoadFromFile(const std::wstring& fileName) {
  std::wstring ext;
  size_t dot = fileName.find_last_of(L'.');
  if (dot != std::wstring::npos) ext = fileName.substr(dot + 1);
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  std::unique_ptr<TGraphic> g;
  if (ext == L"bmp") g = std::make_unique<TBitmap>();
  else if (ext == L"png") g = std::make_unique<TPngImage>();
  else if (ext == L"jpg" || ext == L"jpeg") g = std::make_unique<TJPEGImage>();
  else throw EInvalidGraphic(L"Unknown picture file extension (." + ext + L")");
  // Loaded before it is taken, so a failure keeps the current graphic and the load's own notice
  // goes unheard.
  g->LoadFromFile(fileName);
  Take(g.release());
}
