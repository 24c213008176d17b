// Round trips between the same two processes: a 1,032-byte message posted through the
// shared registry and fetched on the receiver's event, answered the same way; against the
// same ping-pong over a named pipe, and against the floor of the registry's design: a bare
// shared section of our own and a pair of events (copy in, set the peer's event, wait on
// our own), nothing else.
//
// Two measures, all three kinds side by side in the same processes:
// - blocks: short blocks of each kind in turn, the order rotating every round, so all
//   three meet the same machine; each round gives a ratio to the pipe and to the floor;
// - singles: one round trip after an idle gap, the kinds taking turns, as a program meets
//   the registry now and then; the median and slowest trip of each kind.
//
//   registry_bench [--rounds R] [--trips N] [--singles S] [--gap MS]
//       defaults: 60 rounds of 250 round trips per kind, 40 single trips of each kind
//       after 20 ms idle; Sablink.dll beside the program
//
// Around every measured block, outside its timing, the program creates the named events
// "sablink_bench_mark_<registry|pipe|floor>_<begin|end>", so that a wineserver trace of a
// run can be cut into the blocks (run.sh counts the requests per round trip that way).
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

// The floor's parts, named after the measuring process: a section of two message slots
// (0: to the answering process, 1: back) and an auto-reset event for each side.
struct Floor {
  win::UniqueKernelHandle section, toPong, toPing;
  win::UniqueView view;
  ShareMsg* Slot(int i) { return static_cast<ShareMsg*>(view.get()) + i; }
  bool Open(const std::wstring& tag, bool create) {
    std::wstring base = L"sablink_bench_floor_" + tag;
    section.reset(create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              2 * sizeof(ShareMsg), base.c_str())
                         : OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, base.c_str()));
    if (!section) return false;
    view.reset(MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    toPong.reset(create ? CreateEventW(nullptr, FALSE, FALSE, (base + L"_pong").c_str())
                        : OpenEventW(EVENT_ALL_ACCESS, FALSE, (base + L"_pong").c_str()));
    toPing.reset(create ? CreateEventW(nullptr, FALSE, FALSE, (base + L"_ping").c_str())
                        : OpenEventW(EVENT_ALL_ACCESS, FALSE, (base + L"_ping").c_str()));
    return view && toPong && toPing;
  }
};

// The answering process: the registry on its main thread, the pipe and the floor on two
// more; the sides not being measured wait in the kernel and cost nothing.
int Child(const std::wstring& eventName, const std::wstring& ready, const std::wstring& pipeName,
          const std::wstring& tag) {
  Registered me;
  if (!me.Open(kPongId, eventName)) return 2;
  Floor floor;
  if (!floor.Open(tag, false)) return 6;
  std::thread floorSide([&] {
    ShareMsg msg;
    do {
      if (WaitForSingleObject(floor.toPong.get(), INFINITE) != WAIT_OBJECT_0) return;
      std::memcpy(&msg, floor.Slot(0), sizeof msg);
      msg.aWords[0] = kPingId;
      std::memcpy(floor.Slot(1), &msg, sizeof msg);
      SetEvent(floor.toPing.get());
    } while (msg.aWords[1] != kStopCode);
  });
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
  floorSide.join();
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
    if (!pipe_ || !readyEvent || !floor_.Open(tag, true) ||
        !StartSelf(L"--child sablink_bench_pong_" + tag + L" " + ready + L" " + pipeName + L" " +
                       tag,
                   &child_)) {
      return false;
    }
    if (!ConnectNamedPipe(pipe_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      return false;
    }
    HANDLE both[2] = {readyEvent.get(), child_.get()};
    return WaitForMultipleObjects(2, both, FALSE, 15000) == WAIT_OBJECT_0;
  }

  enum Kind { kRegistry, kPipe, kFloor };
  static const char* Name(Kind k) {
    return k == kRegistry ? "registry" : k == kPipe ? "pipe" : "floor";
  }

  // Round trips per second of one block; 0 on failure.
  double Block(Kind kind, unsigned trips) {
    Mark(Name(kind), "begin");
    double start = win::SecondsNow();
    for (unsigned i = 1; i <= trips; ++i) {
      if (!Trip(kind)) return 0;
    }
    double seconds = win::SecondsNow() - start;
    Mark(Name(kind), "end");
    return trips / seconds;
  }

  // Seconds of one round trip after an idle gap; 0 on failure.
  double Single(Kind kind, DWORD gapMs) {
    Sleep(gapMs);
    double start = win::SecondsNow();
    if (!Trip(kind)) return 0;
    return win::SecondsNow() - start;
  }

  // Ends both sides of the child; its exit code (0 when all went well).
  DWORD Stop() {
    ShareMsg msg = {};
    msg.aWords[0] = kPongId;
    msg.aWords[1] = kStopCode;
    me_.share->PostAppMsg(kPongId, &msg);
    WriteAll(pipe_.get(), &msg, sizeof msg);
    std::memcpy(floor_.Slot(0), &msg, sizeof msg);
    SetEvent(floor_.toPong.get());
    DWORD code = 1;
    if (WaitForSingleObject(child_.get(), 10000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(child_.get(), &code);
    }
    return code;
  }

 private:
  // One round trip of a numbered message, its answer checked.
  bool Trip(Kind kind) {
    ShareMsg msg = {}, back;
    msg.aWords[0] = kPongId;
    msg.aWords[1] = ++sequence_;
    bool ok = false;
    switch (kind) {
      case kRegistry:
        ok = me_.share->PostAppMsg(kPongId, &msg) && me_.Take(&back);
        break;
      case kPipe:
        ok = WriteAll(pipe_.get(), &msg, sizeof msg) && ReadAll(pipe_.get(), &back, sizeof back);
        break;
      case kFloor:
        std::memcpy(floor_.Slot(0), &msg, sizeof msg);
        ok = SetEvent(floor_.toPong.get()) &&
             WaitForSingleObject(floor_.toPing.get(), 10000) == WAIT_OBJECT_0;
        if (ok) std::memcpy(&back, floor_.Slot(1), sizeof back);
        break;
    }
    if (!ok || back.aWords[1] != sequence_) {
      std::fprintf(stderr, "%s round trip %u failed\n", Name(kind), sequence_);
      return false;
    }
    return true;
  }

  Registered me_;
  Floor floor_;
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
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
    return Child(win::ToWide(argv[2]), win::ToWide(argv[3]), win::ToWide(argv[4]),
                 win::ToWide(argv[5]));
  }
  unsigned rounds = 60, trips = 250, singles = 40, gapMs = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    unsigned v = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = v;
    else if (std::strcmp(argv[i], "--trips") == 0) trips = v;
    else if (std::strcmp(argv[i], "--singles") == 0) singles = v;
    else if (std::strcmp(argv[i], "--gap") == 0) gapMs = v;
    else return 2;
  }
  if (rounds == 0 || trips == 0 || argc % 2 == 0) return 2;

  using K = Bench::Kind;
  const K kinds[3] = {Bench::kRegistry, Bench::kPipe, Bench::kFloor};
  Bench bench;
  if (!bench.Start()) return 1;
  // Warm every path up before anything counts.
  for (K k : kinds) {
    if (bench.Block(k, 500) <= 0) return 1;
  }
  std::vector<double> rate[3], toPipe, toFloor;
  for (unsigned r = 0; r < rounds; ++r) {
    double got[3];
    for (unsigned j = 0; j < 3; ++j) {  // the order rotates: each kind in every place
      K k = kinds[(r + j) % 3];
      got[k] = bench.Block(k, trips);
      if (got[k] <= 0) return 1;
    }
    for (K k : kinds) rate[k].push_back(got[k]);
    toPipe.push_back(got[Bench::kRegistry] / got[Bench::kPipe]);
    toFloor.push_back(got[Bench::kRegistry] / got[Bench::kFloor]);
  }
  std::vector<double> single[3];
  for (unsigned i = 0; i < singles; ++i) {
    for (unsigned j = 0; j < 3; ++j) {
      K k = kinds[(i + j) % 3];
      double t = bench.Single(k, gapMs);
      if (t <= 0) return 1;
      single[k].push_back(t * 1e6);
    }
  }
  DWORD childCode = bench.Stop();
  if (childCode != 0) {
    std::fprintf(stderr, "the answering process ended with %lu\n", childCode);
    return 1;
  }
  // min, median and max of each kind's figures, under a heading.
  auto table = [&](const std::vector<double>* v, const char* unit) {
    std::printf("%-34s %9s %9s %9s\n", "", "min", "median", "max");
    for (K k : kinds) {
      Spread s = Summarise(v[k]);
      std::printf("%-8s %-25s %9.0f %9.0f %9.0f\n", Bench::Name(k), unit, s.min, s.median,
                  s.max);
    }
  };
  std::printf("blocks: %u rounds of %u round trips of 1,032 bytes per kind, order rotating\n",
              rounds, trips);
  table(rate, "round trips/s");
  Spread p = Summarise(toPipe), f = Summarise(toFloor);
  std::printf("ratio registry / pipe  (per round) %9.2f %9.2f %9.2f\n", p.min, p.median, p.max);
  std::printf("ratio registry / floor (per round) %9.2f %9.2f %9.2f\n", f.min, f.median, f.max);
  if (singles) {
    std::printf("singles: %u round trips of each kind, each after %u ms idle, kinds in turn\n",
                singles, gapMs);
    table(single, "microseconds per trip");
    double reg = Summarise(single[Bench::kRegistry]).median;
    std::printf("speed ratio of medians: registry / pipe %.2f, registry / floor %.2f\n",
                Summarise(single[Bench::kPipe]).median / reg,
                Summarise(single[Bench::kFloor]).median / reg);
  }
  return 0;
}
