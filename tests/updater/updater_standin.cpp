// Stand-in for a suite program, copied under the suite's names. Each start appends one line
// to "<own path>.started" (its pid, start-up flags and show mode, current folder and
// command line, in UTF-8), then it runs until it is ended. It gives up by itself after a
// minute, so that a failed test leaves nothing behind.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH * 2] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  wchar_t cwd[MAX_PATH * 2] = {};
  ::GetCurrentDirectoryW(MAX_PATH * 2, cwd);
  std::wstring line = L"pid=" + std::to_wstring(::GetCurrentProcessId()) +
                      L"|flags=" + std::to_wstring(startup.dwFlags) +
                      L"|show=" + std::to_wstring(startup.wShowWindow) + L"|cwd=" + cwd +
                      L"|cmd=" + ::GetCommandLineW() + L"\n";
  char utf8[4096] = {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
  HANDLE log = ::CreateFileW((std::wstring(self) + L".started").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    DWORD done = 0;
    ::WriteFile(log, utf8, n > 0 ? n - 1 : 0, &done, nullptr);
    ::CloseHandle(log);
  }
  ::Sleep(60000);
  return 3;
}
