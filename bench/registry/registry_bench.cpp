// Round trips per second between the same two processes: a 1,032-byte message posted
// through the shared registry and fetched on the receiver's event, answered the same way;
// against the same ping-pong over a named pipe. Blocks of the two alternate (the order
// flips every round), so both meet the same machine; each round gives one ratio.
//
//   registry_bench [--rounds R] [--trips N]   (default 7 rounds of 5,000 round trips each;
//                                              Sablink.dll beside the program)
//
// Around every measured block, outside its timing, the program creates the named events
// "sablink_bench_mark_<registry|pipe>_<begin|end>", so that a wineserver trace of a run
// can be cut into the blocks (run.sh counts the requests per round trip that way).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ITShareObj.h"
#include "win/Clock.h"
#include "win/Text.h"
#include "win/UniqueHandle.h"

namespace {

constexpr uint32_t kPingId = 1004;  // the measuring process
constexpr uint32_t kPongId = 1005;  // the answering child
constexpr uint32_t kStopCode = 0;   // word 1 of the last message of each kind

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
  // Waits for the next message; false after timeoutMs without one.
  bool Take(ShareMsg* msg, DWORD timeoutMs = 10000) {
    while (!share->GetAppMsg(msg)) {
      if (WaitForSingleObject(event.get(), timeoutMs) != WAIT_OBJECT_0) return false;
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

// The answering process: the registry on its main thread, the pipe on a second one; the
// side not being measured waits in the kernel and costs nothing.
int Child(const std::wstring& eventName, const std::wstring& ready, const std::wstring& pipeName) {
  Registered me;
  if (!me.Open(kPongId, eventName)) return 2;
  win::UniqueFile pipe(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  if (!pipe) return 3;
  int pipeResult = 0;
  std::thread pipeSide([&] {
    ShareMsg msg;
    while (ReadAll(pipe.get(), &msg, sizeof msg) && msg.aWords[1] != kStopCode) {
      if (!WriteAll(pipe.get(), &msg, sizeof msg)) {
        pipeResult = 4;
        return;
      }
    }
  });
  win::UniqueKernelHandle r(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str()));
  SetEvent(r.get());
  int result = 0;
  ShareMsg msg;
  // Idle while the pipe is measured, however long that takes.
  while (me.Take(&msg, INFINITE) && msg.aWords[1] != kStopCode) {
    msg.aWords[0] = kPingId;
    if (!me.share->PostAppMsg(kPingId, &msg)) {
      result = 5;
      break;
    }
  }
  pipeSide.join();
  return result ? result : pipeResult;
}

bool StartSelf(const std::wstring& args, win::UniqueKernelHandle* process) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" " + args;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  win::UniqueKernelHandle thread(pi.hThread);
  process->reset(pi.hProcess);
  return true;
}

// A named event created and closed at once: a mark in a wineserver trace.
void Mark(const char* kind, const char* edge) {
  std::wstring name = L"sablink_bench_mark_" + win::ToWide(kind) + L"_" + win::ToWide(edge);
  win::UniqueKernelHandle mark(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
}

class Bench {
 public:
  bool Start() {
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    if (!me_.Open(kPingId, L"sablink_bench_ping_" + tag)) {
      std::fprintf(stderr, "cannot register as %u (is another program using it?)\n", kPingId);
      return false;
    }
    std::wstring pipeName = L"\\\\.\\pipe\\sablink_bench_" + tag;
    pipe_.reset(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                 0, nullptr));
    std::wstring ready = L"sablink_bench_ready_" + tag;
    win::UniqueKernelHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    if (!pipe_ || !readyEvent ||
        !StartSelf(L"--child sablink_bench_pong_" + tag + L" " + ready + L" " + pipeName,
                   &child_)) {
      return false;
    }
    if (!ConnectNamedPipe(pipe_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      return false;
    }
    HANDLE both[2] = {readyEvent.get(), child_.get()};
    return WaitForMultipleObjects(2, both, FALSE, 15000) == WAIT_OBJECT_0;
  }

  // Round trips per second of one block; 0 on failure.
  double Registry(unsigned trips) {
    Mark("registry", "begin");
    ShareMsg msg = {}, back;
    msg.aWords[0] = kPongId;
    double start = win::SecondsNow();
    for (unsigned i = 1; i <= trips; ++i) {
      msg.aWords[1] = ++sequence_;
      bool posted = me_.share->PostAppMsg(kPongId, &msg);
      if (!posted || !me_.Take(&back) || back.aWords[1] != sequence_) {
        std::fprintf(stderr, "registry round trip %u failed (%s)\n", i,
                     posted ? "no answer or a wrong one" : "post refused");
        return 0;
      }
    }
    double seconds = win::SecondsNow() - start;
    Mark("registry", "end");
    return trips / seconds;
  }

  double Pipe(unsigned trips) {
    Mark("pipe", "begin");
    ShareMsg msg = {}, back;
    msg.aWords[0] = kPongId;
    double start = win::SecondsNow();
    for (unsigned i = 1; i <= trips; ++i) {
      msg.aWords[1] = ++sequence_;
      if (!WriteAll(pipe_.get(), &msg, sizeof msg) || !ReadAll(pipe_.get(), &back, sizeof back) ||
          back.aWords[1] != sequence_) {
        std::fprintf(stderr, "pipe round trip %u failed\n", i);
        return 0;
      }
    }
    double seconds = win::SecondsNow() - start;
    Mark("pipe", "end");
    return trips / seconds;
  }

  // Ends both sides of the child; its exit code (0 when all went well).
  DWORD Stop() {
    ShareMsg msg = {};
    msg.aWords[0] = kPongId;
    msg.aWords[1] = kStopCode;
    me_.share->PostAppMsg(kPongId, &msg);
    WriteAll(pipe_.get(), &msg, sizeof msg);
    DWORD code = 1;
    if (WaitForSingleObject(child_.get(), 10000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(child_.get(), &code);
    }
    return code;
  }

 private:
  Registered me_;
  win::UniqueFile pipe_;
  win::UniqueKernelHandle child_;
  uint32_t sequence_ = 0;  // never kStopCode: the first message is 1
};

struct Spread {
  double min, median, max;
};

Spread Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return Child(win::ToWide(argv[2]), win::ToWide(argv[3]), win::ToWide(argv[4]));
  }
  unsigned rounds = 7, trips = 5000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::strtoul(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--trips") == 0) trips = std::strtoul(argv[i + 1], nullptr, 10);
    else return 2;
  }
  if (rounds == 0 || trips == 0 || argc % 2 == 0) return 2;

  Bench bench;
  if (!bench.Start()) return 1;
  // Warm both paths up before anything counts.
  if (bench.Registry(std::min(trips, 500u)) <= 0 || bench.Pipe(std::min(trips, 500u)) <= 0) {
    return 1;
  }
  std::vector<double> share, pipe, ratio;
  std::printf("round  registry/s   pipe/s   ratio   (%u round trips of 1,032 bytes per block)\n",
              trips);
  for (unsigned r = 1; r <= rounds; ++r) {
    double s = 0, p = 0;
    if (r % 2) {
      s = bench.Registry(trips);
      p = bench.Pipe(trips);
    } else {
      p = bench.Pipe(trips);
      s = bench.Registry(trips);
    }
    if (s <= 0 || p <= 0) return 1;
    share.push_back(s);
    pipe.push_back(p);
    ratio.push_back(s / p);
    std::printf("%5u  %10.0f %8.0f   %5.2f%s\n", r, s, p, s / p, r % 2 ? "" : "   (pipe first)");
  }
  DWORD childCode = bench.Stop();
  if (childCode != 0) {
    std::fprintf(stderr, "the answering process ended with %lu\n", childCode);
    return 1;
  }
  Spread s = Summarise(share), p = Summarise(pipe), q = Summarise(ratio);
  std::printf("registry round trips/s  min %.0f  median %.0f  max %.0f\n", s.min, s.median, s.max);
  std::printf("pipe round trips/s      min %.0f  median %.0f  max %.0f\n", p.min, p.median, p.max);
  std::printf("ratio registry / pipe   min %.2f  median %.2f  max %.2f\n", q.min, q.median, q.max);
  return 0;
}
