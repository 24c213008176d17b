// GDI+ started for the length of a scope.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

namespace win {

// GDI+ objects must be destroyed before the session ends, so declare it ahead of them.
class GdiplusSession {
 public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    // A failed start leaves zero, which the destructor skips.
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) token_ = 0;
  }
  ~GdiplusSession() {
    if (token_) Gdiplus::GdiplusShutdown(token_);
  }
  // A copy would shut down the same token twice.
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  bool started() const noexcept { return token_ != 0; }

 private:
  ULONG_PTR token_ = 0;
};

}  // namespace win
