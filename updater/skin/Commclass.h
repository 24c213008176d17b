// Small shared utilities of Velqor: the build-time text, the 64-bit host probe and a
// scoped zero-filled buffer.
#pragma once
#include <cstdint>

#include "VelqorApi.h"

// Text of the moment this program was compiled, "YYYY-MM-DD hh:mm:ss". Points to a
// static buffer that lives for the whole run; the caller must not free it.
extern "C" VELQOR_API const wchar_t* GetLastBuiltTimeStr();

// Non-zero when this 32-bit process runs under the emulation layer of a 64-bit Windows.
// Computed once per run.
extern "C" VELQOR_API int32_t IsWow64();

// A zero-filled byte buffer that frees itself at the end of its scope.
class TAutoMem {
 public:
  explicit TAutoMem(int32_t size);
  ~TAutoMem();
  TAutoMem(const TAutoMem&) = delete;
  TAutoMem& operator=(const TAutoMem&) = delete;

  void* GetPtr() const { return FBuffer; }
  int32_t GetSize() const { return FSize; }
  // A different, non-zero size replaces the buffer with fresh zeros; the same size or 0
  // keeps the old buffer and its content.
  void ReSize(int32_t size);
  void FreeBuffer();

 private:
  void Allocate(int32_t size);

  void* FBuffer = nullptr;
  int32_t FSize = 0;
};
