/*
 * Computes two process-wide facts on first request and keeps them in file-level caches: an empty
 * first character marks the time text as not built yet, and -1 marks the host probe as not run.
 */
#include "Commclass.h"

#include <windows.h>

#include <cwchar>

#include "BuildTime.h"

namespace {
wchar_t g_buildTime[lumetra::kBuildTimeUnits];
int32_t g_isWow64 = -1;
}  // namespace

const wchar_t* GetLastBuiltTimeStr() {
  if (g_buildTime[0] != 0) return g_buildTime;
  std::swprintf(g_buildTime, lumetra::kBuildTimeUnits, L"%ls %ls", L"" __DATE__, L"" __TIME__);
  lumetra::ReformatBuildTime(g_buildTime);
  return g_buildTime;
}

int32_t IsWow64() {
  if (g_isWow64 != -1) return g_isWow64;
  // Stored before the lookup, so a kernel32 without IsWow64Process also counts as answered.
  g_isWow64 = 0;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  auto isWow64Process =
      kernel ? reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process"))
             : nullptr;
  if (!isWow64Process) return 0;
  BOOL flag = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &flag)) {
    g_isWow64 = 0;
    return 0;
  }
  g_isWow64 = flag;
  return g_isWow64;
}
