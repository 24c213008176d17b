// brannixget: a small host program of Brannix.dll, used by the tests, the demo and the
// benchmark. It loads the library by path, takes the object through CreateComponent and
// drives it through the plain operation table, dispatching its messages so that the
// monitor ticks.
//
//   brannixget [--dll PATH] fetch URL LOCALPATH
//   brannixget [--dll PATH] get URL DIGEST SEGMENTS LOCALPATH [--stop-at BYTES] [--continue]
//
// get: starts the download and waits for its end; with --stop-at it stops once that many
// bytes are in and, with --continue, continues after the stop. Prints one line per event
// ("calling" just before StartDownload, "started=<0/1> ... start_ms=<time StartDownload
// took>" after it) and "result state=<n>
// downloaded=<n> remote=<n> ms=<n> transfer_ms=<n> cpu_ms=<this process's CPU time from the
// call> error=<text>". Exit code 0 when the download completed (fetch: when FetchFile said
// yes), 1 otherwise, 2 on bad use.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BrannixHost.h"
#include "win/Clock.h"
#include "win/Text.h"

namespace {

std::string Utf8(const wchar_t* text) { return text ? win::ToNarrow(text, CP_UTF8) : ""; }

double NowMs() { return 1000.0 * win::SecondsNow(); }

// CPU time (user and kernel) of this process so far, in milliseconds.
double CpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) {
    return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Dispatches messages until the state leaves "downloading"; returns that state.
int WaitEnd(BrannixObject* o, int64_t stopAt, bool* stopped, double* lastByteMs,
            int64_t remote) {
  for (;;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    Pump();
    int64_t done = o->vtbl->GetDownloadedSize(o);
    if (*lastByteMs == 0 && done >= remote) *lastByteMs = NowMs();
    if (stopAt >= 0 && !*stopped && done >= stopAt) {
      o->vtbl->StopDownload(o);
      *stopped = true;
      std::printf("stop requested at %lld\n", static_cast<long long>(done));
      std::fflush(stdout);
    }
    int state = o->vtbl->GetState(o);
    if (state != kBrannixDownloading) return state;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring dll = L"Brannix.dll";
  int i = 1;
  if (i + 1 < argc && std::wstring(argv[i]) == L"--dll") {
    dll = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return 2;
  std::wstring command = argv[i++];
  HMODULE library = LoadLibraryW(dll.c_str());
  if (!library) {
    std::printf("cannot load %s\n", Utf8(dll.c_str()).c_str());
    return 2;
  }
  auto create = reinterpret_cast<BrannixCreateComponent>(
      reinterpret_cast<void*>(GetProcAddress(library, "CreateComponent")));
  BrannixObject* o = nullptr;
  if (!create || create(kBrannixIid, reinterpret_cast<void**>(&o)) != 0 || !o) {
    std::printf("CreateComponent failed\n");
    return 2;
  }
  int code = 2;
  double begin = NowMs();
  if (command == L"fetch" && argc - i == 2) {
    bool ok = o->vtbl->FetchFile(o, argv[i], argv[i + 1]) != 0;
    std::printf("result fetch=%d remote=%lld ms=%.0f error=%s\n", ok ? 1 : 0,
                static_cast<long long>(o->vtbl->GetRemoteSize(o)), NowMs() - begin,
                Utf8(o->vtbl->GetErrorText(o)).c_str());
    code = ok ? 0 : 1;
  } else if (command == L"get" && argc - i >= 4) {
    const wchar_t* url = argv[i];
    const wchar_t* digest = argv[i + 1];
    int segments = _wtoi(argv[i + 2]);
    const wchar_t* path = argv[i + 3];
    int64_t stopAt = -1;
    bool continueAfterStop = false;
    for (int k = i + 4; k < argc; ++k) {
      std::wstring option = argv[k];
      if (option == L"--stop-at" && k + 1 < argc) {
        stopAt = _wtoi64(argv[++k]);
      } else if (option == L"--continue") {
        continueAfterStop = true;
      }
    }
    std::printf("calling\n");  // a benchmark samples the wineserver's CPU here
    std::fflush(stdout);
    double cpuBegin = CpuMs();
    bool started = o->vtbl->StartDownload(o, url, digest, segments, path) != 0;
    double startMs = NowMs() - begin;
    int64_t remote = o->vtbl->GetRemoteSize(o);
    std::printf("started=%d remote=%lld downloaded=%lld start_ms=%.0f\n", started ? 1 : 0,
                static_cast<long long>(remote),
                static_cast<long long>(o->vtbl->GetDownloadedSize(o)), startMs);
    std::fflush(stdout);
    int state = o->vtbl->GetState(o);
    double lastByte = 0;
    double firstByte = NowMs();
    if (started) {
      bool stopped = false;
      state = WaitEnd(o, stopAt, &stopped, &lastByte, remote);
      if (state == kBrannixStopped) {
        std::printf("stopped downloaded=%lld\n",
                    static_cast<long long>(o->vtbl->GetDownloadedSize(o)));
        std::fflush(stdout);
        if (continueAfterStop) {
          bool continued = o->vtbl->ContinueDownload(o) != 0;
          std::printf("continued=%d\n", continued ? 1 : 0);
          state = WaitEnd(o, -1, &stopped, &lastByte, remote);
        }
      }
    }
    double end = NowMs();
    std::printf(
        "result state=%d downloaded=%lld remote=%lld ms=%.0f transfer_ms=%.0f cpu_ms=%.0f "
        "error=%s\n",
        state, static_cast<long long>(o->vtbl->GetDownloadedSize(o)),
        static_cast<long long>(remote), end - begin, (lastByte ? lastByte : end) - firstByte,
        CpuMs() - cpuBegin, Utf8(o->vtbl->GetErrorText(o)).c_str());
    code = state == kBrannixCompleted ? 0 : 1;
  }
  std::fflush(stdout);
  o->vtbl->Release(o);
  o->vtbl->Release(o);
  FreeLibrary(library);
  return code;
}
