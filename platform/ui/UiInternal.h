// Glue between the units of the UI layer; not for users of the layer.
#pragma once
#include <windows.h>

#include <cstdint>

#include "runtime/RuntimeInternal.h"
#include "win/ScopedGdi.h"
#include "win/UniqueHandle.h"

namespace ui_internal {

// A 32-bit top-down DIB section selected into a memory context of its own, for as long as
// the object lives: the back buffer of painting and the scratch surface of blending.
class Surface32 {
 public:
  // EOutOfResources when the system cannot make it.
  Surface32(int width, int height);
  ~Surface32();
  Surface32(const Surface32&) = delete;
  Surface32& operator=(const Surface32&) = delete;
  HDC dc() const { return FDC.get(); }
  uint8_t* bits() const { return FBits; }

 private:
  // Declared in this order so that the context goes before the bitmap.
  win::UniqueBitmap FBitmap;
  win::UniqueMemoryDC FDC;
  HGDIOBJ FOld = nullptr;
  uint8_t* FBits = nullptr;
};

// One control's paint onto a context: the context's state saved, its origin moved to the
// control's corner (x, y) and its clip cut to the control, all undone at the end of the
// scope, also when the paint raises.
class ControlPaintState {
 public:
  ControlPaintState(HDC dc, int x, int y, int width, int height) noexcept : saved_(dc) {
    ::OffsetViewportOrgEx(dc, x, y, nullptr);
    ::IntersectClipRect(dc, 0, 0, width, height);
  }

 private:
  win::ScopedDCState saved_;
};

}  // namespace ui_internal
