// The suite programs the guard ends, and finding and ending a program by the path of its
// executable.
#pragma once
#include <windows.h>

#include <string>

namespace guard {

// File names relative to the installation folder, in the order they are handled. A full
// path is the installation folder followed by the entry, with nothing put between them.
inline constexpr const wchar_t* PrimaryApps[] = {
    L"ZaZid.exe",   L"halvex.exe", L"torvin.exe",  L"Quellan.exe", L"mirrok.exe",
    L"gulvat.exe",  L"fennik.exe", L"ravd.exe",    L"Celvix.exe",  L"Ombrin.exe",
    L"jorvas.exe",  L"Brannix.exe", L"idrovel\\idrovel3.exe",
};
inline constexpr const wchar_t* SecondaryApps[] = {
    L"RiVeroVova.exe", L"DoZozi.exe", L"pesdral.exe",
    L"kelmot.exe",     L"Mendral.exe", L"dolvenRask.exe",
};

// The first process, in snapshot order, whose bare executable name or whose executable's
// full file name equals path (the system's case-insensitive comparison); 0 when none does.
DWORD FindProcessByPath(const std::wstring& path);

// Ends (exit code 0) the process FindProcessByPath finds, if any; does not wait for it.
void EndProcessByPath(const std::wstring& path);

// True when a PrimaryApps program runs from installPath (file existence is not tested).
bool AnyPrimaryAppRunning(const std::wstring& installPath);

// Ends the listed programs whose files exist in installPath: in kill mode the PrimaryApps
// first, then in both modes the SecondaryApps, each list in its order.
void EndSuiteApps(const std::wstring& installPath, bool kill);

}  // namespace guard
