#include "Resloader.h"

#include <windows.h>

#include <exception>
#include <memory>

#include "ImgBtn.h"
#include "ResloaderPackage.h"
#include "ui/ExtCtrls.h"
#include "ui/Jpeg.h"
#include "ui/PngImage.h"
#include "win/Files.h"
#include "win/Text.h"

namespace {

// The package is the unit's, not an instance's: one per process.
std::wstring g_packagePath;
std::unique_ptr<TMemoryStream> g_package;
bool g_loaded = false;

std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

}  // namespace

TResoureLoader* Resloader = nullptr;

TResoureLoader::TResoureLoader() {
  if (!g_loaded) LoadPackage(L"");
}

TResoureLoader::~TResoureLoader() = default;

bool TResoureLoader::PackageLoaded() { return g_loaded; }

void TResoureLoader::LoadPackage(const std::wstring& path) {
  const std::wstring file = path.empty() ? win::ModuleFolder() + L"Data\\Resource.dat" : path;
  if (!win::IsFile(file)) return;
  if (!g_package) {
    g_package = std::make_unique<TMemoryStream>();
  } else if (g_loaded && Lower(file) == Lower(g_packagePath)) {
    return;
  }
  // A new path is taken also after a load that failed its check, so that the file named
  // is the one read.
  g_packagePath = file;
  g_package->Clear();
  g_loaded = false;
  bool read = false;
  try {
    g_package->LoadFromFile(g_packagePath);
    read = true;
  } catch (const std::exception&) {
    // Unreadable (locked, gone meanwhile, too large for memory): nothing is loaded.
  }
  g_loaded = read && CheckPackage();
  if (!g_loaded) g_package->Clear();
}

bool TResoureLoader::CheckPackage() {
  if (!g_package) return false;
  const auto* image = static_cast<const uint8_t*>(g_package->Memory());
  return lumetra::CheckPackageImage(image, static_cast<size_t>(g_package->Size()), &FKeptValue);
}

bool TResoureLoader::LoadPicture(int32_t id, TPicture* picture) {
  if (!g_loaded || !picture) return false;
  lumetra::TPackagePicture entry;
  if (!lumetra::FindPackagePicture(static_cast<const uint8_t*>(g_package->Memory()),
                                   static_cast<size_t>(g_package->Size()), id, &entry)) {
    return false;
  }
  if (entry.Kind != lumetra::kPictureJpeg && entry.Kind != lumetra::kPicturePng &&
      entry.Kind != lumetra::kPictureBmp) {
    return false;
  }
  TMemoryStream data;
  try {
    data.WriteBuffer(entry.Data, static_cast<int32_t>(entry.Size));
  } catch (const std::exception&) {
    return false;  // no memory for a copy of it
  }
  data.SetPosition(0);

  // Each decoder lives only for this request; an error leaves picture untouched.
  switch (entry.Kind) {
    case lumetra::kPictureJpeg: {
      TJPEGImage jpeg;
      jpeg.LoadFromStream(&data);
      picture->Assign(&jpeg);
      return true;
    }
    case lumetra::kPicturePng: {
      TPngImage png;
      png.LoadFromStream(&data);
      picture->Assign(&png);
      return true;
    }
    default: {
      TBitmap bitmap;
      try {
        bitmap.LoadFromStream(&data);
      } catch (const std::exception&) {
        return false;  // a bitmap that does not decode is a plain no
      }
      picture->Assign(&bitmap);
      return true;
    }
  }
}

bool TResoureLoader::LoadImagePicture(int32_t id, TImage* image) {
  return image && LoadPicture(id, image->Picture());
}

bool TResoureLoader::LoadButtonPictures(int32_t normalId, int32_t hotId, int32_t downId,
                                        TImageButton* button) {
  if (!button) return false;
  TPicture picture;
  if (!LoadPicture(normalId, &picture)) return false;
  button->SetNormalPicture(&picture);
  if (!LoadPicture(hotId, &picture)) return false;
  button->SetHotPicture(&picture);
  if (!LoadPicture(downId, &picture)) return false;
  button->SetDownPicture(&picture);
  return true;
}

TMd5Digest TResoureLoader::StreamMD5(TStream* stream, int64_t length) {
  return Md5OfSource([stream](void* buffer, int32_t size) { return stream->Read(buffer, size); },
                     length > 0 ? static_cast<uint64_t>(length) : 0);
}

namespace {

// The unit's start and end: the program's loader exists before any window is made.
struct TResloaderUnit {
  TResloaderUnit() { Resloader = new TResoureLoader(); }
  ~TResloaderUnit() {
    delete Resloader;
    Resloader = nullptr;
    g_package.reset();
    g_loaded = false;
  }
} g_unit;

}  // namespace
