#include "Netcheck.h"

#include <winsock2.h>
#include <objbase.h>

#include <new>

#ifndef BRANNIX_PROBE_HOST_FIRST
#error "BRANNIX_PROBE_HOST_FIRST and BRANNIX_PROBE_HOST_SECOND come from the build"
#endif

namespace brannix {
namespace {

bool g_watcherSocketStarted = false;
LONG g_watcherCount = 0;
constexpr DWORD kCheckWaitMs = 3000;

// A probe thread keeps the library loaded until it has left its code.
HMODULE PinThisModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&PinThisModule), &self);
  return self;
}

struct ProbeStart {
  TNetCheck* check;
  HMODULE pin;
};

}  // namespace

const char* ProbeHostFirst() { return BRANNIX_PROBE_HOST_FIRST; }
const char* ProbeHostSecond() { return BRANNIX_PROBE_HOST_SECOND; }

TNetCheck* TNetStatus::check_ = nullptr;

TNetCheck::TNetCheck() {
  InitializeCriticalSection(&serial_);
  result_ = false;
  CoInitialize(nullptr);
  if (!g_watcherSocketStarted) {
    WSADATA data;
    if (WSAStartup(0x0002, &data) == 0) g_watcherSocketStarted = true;
  }
  request_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ++g_watcherCount;
}

TNetCheck::~TNetCheck() {
  --g_watcherCount;
  if (probe_) CloseHandle(probe_);
  if (request_) CloseHandle(request_);
  if (done_) CloseHandle(done_);
  if (g_watcherCount == 0 && g_watcherSocketStarted) {
    WSACleanup();
    g_watcherSocketStarted = false;
  }
  CoUninitialize();
  DeleteCriticalSection(&serial_);
}

void TNetCheck::Quit() {
  quit_ = true;
  if (request_) SetEvent(request_);
}

bool TNetCheck::Idle() const { return probesRunning_ == 0; }

bool TNetCheck::CheckNetwork() {
  EnterCriticalSection(&serial_);
  result_ = false;
  ResetEvent(done_);
  if (probe_) {
    CloseHandle(probe_);  // the thread of an earlier check runs on without its handle
    probe_ = nullptr;
  }
  ProbeStart* start = new (std::nothrow) ProbeStart{this, PinThisModule()};
  if (start) {
    InterlockedIncrement(&probesRunning_);
    probe_ = CreateThread(nullptr, 0, &TNetCheck::ProbeRoutine, start, 0, nullptr);
    if (!probe_) {
      InterlockedDecrement(&probesRunning_);
      if (start->pin) FreeLibrary(start->pin);
      delete start;
    }
  }
  SetEvent(request_);
  WaitForSingleObject(done_, kCheckWaitMs);
  bool online = result_;
  LeaveCriticalSection(&serial_);
  return online;
}

DWORD WINAPI TNetCheck::ProbeRoutine(void* param) {
  ProbeStart start = *static_cast<ProbeStart*>(param);
  delete static_cast<ProbeStart*>(param);
  TNetCheck* self = start.check;
  if (WaitForSingleObject(self->request_, INFINITE) == WAIT_OBJECT_0 && !self->quit_) {
    bool found = gethostbyname(BRANNIX_PROBE_HOST_FIRST) != nullptr ||
                 gethostbyname(BRANNIX_PROBE_HOST_SECOND) != nullptr;
    self->result_ = found;
    SetEvent(self->done_);
  }
  InterlockedDecrement(&self->probesRunning_);
  if (start.pin) FreeLibraryAndExitThread(start.pin, 0);
  return 0;
}

void TNetStatus::Create() {
  if (!check_) check_ = new (std::nothrow) TNetCheck();
}

void TNetStatus::Destroy() {
  if (!check_) return;
  check_->Quit();
  // A probe still inside a lookup keeps using the watcher: leave it allocated then.
  if (check_->Idle()) delete check_;
  check_ = nullptr;
}

bool TNetStatus::CheckNetwork() { return check_ && check_->CheckNetwork(); }

}  // namespace brannix
