/*
 * Tests write access to a registry key by using it: the unnamed value is saved, overwritten with a
 * DWORD, deleted and put back. Saving must come first, because the write replaces the old type and
 * data.
 */
#include "Startup.h"

#include <vector>

#include "win/UniqueHandle.h"

namespace guard {

namespace {

struct SavedValue {
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

SavedValue SaveUnnamedValue(HKEY key) {
  SavedValue saved;
  DWORD size = 0;
  LSTATUS rc = ::RegQueryValueExW(key, nullptr, nullptr, &saved.type, nullptr, &size);
  // The value may grow between the two calls; ask again until the buffer holds it.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    saved.data.resize(size);
    rc = ::RegQueryValueExW(key, nullptr, nullptr, &saved.type,
                            saved.data.empty() ? nullptr : saved.data.data(), &size);
    if (rc == ERROR_SUCCESS) {
      // The second call's size counts: a value that shrank from 12 bytes to 8 in between is cut to
      // 8.
      saved.data.resize(size);
      saved.present = true;
      break;
    }
  }
  return saved;
}

}  // namespace

bool ProbeWriteAccess(HKEY root, const wchar_t* subKey) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, subKey, 0, KEY_ALL_ACCESS, &raw) != ERROR_SUCCESS) return false;
  win::UniqueRegKey key(raw);
  SavedValue saved = SaveUnnamedValue(key.get());
  const DWORD zero = 0;
  ::RegSetValueExW(key.get(), nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                   sizeof zero);
  bool deleted = ::RegDeleteValueW(key.get(), nullptr) == ERROR_SUCCESS;
  // Asks for presence, not size: an existing value without data is put back too, and an absent one
  // stays absent.
  if (saved.present) {
    ::RegSetValueExW(key.get(), nullptr, 0, saved.type,
                     saved.data.empty() ? nullptr : saved.data.data(),
                     static_cast<DWORD>(saved.data.size()));
  }
  return deleted;
}

}  // namespace guard
