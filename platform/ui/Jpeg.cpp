/*
 * Turns JPEG data into a 24-bit bitmap through WIC and keeps the original bytes beside it. Loading
 * checks the stream, decodes into a scratch bitmap and then replaces bytes and pixels. Drawing
 * uses the pixels while saving writes the bytes back, so the two must describe the same picture.
 * The decoding helper reports failure as false, which the loader turns into EInvalidGraphic.
 */
#include "Jpeg.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstring>

#include "JpegStream.h"

namespace {

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  // Hands out the raw slot without releasing what it holds, so p must still be null when a
  // creating call fills it.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// COM for the time of one decode, when this thread has not initialised it already.
struct ComScope {
  bool owned = false;
  ComScope() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE means COM was already running on this thread, yet the call still counts and needs
    // its CoUninitialize. A failure such as RPC_E_CHANGED_MODE must not be balanced.
    owned = hr == S_OK || hr == S_FALSE;
  }
  ~ComScope() {
    if (owned) CoUninitialize();
  }
};

bool DecodeJpeg(const std::vector<uint8_t>& data, TBitmap* out) {
  if (data.empty() || data.size() > 0x7FFFFFFF) return false;
  // Declared before the interface pointers, so it is destroyed after they have released their
  // objects.
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()), DWORD(data.size())))) {
    return false;
  }
  ComPtr<IWICBitmapDecoder> decoder;
  // Only the JPEG decoder: other image kinds stored as JPEG are not valid.
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, &decoder)) ||
      FAILED(decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand))) {
    return false;
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, &frame))) return false;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
    return false;
  }
  UINT w = 0, h = 0;
  // At most 2^25 pixels: 8000 x 4000 (32,000,000) passes, 8000 x 5000 (40,000,000) is refused
  // before the bitmap is sized.
  if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 0x7FFF || h > 0x7FFF ||
      uint64_t(w) * h > (uint64_t(1) << 25)) {
    return false;
  }
  out->SetPixelFormat(pf24bit);
  out->SetSize(int(w), int(h));
  UINT stride = UINT(out->RowBytes());
  std::vector<uint8_t> pixels(size_t(stride) * h);
  if (FAILED(converter->CopyPixels(nullptr, stride, UINT(pixels.size()), pixels.data()))) {
    return false;
  }
  // WIC delivers the top row first while the bitmap stores its rows bottom-up, so rows are placed
  // one at a time through ScanLine.
  for (UINT y = 0; y < h; ++y) {
    std::memcpy(out->ScanLine(int(y)), pixels.data() + size_t(y) * stride, size_t(w) * 3);
  }
  return true;
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TStream* stream) {
  int64_t avail = stream->Size() - stream->Position();
  if (avail <= 0 || avail > 0x7FFFFFFF) throw EInvalidGraphic(L"JPEG image is not valid");
  std::vector<uint8_t> data(static_cast<size_t>(avail));
  stream->ReadBuffer(data.data(), static_cast<int32_t>(avail));
  // The platform decoder may take seconds to give up on bytes that are no JPEG at all:
  // what is not a JPEG stream up to its first scan never reaches it.
  if (!jpeg::CheckStream(data.data(), data.size(), nullptr, nullptr)) {
    throw EInvalidGraphic(L"JPEG image is not valid");
  }
  // A scratch bitmap, because a failed decode may already have resized it; the current picture
  // stays as it was.
  TBitmap decoded;
  if (!DecodeJpeg(data, &decoded)) throw EInvalidGraphic(L"JPEG image is not valid");
  FData.swap(data);
  FBitmap.Assign(&decoded);
  Changed();
}

void TJPEGImage::SaveToStream(TStream* stream) {
  if (!FData.empty()) stream->WriteBuffer(FData.data(), int32_t(FData.size()));
}

void TJPEGImage::Assign(const TGraphic* source) {
  if (source == this) return;
  if (!source) {
    FData.clear();
    FBitmap.Assign(nullptr);
    Changed();
    return;
  }
  auto* j = dynamic_cast<const TJPEGImage*>(source);
  // Thrown before a member changes, so a refused source leaves the picture intact.
  if (!j) throw EConvertError(L"Cannot assign this picture to a JPEG image");
  FData = j->FData;
  FBitmap.Assign(&j->FBitmap);
  Changed();
}

TGraphic* TJPEGImage::Clone() const {
  auto* j = new TJPEGImage;
  j->Assign(this);
  return j;
}
