#include "ProcessControl.h"

#include <windows.h>
#include <tlhelp32.h>

#include "win/Text.h"
#include "win/UniqueHandle.h"

namespace velqor {

bool ProcessEndAPP(const std::string& name) {
  win::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  bool answer = true;
  const DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    std::string image = win::ToNarrow(entry.szExeFile);
    size_t cut = image.rfind('\\');
    if (cut != std::string::npos) image.erase(0, cut + 1);
    if (image != name || entry.th32ProcessID == self) continue;
    win::UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (!process || !::TerminateProcess(process.get(), kEndedExitCode)) answer = false;
  }
  return answer;
}

bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show) {
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!parameters.empty()) commandLine += L" " + parameters;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (!show) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

}  // namespace velqor
