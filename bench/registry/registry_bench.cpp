// Round trips per second between two processes: a message posted through the shared
// registry and fetched on the receiver's event, answered the same way; against the same
// ping-pong of 1,032 bytes over a named pipe, measured in the same run.
//
//   registry_bench [--rounds N]        (default 20000; Sablink.dll beside the program)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ITShareObj.h"
#include "win/Clock.h"
#include "win/Text.h"
#include "win/UniqueHandle.h"

namespace {

constexpr uint32_t kPingId = 1004;  // the measuring process
constexpr uint32_t kPongId = 1005;  // the answering child

ITShareObj* CreateShare() {
  static HMODULE dll = LoadLibraryW((win::ModuleFolder() + L"Sablink.dll").c_str());
  auto create = dll ? reinterpret_cast<CreateComponentProc>(GetProcAddress(dll, "CreateComponent"))
                    : nullptr;
  void* out = nullptr;
  if (!create || create(sablink::kShareObjIid, &out) != S_OK) return nullptr;
  return static_cast<ITShareObj*>(out);
}

// Opens the registry as id and registers under a fresh event of its own.
struct Registered {
  win::UniqueKernelHandle event;
  ITShareObj* share = nullptr;
  bool Open(uint32_t id, const std::wstring& name) {
    event.reset(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
    share = CreateShare();
    return event && share && share->OpenShare(id) && share->RegisterApp(0, 0, name.c_str());
  }
  // Waits for the next message; false after 10 s without one.
  bool Take(ShareMsg* msg) {
    while (!share->GetAppMsg(msg)) {
      if (WaitForSingleObject(event.get(), 10000) != WAIT_OBJECT_0) return false;
    }
    return true;
  }
  ~Registered() {
    if (share) share->Release();
  }
};

bool ReadAll(HANDLE h, void* data, DWORD size) {
  auto* p = static_cast<char*>(data);
  while (size) {
    DWORD n = 0;
    if (!ReadFile(h, p, size, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

bool WriteAll(HANDLE h, const void* data, DWORD size) {
  DWORD n = 0;
  return WriteFile(h, data, size, &n, nullptr) && n == size;
}

int ShareChild(const std::wstring& name, const std::wstring& ready) {
  Registered me;
  if (!me.Open(kPongId, name)) return 2;
  win::UniqueKernelHandle r(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str()));
  SetEvent(r.get());
  ShareMsg msg;
  while (me.Take(&msg)) {
    if (msg.aWords[1] == 0) break;  // the end
    msg.aWords[0] = kPingId;
    if (!me.share->PostAppMsg(kPingId, &msg)) return 3;
  }
  return 0;
}

int PipeChild(const std::wstring& pipe) {
  win::UniqueFile h(CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!h) return 2;
  ShareMsg msg;
  while (ReadAll(h.get(), &msg, sizeof msg)) {
    if (msg.aWords[1] == 0) break;
    if (!WriteAll(h.get(), &msg, sizeof msg)) return 3;
  }
  return 0;
}

bool StartSelf(const std::wstring& args, win::UniqueKernelHandle* process) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" " + args;
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  process->reset(pi.hProcess);
  return true;
}

// Round trips per second through the registry; 0 on failure.
double MeasureShare(unsigned rounds) {
  std::wstring tag = std::to_wstring(GetCurrentProcessId());
  Registered me;
  if (!me.Open(kPingId, L"sablink_bench_ping_" + tag)) {
    std::fprintf(stderr, "cannot register as %u (is another program using it?)\n", kPingId);
    return 0;
  }
  std::wstring ready = L"sablink_bench_ready_" + tag;
  win::UniqueKernelHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  win::UniqueKernelHandle child;
  if (!StartSelf(L"--share-child sablink_bench_pong_" + tag + L" " + ready, &child)) return 0;
  HANDLE both[2] = {readyEvent.get(), child.get()};
  if (WaitForMultipleObjects(2, both, FALSE, 15000) != WAIT_OBJECT_0) return 0;

  ShareMsg msg = {};
  double start = win::SecondsNow();
  for (unsigned i = 1; i <= rounds; ++i) {
    msg.aWords[0] = kPongId;
    msg.aWords[1] = i;
    ShareMsg back;
    if (!me.share->PostAppMsg(kPongId, &msg) || !me.Take(&back) || back.aWords[1] != i) {
      std::fprintf(stderr, "registry round trip %u failed\n", i);
      return 0;
    }
  }
  double seconds = win::SecondsNow() - start;
  msg.aWords[1] = 0;
  me.share->PostAppMsg(kPongId, &msg);
  WaitForSingleObject(child.get(), 10000);
  return rounds / seconds;
}

double MeasurePipe(unsigned rounds) {
  std::wstring name = L"\\\\.\\pipe\\sablink_bench_" + std::to_wstring(GetCurrentProcessId());
  win::UniqueFile pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                        4096, 4096, 0, nullptr));
  win::UniqueKernelHandle child;
  if (!pipe || !StartSelf(L"--pipe-child " + name, &child)) return 0;
  if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 0;

  ShareMsg msg = {};
  msg.aWords[0] = kPongId;
  double start = win::SecondsNow();
  for (unsigned i = 1; i <= rounds; ++i) {
    msg.aWords[1] = i;
    ShareMsg back;
    if (!WriteAll(pipe.get(), &msg, sizeof msg) || !ReadAll(pipe.get(), &back, sizeof back) ||
        back.aWords[1] != i) {
      std::fprintf(stderr, "pipe round trip %u failed\n", i);
      return 0;
    }
  }
  double seconds = win::SecondsNow() - start;
  msg.aWords[1] = 0;
  WriteAll(pipe.get(), &msg, sizeof msg);
  WaitForSingleObject(child.get(), 10000);
  return rounds / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--share-child") == 0) {
    return ShareChild(win::ToWide(argv[2]), win::ToWide(argv[3]));
  }
  if (argc == 3 && std::strcmp(argv[1], "--pipe-child") == 0) {
    return PipeChild(win::ToWide(argv[2]));
  }
  unsigned rounds = 20000;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::strtoul(argv[2], nullptr, 10);
  if (rounds == 0) return 2;

  double share = MeasureShare(rounds);
  double pipe = MeasurePipe(rounds);
  if (share <= 0 || pipe <= 0) return 1;
  std::printf("post-and-fetch through the registry: %u round trips, %.0f per second\n", rounds,
              share);
  std::printf("named pipe, 1,032 bytes each way:   %u round trips, %.0f per second\n", rounds,
              pipe);
  std::printf("ratio registry / pipe: %.2f\n", share / pipe);
  return 0;
}
