// Resloader: the resource package, Data\Resource.dat, that supplies every picture of
// Velqor's skinned windows. The file is read whole and verified once; pictures are then
// handed out by id, decoded anew from JPEG, PNG or BMP data on each request.
#pragma once
#include <cstdint>
#include <string>

#include "Md5.h"
#include "runtime/Classes.h"
#include "ui/Picture.h"

class TImage;
class TImageButton;

class TResoureLoader : public TObject {
 public:
  // Loads the package from its default place when none is loaded yet.
  TResoureLoader();
  ~TResoureLoader() override;

  // Reads and verifies a package; an empty path means <installation folder>Data\Resource.dat.
  // A path where no file exists changes nothing (a loaded package stays loaded); the same
  // path again, in any letter case, is not read twice. A package that fails the check, or
  // cannot be read, leaves nothing loaded.
  void LoadPackage(const std::wstring& path);
  // Signatures and digest of the package in memory; keeps the value at offset 24.
  bool CheckPackage();

  // Decodes picture id into picture. No when no package is loaded, the id is not in the
  // directory, its entry lies outside the file or has an unknown kind, or a BMP entry does
  // not decode. A JPEG or PNG entry that does not decode passes the decoder's
  // EInvalidGraphic on. Whatever fails leaves picture as it was.
  bool LoadPicture(int32_t id, TPicture* picture);
  // LoadPicture into an image element's picture.
  bool LoadImagePicture(int32_t id, TImage* image);
  // The normal, hot and down pictures of a button, in this order; stops at the first that
  // fails (the later ones stay as they were). Yes only when all three were set.
  bool LoadButtonPictures(int32_t normalId, int32_t hotId, int32_t downId, TImageButton* button);

  // MD5 of stream from its position over length bytes (0, less, or beyond the end: up to
  // the end), read in 8192-byte blocks.
  TMd5Digest StreamMD5(TStream* stream, int64_t length);

  // The header value at offset 24 of the package last verified; interpreted by nobody.
  uint32_t KeptValue() const { return FKeptValue; }
  // Whether a package is loaded (held by the unit, shared by every instance).
  static bool PackageLoaded();

 private:
  uint32_t FKeptValue = 0;
};

// The program's loader: created when the program starts, before any window, and freed
// when it ends.
extern TResoureLoader* Resloader;
