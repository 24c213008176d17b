// Stand-in for the suite's service programs, built twice:
//  - STANDIN_SAFE: "RIVeroVova.exe", the service "ZUZoreRev"; it creates the service's stop
//    event and stops when the event is set (or on a stop request);
//  - STANDIN_RVSAFETY: "rvsafety.exe", the service "rvsafety"; run with "-install" it creates
//    that service for itself. When LUMETRA_RVSAFETY_HOLD names an event, the installer first
//    waits (at most 4 s) until a test sets it, so the test can look at Mendral mid-run;
//    LUMETRA_RVSAFETY_DELAY_MS (at most 4000) makes it wait a fixed time instead.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cstdlib>

namespace {

#if defined(STANDIN_SAFE)
constexpr wchar_t kName[] = L"ZUZoreRev";
constexpr wchar_t kStopEvent[] = L"Global\\6FB74FA0-D5C2-4982-88B5-5B56AD6FD4C0-ZUZoreRev";
#elif defined(STANDIN_RVSAFETY)
constexpr wchar_t kName[] = L"rvsafety";
#else
#error "define STANDIN_SAFE or STANDIN_RVSAFETY"
#endif

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stopRequest = nullptr;

void Report(DWORD state) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  ::SetServiceStatus(g_status, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    ::SetEvent(g_stopRequest);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_status = ::RegisterServiceCtrlHandlerExW(kName, Control, nullptr);
  if (!g_status) return;
  g_stopRequest = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waits[2] = {g_stopRequest, nullptr};
  DWORD count = 1;
#if defined(STANDIN_SAFE)
  // A handle left open elsewhere may keep an earlier, already set event alive.
  waits[1] = ::CreateEventW(nullptr, TRUE, FALSE, kStopEvent);
  if (waits[1]) {
    ::ResetEvent(waits[1]);
    count = 2;
  }
#endif
  Report(SERVICE_RUNNING);
  ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
  Report(SERVICE_STOPPED);
}

#if defined(STANDIN_RVSAFETY)
int Install() {
  wchar_t hold[256];
  DWORD n = ::GetEnvironmentVariableW(L"LUMETRA_RVSAFETY_HOLD", hold, 256);
  if (n > 0 && n < 256) {
    if (HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, hold)) {
      ::WaitForSingleObject(event, 4000);
      ::CloseHandle(event);
    }
  }
  n = ::GetEnvironmentVariableW(L"LUMETRA_RVSAFETY_DELAY_MS", hold, 256);
  if (n > 0 && n < 256) ::Sleep(std::min<DWORD>(std::wcstoul(hold, nullptr, 10), 4000));
  wchar_t self[MAX_PATH];
  n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  wchar_t quoted[MAX_PATH + 2];
  std::swprintf(quoted, MAX_PATH + 2, L"\"%ls\"", self);
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return 3;
  SC_HANDLE service = ::CreateServiceW(manager, kName, L"rvsafety service", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL, quoted, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
  int rc = service ? 0 : 4;
  if (service) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return rc;
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandTail, int) {
#if defined(STANDIN_RVSAFETY)
  if (commandTail && std::wcsstr(commandTail, L"-install")) return Install();
#endif
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kName), ServiceMain}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
