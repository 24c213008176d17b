// The guard's outward names, spelled out once for every guard test. Programs outside this
// system meet the guard by these: a changed letter in the code must fail a test.
#pragma once

namespace guardnames {

inline constexpr wchar_t kMutex[] = L"Global\\Ostrel_AE4AD70F-AB28-4A76-BB4B-4BF09EEABD33";
inline constexpr wchar_t kProbeKey[] = L"SOFTWARE\\Microsoft\\Windows";
inline constexpr wchar_t kTolvaneKey[] = L"SOFTWARE\\Tolvane";
inline constexpr wchar_t kSetupKey[] = L"SOFTWARE\\Tolvane\\Setup";
inline constexpr wchar_t kInstallPathValue[] = L"InstallPath";
inline constexpr wchar_t kSablinkFile[] = L"Sablink.dll";
inline constexpr char kFactoryExport[] = "CreateComponent";
inline constexpr wchar_t kFormCaption[] = L"MainForm";
// ITShareObj, {F3350E74-5E95-4215-96D1-6A35DECBC53B}, as it lies in memory.
inline constexpr unsigned char kShareObjIid[16] = {0x74, 0x0E, 0x35, 0xF3, 0x95, 0x5E,
                                                   0x15, 0x42, 0x96, 0xD1, 0x6A, 0x35,
                                                   0xDE, 0xCB, 0xC5, 0x3B};

// Ended in kill mode, in this order, before the secondary list.
inline constexpr const wchar_t* kPrimaryApps[] = {
    L"ZaZid.exe",  L"halvex.exe", L"torvin.exe",  L"Quellan.exe", L"mirrok.exe",
    L"gulvat.exe", L"fennik.exe", L"ravd.exe",    L"Celvix.exe",  L"Ombrin.exe",
    L"jorvas.exe", L"Brannix.exe", L"idrovel\\idrovel3.exe",
};
// Ended in both modes, in this order.
inline constexpr const wchar_t* kSecondaryApps[] = {
    L"RiVeroVova.exe", L"DoZozi.exe",  L"pesdral.exe",
    L"kelmot.exe",     L"Mendral.exe", L"dolvenRask.exe",
};

// Who is notified, with which command code, in this order.
struct Notification {
  unsigned id;
  unsigned code;
};
inline constexpr Notification kNotifications[] = {{1000, 55}, {1001, 88}, {1002, 104}};

}  // namespace guardnames
