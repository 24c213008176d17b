// Stand-in for a suite program that registers in the shared registry under one identifier
// and records every message it fetches.
//
//   guard_registrant.exe <Sablink.dll> <id> <record file> <stop event | ->
//
// The record file gets "registered <id>" once the registration stands, then for every
// fetched message "msg <word 0> <word 1> clean|dirty" (dirty: bytes 8 to 1,031 not all
// zero) and, after each round of fetching, "drained". The program leaves when the stop
// event is set (after one last round; "-": no stop event) or after a few minutes; its
// last Release removes the registration.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "GuardNames.h"
#include "ITShareObj.h"

namespace {

std::wstring g_record;

void Record(const char* line) {
  HANDLE f = ::CreateFileW(g_record.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  std::string text = std::string(line) + "\n";
  ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(f);
}

void Drain(ITShareObj* share) {
  ShareMsg msg;
  while (share->GetAppMsg(&msg)) {
    bool clean = true;
    for (size_t i = 2; i < 258; ++i) clean = clean && msg.aWords[i] == 0;
    char line[80];
    std::snprintf(line, sizeof line, "msg %lu %lu %s", static_cast<unsigned long>(msg.aWords[0]),
                  static_cast<unsigned long>(msg.aWords[1]), clean ? "clean" : "dirty");
    Record(line);
  }
  Record("drained");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc != 5) return 2;
  uint32_t id = static_cast<uint32_t>(std::wcstoul(argv[2], nullptr, 10));
  g_record = argv[3];

  HMODULE dll = ::LoadLibraryW(argv[1]);
  auto create = dll ? reinterpret_cast<CreateComponentProc>(
                          ::GetProcAddress(dll, "CreateComponent"))
                    : nullptr;
  ITShareObj* share = nullptr;
  if (!create || create(guardnames::kShareObjIid, reinterpret_cast<void**>(&share)) != S_OK ||
      !share) {
    return 3;
  }
  HANDLE stop = std::wstring(argv[4]) == L"-"
                    ? ::CreateEventW(nullptr, TRUE, FALSE, nullptr)
                    : ::OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  std::wstring eventName =
      L"LumetraGuardRegistrant." + std::to_wstring(id) + L"." +
      std::to_wstring(::GetCurrentProcessId());
  HANDLE own = ::CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
  if (!stop || !own || !share->OpenShare(id) || !share->RegisterApp(0, 0, eventName.c_str())) {
    share->Release();
    return 4;
  }
  char line[40];
  std::snprintf(line, sizeof line, "registered %lu", static_cast<unsigned long>(id));
  Record(line);

  HANDLE waits[] = {own, stop};
  for (;;) {
    DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, 180000);
    if (w == WAIT_OBJECT_0) {
      Drain(share);
      continue;
    }
    if (w == WAIT_OBJECT_0 + 1) Drain(share);
    break;
  }
  share->Release();
  ::CloseHandle(own);
  return 0;
}
