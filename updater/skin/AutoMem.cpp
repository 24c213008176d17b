// The scoped buffer of the common unit. Kept apart from the Win32 probes so that the
// portable units that use it (the package digest) build natively too.
#include <cstdlib>
#include <cstring>

#include "Commclass.h"

TAutoMem::TAutoMem(int32_t size) { Allocate(size); }

TAutoMem::~TAutoMem() { FreeBuffer(); }

void TAutoMem::Allocate(int32_t size) {
  FSize = 0;
  FBuffer = size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
  if (FBuffer) {
    FSize = size;
    std::memset(FBuffer, 0, static_cast<size_t>(size));
  }
}

void TAutoMem::ReSize(int32_t size) {
  if (size == FSize || size == 0) return;
  FreeBuffer();
  Allocate(size);
}

void TAutoMem::FreeBuffer() {
  if (!FBuffer) return;
  std::free(FBuffer);
  FBuffer = nullptr;
  FSize = 0;
}
