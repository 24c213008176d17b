// Mendral's outward names, spelled out once for every repair test: the suite's services,
// installers and other programs meet Mendral by these, so a changed letter in the code
// must fail a test.
#pragma once

namespace repairnames {

inline constexpr wchar_t kMutex[] = L"Global\\RADA_FixSvc_B4574D30-B8FA-4C8C-AF26-F9E4AA5985E0";
inline constexpr wchar_t kSafeService[] = L"ZUZoreRev";
inline constexpr wchar_t kSafeDisplayName[] = L"ZQ Safe Service";
inline constexpr wchar_t kSafeProgram[] = L"RIVeroVova.exe";
inline constexpr wchar_t kSafeStopEvent[] =
    L"Global\\6FB74FA0-D5C2-4982-88B5-5B56AD6FD4C0-ZUZoreRev";
inline constexpr wchar_t kDescriptionValue[] = L"Description";
inline constexpr wchar_t kGroupValue[] = L"Group";
inline constexpr wchar_t kSafeDescription[] =
    L"Lumetra的基础公共服务程序，如果停止此服务，Lumetra将不能正常工作。请您保持此服务的开启状态。";
inline constexpr wchar_t kSafeGroup[] = L"Boot File System";
inline constexpr wchar_t kRvsafetyService[] = L"rvsafety";
inline constexpr wchar_t kRvsafetyProgram[] = L"rvsafety.exe";
inline constexpr wchar_t kMessageCaption[] = L"服务管理程序";

}  // namespace repairnames
