/*
 * Looks up running programs by path in a process snapshot and ends them. Each search takes a fresh
 * snapshot and stops at the first match, so handling a list may walk the processes once per
 * program. Process id 0 stands for no match.
 */
#include "ProcessList.h"

#include <psapi.h>
#include <tlhelp32.h>

#include "win/Files.h"
#include "win/UniqueHandle.h"

namespace guard {

// Nine 4-byte fields (36) and 260 two-byte characters (520) make 556 in a 32-bit build; 8-byte
// pointers enlarge the entry, so a 64-bit build stops here.
static_assert(sizeof(PROCESSENTRY32W) == 556, "wide snapshot entries are 556 bytes");

namespace {

bool SamePath(const wchar_t* a, const std::wstring& b) {
  return ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

// The full file name of the first module of the process (its executable); empty when the
// process cannot be opened or read.
std::wstring ExecutableOf(DWORD pid) {
  win::UniqueKernelHandle process(
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return {};
  HMODULE first = nullptr;
  DWORD needed = 0;
  if (!::EnumProcessModules(process.get(), &first, sizeof first, &needed) || !first) return {};
  wchar_t name[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameExW(process.get(), first, name, MAX_PATH);
  // A failed call gives n = 0 and so an empty name, which the caller skips.
  return std::wstring(name, n < MAX_PATH ? n : MAX_PATH - 1);
}

}  // namespace

DWORD FindProcessByPath(const std::wstring& path) {
  win::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (SamePath(entry.szExeFile, path)) return entry.th32ProcessID;
    // Snapshot entries carry a bare name, so a full path can match only here, after opening the
    // process.
    std::wstring executable = ExecutableOf(entry.th32ProcessID);
    if (!executable.empty() && SamePath(executable.c_str(), path)) return entry.th32ProcessID;
  }
  return 0;
}

void EndProcessByPath(const std::wstring& path) {
  DWORD pid = FindProcessByPath(path);
  if (pid == 0) return;
  win::UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (process) ::TerminateProcess(process.get(), 0);
}

bool AnyPrimaryAppRunning(const std::wstring& installPath) {
  for (const wchar_t* app : PrimaryApps) {
    if (FindProcessByPath(installPath + app) != 0) return true;
  }
  return false;
}

void EndSuiteApps(const std::wstring& installPath, bool kill) {
  auto endListed = [&installPath](const auto& list) {
    for (const wchar_t* app : list) {
      std::wstring path = installPath + app;
      // Tested first: without the file, no snapshot is taken for this program.
      if (win::IsFile(path)) EndProcessByPath(path);
    }
  };
  if (kill) endListed(PrimaryApps);
  endListed(SecondaryApps);
}

}  // namespace guard
