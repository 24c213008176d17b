// The guard's start-up checks beside one instance per machine (kMutexName) and the debug
// privilege: write access to the machine-wide registry.
#pragma once
#include <windows.h>

namespace guard {

inline constexpr wchar_t kMutexName[] = L"Global\\Ostrel_AE4AD70F-AB28-4A76-BB4B-4BF09EEABD33";
inline constexpr wchar_t kProbeKey[] = L"SOFTWARE\\Microsoft\\Windows";

// Writes and deletes the unnamed value of root\subKey, opened with all access rights; true
// when the deletion succeeded. An unnamed value the key held before comes back exactly
// (type and data), so the probe costs the key nothing.
bool ProbeWriteAccess(HKEY root = HKEY_LOCAL_MACHINE, const wchar_t* subKey = kProbeKey);

}  // namespace guard
