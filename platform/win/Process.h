// This process's standing on the machine: one instance by a named mutex, privileges of its
// own token.
#pragma once
#include <windows.h>

#include "win/UniqueHandle.h"

namespace win {

// Creates the named mutex (default security, not owned). Empty, with nothing left open, when
// it cannot be created or another process already has it; otherwise the owner is what keeps
// later starts out for as long as it lives.
inline UniqueKernelHandle ClaimSingleInstance(const wchar_t* name) {
  UniqueKernelHandle mutex(::CreateMutexW(nullptr, FALSE, name));
  if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) mutex.reset();
  return mutex;
}

// Enables one privilege (e.g. SE_DEBUG_NAME) in this process's token, opened with the given
// rights, leaving the others as they are; false when it is not granted.
inline bool EnablePrivilege(const wchar_t* name, DWORD tokenAccess) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), tokenAccess, &raw)) return false;
  UniqueToken token(raw);
  TOKEN_PRIVILEGES tp = {};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks it.
  return ::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid) &&
         ::AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr) &&
         ::GetLastError() == ERROR_SUCCESS;
}

}  // namespace win
