/*
 * Reads and writes INI values as text through the system's profile functions and holds no parsed
 * copy, so each call names the file again. Reads go through Profile, which returns either one
 * value or a NUL-separated list of key names. The integer and boolean methods are layers over
 * ReadString and WriteString, and both existence checks are answered from the key list of
 * ReadSection.
 */
#include "IniFiles.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace {

// GetPrivateProfileString with a buffer that grows until the text fits. keys is true for
// the list forms (null section or key), which end with two terminators.
std::wstring Profile(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                     const std::wstring& file, bool list) {
  std::wstring buf(1024, L'\0');
  for (;;) {
    DWORD n = GetPrivateProfileStringW(section, key, def, buf.data(), DWORD(buf.size()),
                                       file.c_str());
    // A truncated result has exactly this length: one short of the buffer for a value, two short
    // for a list. A value of 1023 characters in the first buffer of 1024 may therefore be cut, so
    // it is read again with 4096.
    DWORD full = DWORD(buf.size()) - (list ? 2 : 1);
    if (n < full || buf.size() >= (1u << 24)) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
}

}  // namespace

std::wstring TIniFile::ReadString(const std::wstring& section, const std::wstring& ident,
                                  const std::wstring& defaultValue) {
  return Profile(section.c_str(), ident.c_str(), defaultValue.c_str(), FFileName, false);
}

void TIniFile::WriteString(const std::wstring& section, const std::wstring& ident,
                           const std::wstring& value) {
  // c_str() is never null, so an empty value is stored as empty; a null value would delete the
  // key, which is how DeleteKey works.
  if (!WritePrivateProfileStringW(section.c_str(), ident.c_str(), value.c_str(),
                                  FFileName.c_str())) {
    throw EIniFileException(L"Unable to write to " + FFileName);
  }
}

int TIniFile::ReadInteger(const std::wstring& section, const std::wstring& ident,
                          int defaultValue) {
  std::wstring s = ReadString(section, ident, L"");
  if (s.empty()) return defaultValue;
  const wchar_t* p = s.c_str();
  wchar_t* end = nullptr;
  bool hex = s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X');
  long long v = hex ? std::wcstoll(p + 2, &end, 16) : std::wcstoll(p, &end, 10);
  // The whole text must be a number: "12ab" stops at the 'a' and gives the default. Hexadecimal
  // may use all 32 bits, so "0xFFFFFFFF" becomes -1, while decimal 4294967295 is out of range.
  if (end == p || *end != L'\0' || v < INT32_MIN || v > UINT32_MAX ||
      (!hex && v > INT32_MAX)) {
    return defaultValue;
  }
  return int(v);
}

void TIniFile::WriteInteger(const std::wstring& section, const std::wstring& ident, int value) {
  WriteString(section, ident, std::to_wstring(value));
}

bool TIniFile::ReadBool(const std::wstring& section, const std::wstring& ident,
                        bool defaultValue) {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::wstring& section, const std::wstring& ident, bool value) {
  WriteString(section, ident, value ? L"1" : L"0");
}

std::vector<std::wstring> TIniFile::ReadSection(const std::wstring& section) {
  std::wstring all = Profile(section.c_str(), nullptr, L"", FFileName, true);
  std::vector<std::wstring> keys;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(L'\0', at);
    if (end == std::wstring::npos) end = all.size();
    if (end > at) keys.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return keys;
}

// A section without keys counts as absent, since only its key names are looked at.
bool TIniFile::SectionExists(const std::wstring& section) {
  return !ReadSection(section).empty();
}

// Compares names and not values, so a key with an empty value still exists.
bool TIniFile::ValueExists(const std::wstring& section, const std::wstring& ident) {
  for (const auto& k : ReadSection(section)) {
    if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, k.c_str(), -1, ident.c_str(), -1) ==
        CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

void TIniFile::DeleteKey(const std::wstring& section, const std::wstring& ident) {
  WritePrivateProfileStringW(section.c_str(), ident.c_str(), nullptr, FFileName.c_str());
}

void TIniFile::EraseSection(const std::wstring& section) {
  if (!WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, FFileName.c_str())) {
    throw EIniFileException(L"Unable to write to " + FFileName);
  }
}

void TIniFile::UpdateFile() { WritePrivateProfileStringW(nullptr, nullptr, nullptr, FFileName.c_str()); }
