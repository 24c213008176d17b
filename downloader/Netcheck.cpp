#include "Netcheck.h"

#include <winsock2.h>
#include <objbase.h>

#include <new>

#include "Seams.h"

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

}  // namespace

// What one check shares with its own probe thread, and with nothing else: a probe that
// outlives its check's wait answers into this, never into a later check's answer.
struct TNetCheck::Probe {
  TNetCheck* check;
  HMODULE pin;
  win::UniqueKernelHandle done;
  volatile bool result = false;
  volatile LONG refs = 2;  // the check and the thread

  void Release() {
    if (InterlockedDecrement(&refs) == 0) delete this;
  }
};

const char* ProbeHostFirst() { return BRANNIX_PROBE_HOST_FIRST; }
const char* ProbeHostSecond() { return BRANNIX_PROBE_HOST_SECOND; }

TNetCheck* TNetStatus::check_ = nullptr;

TNetCheck::TNetCheck() {
  CoInitialize(nullptr);
  if (!g_watcherSocketStarted) {
    WSADATA data;
    if (WSAStartup(0x0002, &data) == 0) g_watcherSocketStarted = true;
  }
  request_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ++g_watcherCount;
}

TNetCheck::~TNetCheck() {
  --g_watcherCount;
  probe_.reset();
  request_.reset();
  if (g_watcherCount == 0 && g_watcherSocketStarted) {
    WSACleanup();
    g_watcherSocketStarted = false;
  }
  CoUninitialize();
}

void TNetCheck::Quit() {
  quit_ = true;
  if (request_) SetEvent(request_.get());
}

bool TNetCheck::Idle() const { return probesRunning_ == 0; }

bool TNetCheck::CheckNetwork() {
  LockHold hold(serial_);
  Probe* probe = new (std::nothrow) Probe{this, nullptr, win::UniqueKernelHandle(
                                              CreateEventW(nullptr, TRUE, FALSE, nullptr))};
  if (!probe) return false;
  if (!probe->done) {
    delete probe;
    return false;
  }
  probe->pin = PinThisModule();
  probe_.reset();  // the thread of an earlier check runs on without its handle
  InterlockedIncrement(&probesRunning_);
  probe_.reset(CreateThread(nullptr, 0, &TNetCheck::ProbeRoutine, probe, 0, nullptr));
  if (!probe_) {
    InterlockedDecrement(&probesRunning_);
    if (probe->pin) FreeLibrary(probe->pin);
    probe->Release();  // the thread's share
  }
  SetEvent(request_.get());
  WaitForSingleObject(probe->done.get(), kCheckWaitMs);
  bool online = probe->result;
  probe->Release();
  return online;
}

DWORD WINAPI TNetCheck::ProbeRoutine(void* param) {
  Probe* probe = static_cast<Probe*>(param);
  TNetCheck* self = probe->check;
  HMODULE pin = probe->pin;
  if (WaitForSingleObject(self->request_.get(), INFINITE) == WAIT_OBJECT_0 && !self->quit_) {
#ifdef BRANNIX_TEST_SEAMS
    if (seams::g_probeDelayMs > 0) Sleep(static_cast<DWORD>(seams::g_probeDelayMs));
#endif
    bool found = gethostbyname(BRANNIX_PROBE_HOST_FIRST) != nullptr ||
                 gethostbyname(BRANNIX_PROBE_HOST_SECOND) != nullptr;
    probe->result = found;
    SetEvent(probe->done.get());
  }
  probe->Release();
  InterlockedDecrement(&self->probesRunning_);
  if (pin) FreeLibraryAndExitThread(pin, 0);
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

