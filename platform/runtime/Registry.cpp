/*
 * Holds one open key and does all value access through it; without one, ReadString returns empty
 * text, ValueExists and DeleteValue return false, and the other value calls throw. OpenKey and
 * OpenKeyReadOnly take their path from the root key. KeyExists and DeleteKey start at the open key
 * instead, unless the path is empty or begins with a backslash, or no key is open. The handle and
 * FCurrentPath change together, so the path describes the key that is open.
 */
#include "Registry.h"

#include <algorithm>
#include <vector>

#include "win/UniqueHandle.h"

namespace {

// The key's path without the leading backslashes that mark it as absolute: the registry
// functions take paths below their base key.
std::wstring WithoutRootMark(const std::wstring& key) {
  std::wstring k = key;
  while (!k.empty() && k.front() == L'\\') k.erase(k.begin());
  return k;
}

}  // namespace

TRegistry::TRegistry(REGSAM access) : FAccess(access) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY value) {
  // The open key and its path belong to the old root, so neither may outlive the change.
  CloseKey();
  FRootKey = value;
}

void TRegistry::CloseKey() {
  FCurrentKey.reset();
  FCurrentPath.clear();
}

bool TRegistry::OpenKey(const std::wstring& key, bool canCreate) {
  std::wstring k = WithoutRootMark(key);
  HKEY h = nullptr;
  LONG rc = canCreate ? RegCreateKeyExW(FRootKey, k.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        FAccess, nullptr, &h, nullptr)
                      : RegOpenKeyExW(FRootKey, k.c_str(), 0, FAccess, &h);
  // The new key is opened before the old one is closed, so a failure leaves the current key and
  // path as they were.
  if (rc != ERROR_SUCCESS) return false;
  CloseKey();
  FCurrentKey.reset(h);
  FCurrentPath = k;
  return true;
}

// FAccess is left alone, so a later OpenKey asks for its own rights again; until then WriteString
// and WriteInteger throw, because KEY_READ does not allow setting values.
bool TRegistry::OpenKeyReadOnly(const std::wstring& key) {
  std::wstring k = WithoutRootMark(key);
  HKEY h = nullptr;
  if (RegOpenKeyExW(FRootKey, k.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  CloseKey();
  FCurrentKey.reset(h);
  FCurrentPath = k;
  return true;
}

bool TRegistry::KeyExists(const std::wstring& key) {
  HKEY h = nullptr;
  HKEY base = FCurrentKey && !key.empty() && key[0] != L'\\' ? FCurrentKey.get() : FRootKey;
  if (RegOpenKeyExW(base, WithoutRootMark(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
    return false;
  }
  win::UniqueRegKey opened(h);  // whether it opens is all that is asked
  return true;
}

bool TRegistry::ValueExists(const std::wstring& name) {
  return FCurrentKey.get() &&
         RegQueryValueExW(FCurrentKey.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
             ERROR_SUCCESS;
}

std::wstring TRegistry::ReadString(const std::wstring& name) {
  if (!FCurrentKey.get()) return {};
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(FCurrentKey.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  // Expandable text is returned as stored, with names such as %TEMP% left in place.
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    throw ERegistryException(L"Invalid data type for '" + name + L"'");
  }
  // The value may change between the two calls: retry while it grows.
  for (;;) {
    // The division drops an odd last byte, and the two spare characters make up for it: a size of
    // 10 bytes gives 7 characters, room for 14 bytes.
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
    LONG rc = RegQueryValueExW(FCurrentKey.get(), name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(buf.data()), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    if (rc != ERROR_SUCCESS) return {};
    // Stored with or without its terminator; a text is what comes before its first NUL, as
    // every reader of it through a C string sees it, so nothing after one can sneak into
    // a path formed from the value.
    size_t n = got / sizeof(wchar_t);
    return std::wstring(buf.data(), std::find(buf.data(), buf.data() + n, L'\0'));
  }
}

void TRegistry::WriteString(const std::wstring& name, const std::wstring& value) {
  // The size counts the terminator, so "abc" is stored as 8 bytes. With no key open, the error
  // code set here leads to the same exception as a failed write.
  LONG rc = FCurrentKey.get() ? RegSetValueExW(FCurrentKey.get(), name.c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(value.c_str()),
                                         DWORD((value.size() + 1) * sizeof(wchar_t)))
                        : ERROR_INVALID_HANDLE;
  if (rc != ERROR_SUCCESS) throw ERegistryException(L"Failed to set data for '" + name + L"'");
}

int TRegistry::ReadInteger(const std::wstring& name) {
  DWORD type = 0, value = 0, size = sizeof value;
  // Data longer than four bytes fails the query itself, and shorter data of another type fails the
  // type test; both end in the same exception.
  if (!FCurrentKey.get() || RegQueryValueExW(FCurrentKey.get(), name.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    throw ERegistryException(L"Invalid data type for '" + name + L"'");
  }
  // The bits are kept as they are: WriteInteger stores -1 as 0xFFFFFFFF, and this turns it back
  // into -1.
  return int(value);
}

void TRegistry::WriteInteger(const std::wstring& name, int value) {
  DWORD v = DWORD(value);
  LONG rc = FCurrentKey.get() ? RegSetValueExW(FCurrentKey.get(), name.c_str(), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&v), sizeof v)
                        : ERROR_INVALID_HANDLE;
  if (rc != ERROR_SUCCESS) throw ERegistryException(L"Failed to set data for '" + name + L"'");
}

bool TRegistry::DeleteValue(const std::wstring& name) {
  return FCurrentKey.get() && RegDeleteValueW(FCurrentKey.get(), name.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(const std::wstring& key) {
  HKEY base = FCurrentKey.get() && !key.empty() && key[0] != L'\\' ? FCurrentKey.get() : FRootKey;
  // RegDeleteKeyW refuses a key that still has subkeys, so a tree has to be removed from its
  // leaves up.
  return RegDeleteKeyW(base, WithoutRootMark(key).c_str()) == ERROR_SUCCESS;
}
