// The repair steps of Mendral: make sure "ZUZoreRev" exists, is configured and runs, then
// that "rvsafety" is installed and runs; or remove "ZUZoreRev" again.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ServiceManager.h"

namespace repair {

inline constexpr wchar_t kMutexName[] =
    L"Global\\RADA_FixSvc_B4574D30-B8FA-4C8C-AF26-F9E4AA5985E0";
inline constexpr wchar_t kSafeServiceName[] = L"ZUZoreRev";
inline constexpr wchar_t kSafeDisplayName[] = L"ZQ Safe Service";
inline constexpr wchar_t kSafeProgram[] = L"RIVeroVova.exe";
inline constexpr DWORD kSafeServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
inline constexpr wchar_t kSafeStopEvent[] =
    L"Global\\6FB74FA0-D5C2-4982-88B5-5B56AD6FD4C0-ZUZoreRev";
inline constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
inline constexpr wchar_t kSafeDescription[] =
    L"Lumetra的基础公共服务程序，如果停止此服务，Lumetra将不能正常工作。请您保持此服务的开启状态。";
inline constexpr wchar_t kSafeGroup[] = L"Boot File System";
inline constexpr wchar_t kRvsafetyServiceName[] = L"rvsafety";
inline constexpr wchar_t kRvsafetyProgram[] = L"rvsafety.exe";
inline constexpr DWORD kInstallerWaitMs = 5000;

inline constexpr wchar_t kMessageCaption[] = L"服务管理程序";

// Status codes shared by the steps and the driver.
enum RepairStatus : int32_t {
  kNotStarted = 0,
  kWorking = 1,
  kSafeCreated = 2,
  kSafeWasRunning = 3,
  kSafeStarted = 4,
  kRvsafetyDone = 5,
  kNoManager = -1,
  kNoFolder = -2,
  kNoSafeProgram = -3,
  kCreateFailed = -4,
  kRvsafetyFailed = -5,  // has a message, but no step sets it
};

// The message box text of a negative code; null for every other code.
const wchar_t* StatusMessage(int32_t status);

// Written whole by the worker threads, read by the UI thread's timer.
struct RepairState {
  std::atomic<int32_t> status{kNotStarted};
  std::atomic<int32_t> progress{0};
};

// What the steps reach outside themselves that a test may need to replace.
struct RepairEnv {
  std::function<std::unique_ptr<ServiceManager>()> openManager = OpenSystemServiceManager;
  // Mendral's folder with its trailing backslash; empty when it cannot be determined.
  std::function<std::wstring()> ownFolder = DefaultOwnFolder;

  static std::wstring DefaultOwnFolder();
};

// Step 1: "ZUZoreRev". Ends with status 2, 3 or 4, or a negative code.
void RepairSafeService(RepairState& state, const RepairEnv& env);
// Step 2: "rvsafety". Always ends with status 5.
void RepairRvsafetyService(RepairState& state, const RepairEnv& env);
// "-uninstall": asks "ZUZoreRev" to stop and marks it for deletion; reports nothing.
void UninstallSafeService(const RepairEnv& env);

// The command-line switches, found as substrings anywhere in the text after the program name.
struct Switches {
  bool uninstall = false;
  bool hide = false;
};
Switches ParseSwitches(const std::wstring& commandTail);

}  // namespace repair
