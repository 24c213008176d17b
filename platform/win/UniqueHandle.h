// One move-only owner per Win32 handle kind, with its "no handle" value named.
#pragma once
#include <windows.h>

#include <utility>

namespace win {

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle h) noexcept : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::Invalid(); }
  Handle release() noexcept { return std::exchange(h_, Traits::Invalid()); }
  // Closing keeps the thread's last error: a failed call's code survives the owners that
  // its caller's scope lets go on the way out.
  void reset(Handle h = Traits::Invalid()) noexcept {
    if (h_ != Traits::Invalid()) {
      DWORD error = ::GetLastError();
      Traits::Close(h_);
      ::SetLastError(error);
    }
    h_ = h;
  }

 private:
  Handle h_ = Traits::Invalid();
};

// A kind whose "no handle" is null and that one call frees.
template <typename H, auto Free>
struct NullHandleTraits {
  using Handle = H;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { Free(h); }
};

// Kernel objects whose "no handle" is null (events, mutexes, threads, processes, mappings).
using KernelHandleTraits = NullHandleTraits<HANDLE, &::CloseHandle>;

// Files and toolhelp snapshots, whose "no handle" is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::CloseHandle(h); }
};

using MappedViewTraits = NullHandleTraits<void*, &::UnmapViewOfFile>;
using RegKeyTraits = NullHandleTraits<HKEY, &::RegCloseKey>;
using ServiceHandleTraits = NullHandleTraits<SC_HANDLE, &::CloseServiceHandle>;
using ModuleTraits = NullHandleTraits<HMODULE, &::FreeLibrary>;
using GdiObjectTraits = NullHandleTraits<HGDIOBJ, &::DeleteObject>;
// Memory device contexts (CreateCompatibleDC).
using MemoryDCTraits = NullHandleTraits<HDC, &::DeleteDC>;

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueSnapshot = UniqueHandle<FileHandleTraits>;
using UniqueView = UniqueHandle<MappedViewTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;
using UniqueServiceHandle = UniqueHandle<ServiceHandleTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueMemoryDC = UniqueHandle<MemoryDCTraits>;
// Access tokens are kernel objects.
using UniqueToken = UniqueHandle<KernelHandleTraits>;

// GDI objects by their own handle type, so an owner hands out an HFONT, HBRUSH, ... as is.
template <typename H>
using TypedGdiObjectTraits = NullHandleTraits<H, &::DeleteObject>;

using UniqueFont = UniqueHandle<TypedGdiObjectTraits<HFONT>>;
using UniqueBrush = UniqueHandle<TypedGdiObjectTraits<HBRUSH>>;
using UniquePen = UniqueHandle<TypedGdiObjectTraits<HPEN>>;
using UniqueBitmap = UniqueHandle<TypedGdiObjectTraits<HBITMAP>>;
using UniqueRegion = UniqueHandle<TypedGdiObjectTraits<HRGN>>;
// Memory the system hands out with LocalAlloc (FormatMessage's buffer, ...), and GlobalAlloc
// blocks (streams on a global block).
using UniqueLocalMemory = UniqueHandle<NullHandleTraits<HLOCAL, &::LocalFree>>;
using UniqueGlobalMemory = UniqueHandle<NullHandleTraits<HGLOBAL, &::GlobalFree>>;

}  // namespace win
