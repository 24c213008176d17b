// The registry accessor: one open key at a time under a root key, with the access rights
// given at construction.
#pragma once
#include <windows.h>

#include <string>

#include "Classes.h"
#include "win/UniqueHandle.h"

class TRegistry : public TObject {
 public:
  explicit TRegistry(REGSAM access = KEY_ALL_ACCESS);
  ~TRegistry() override;

  HKEY RootKey() const { return FRootKey; }
  // Closes the open key; the default root is HKEY_CURRENT_USER.
  void SetRootKey(HKEY value);
  REGSAM Access() const { return FAccess; }
  void SetAccess(REGSAM value) { FAccess = value; }
  HKEY CurrentKey() const { return FCurrentKey.get(); }
  const std::wstring& CurrentPath() const { return FCurrentPath; }

  // Opens key (relative to the root) with the accessor's rights, creating it when canCreate
  // and it is missing; closes the key open before. False when it cannot be opened.
  bool OpenKey(const std::wstring& key, bool canCreate);
  // Opens key for reading only (KEY_READ), whatever Access says.
  bool OpenKeyReadOnly(const std::wstring& key);
  void CloseKey();
  bool KeyExists(const std::wstring& key);

  bool ValueExists(const std::wstring& name);
  // A missing value reads as the empty text; a value of another type raises
  // ERegistryException.
  std::wstring ReadString(const std::wstring& name);
  // REG_SZ; ERegistryException when the write fails.
  void WriteString(const std::wstring& name, const std::wstring& value);
  // A missing value or one of another type raises ERegistryException.
  int ReadInteger(const std::wstring& name);
  void WriteInteger(const std::wstring& name, int value);
  bool DeleteValue(const std::wstring& name);
  bool DeleteKey(const std::wstring& key);

 private:
  HKEY FRootKey = HKEY_CURRENT_USER;
  win::UniqueRegKey FCurrentKey;
  std::wstring FCurrentPath;
  REGSAM FAccess;
};
