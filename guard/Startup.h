// The guard's start-up checks: one instance per machine, write access to the machine-wide
// registry, the debug privilege.
#pragma once
#include <windows.h>

namespace guard {

inline constexpr wchar_t kMutexName[] = L"Global\\Ostrel_AE4AD70F-AB28-4A76-BB4B-4BF09EEABD33";
inline constexpr wchar_t kProbeKey[] = L"SOFTWARE\\Microsoft\\Windows";

// Creates the machine-wide mutex; null (nothing left open) when it cannot be created or
// another instance holds it. The handle is meant to stay open while the program runs.
HANDLE ClaimSingleInstance(const wchar_t* name = kMutexName);

// Writes and deletes the unnamed value of root\subKey, opened with all access rights; true
// when the deletion succeeded. An unnamed value the key held before comes back exactly
// (type and data), so the probe costs the key nothing.
bool ProbeWriteAccess(HKEY root = HKEY_LOCAL_MACHINE, const wchar_t* subKey = kProbeKey);

// Enables SeDebugPrivilege for this process; a refusal is ignored by the caller.
bool EnableDebugPrivilege();

}  // namespace guard
