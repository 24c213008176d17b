// UTF-16 <-> 8-bit text conversions (the system's ANSI code page by default).
#pragma once
#include <windows.h>

#include <string>

namespace win {

inline std::wstring ToWide(const std::string& text, UINT codePage = CP_ACP) {
  if (text.empty()) return {};
  // The first call only measures. Passing the length keeps embedded nulls and leaves the
  // terminator out of the count.
  int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
  // When measuring fails the result is empty, the same as for empty input.
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          n);
  }
  return out;
}

// Measures, then converts, like ToWide. Characters the ANSI code page lacks are replaced without
// notice, so text may not survive a round trip.
inline std::string ToNarrow(const std::wstring& text, UINT codePage = CP_ACP) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          n, nullptr, nullptr);
  }
  return out;
}

// The folder of a module's file (null: this program), with its trailing separator.
inline std::wstring ModuleFolder(HMODULE module = nullptr) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A truncated path returns the full buffer size, a complete one its length without the
    // terminator: with 260 characters, 259 fits, while 260 means another try with 520.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace win
