// Benchmark host of Velqor's core (bench/updater/run.sh):
//   velqor_bench run INSTALL PAUSE_MS   one update run over INSTALL with the real process,
//                                       fetch and launch operations; prints
//                                       "run ms=<total> files=<placed> pause_ms=<pause>"
//   velqor_bench fetch BASE INSTALL NAME one fetch and placement without the pause; prints
//                                       "fetch ok=<0|1> ms=<t> peak_ws=<b> peak_pf=<b>"
//   velqor_bench parts BASE FOLDER NAME the body into memory and its placement as FOLDER\NAME,
//                                       timed apart: "parts ok=<0|1> get_ms=<t> place_ms=<t>"
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "Fetch.h"
#include "ProcessControl.h"
#include "UpdateRun.h"
#include "win/Text.h"

namespace {

// The run's actions are the real ones; its events count the newer entries and keep the
// outcome (a run that ends Done placed every one of them).
class BenchHost : public velqor::IRunObserver, public velqor::IRunActions {
 public:
  bool ProcessEndAPP(const std::string& name, const std::wstring& installFolder) override {
    return velqor::ProcessEndAPP(name, installFolder);
  }
  bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show) override {
    return velqor::RunFile(path, parameters, show);
  }
  void OnRunEvent(const velqor::RunEvent& event) override {
    if (event.phase == velqor::RunPhase::Entry) ++Entries;
    if (event.phase == velqor::RunPhase::Ended) Done = event.outcome == velqor::RunOutcome::Done;
  }
  int Entries = 0;
  bool Done = false;
};

double Ms(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  ::QueryPerformanceFrequency(&f);
  return double(b.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  LARGE_INTEGER t0, t1;
  if (argc == 4 && std::wstring(argv[1]) == L"run") {
    DWORD pause = static_cast<DWORD>(_wtoi(argv[3]));
    BenchHost host;
    velqor::FetchOptions options;
    options.pauseMs = pause;
    velqor::TUpdateRun run(argv[2], host, host, options);
    ::QueryPerformanceCounter(&t0);
    run.Execute();
    ::QueryPerformanceCounter(&t1);
    std::printf("run ms=%.1f files=%d pause_ms=%lu\n", Ms(t0, t1), host.Done ? host.Entries : 0, pause);
    return 0;
  }
  if (argc == 5 && std::wstring(argv[1]) == L"fetch") {
    velqor::FetchOptions options;
    options.pauseMs = 0;
    velqor::TFetchSession session(options);
    session.SetBaseUrl(win::ToNarrow(argv[2]));
    ::QueryPerformanceCounter(&t0);
    bool ok = session.FetchAndPlace(argv[3], argv[4]);
    ::QueryPerformanceCounter(&t1);
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc);
    std::printf("fetch ok=%d ms=%.1f peak_ws=%lu peak_pf=%lu\n", ok ? 1 : 0, Ms(t0, t1),
                static_cast<unsigned long>(pmc.PeakWorkingSetSize),
                static_cast<unsigned long>(pmc.PeakPagefileUsage));
    return ok ? 0 : 1;
  }
  if (argc == 5 && std::wstring(argv[1]) == L"parts") {
    // The two halves of a fetch, timed apart: the body into memory, then its placement.
    velqor::TFetchSession session;
    THttpClient& client = session.Client();
    TMemoryStream body;
    ::QueryPerformanceCounter(&t0);
    client.Get(win::ToWide(win::ToNarrow(argv[2]) + "/" + win::ToNarrow(argv[4]) + "t"), &body);
    ::QueryPerformanceCounter(&t1);
    LARGE_INTEGER t2;
    bool ok = velqor::ReplaceFileContent(std::wstring(argv[3]) + argv[4], body.Memory(),
                                         static_cast<size_t>(body.Size()));
    ::QueryPerformanceCounter(&t2);
    std::printf("parts ok=%d get_ms=%.1f place_ms=%.1f\n", ok ? 1 : 0, Ms(t0, t1), Ms(t1, t2));
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "usage: velqor_bench run INSTALL PAUSE_MS | fetch BASE INSTALL NAME\n");
  return 2;
}
