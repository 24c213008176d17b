// The update run: walks the listing's entries, fetches what is newer through the fetch
// session it owns, records each placed file at once and, when nothing is left, records the
// suite version and restarts the manager. It knows no window: it reports what happens as
// typed events, and does what it does to other programs through the actions it is given.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Fetch.h"
#include "ListingSeal.h"

namespace velqor {

enum class RunPhase {
  Entry,      // file: the newer entry whose fetch begins
  BodyBegin,  // total: the length the server announced (0 when it names none)
  Body,       // bytes: received so far, total as announced
  Ended,      // outcome: how the run ended
};

enum class RunOutcome {
  None,       // the run goes on
  Done,       // every newer file placed, the suite version recorded
  Failed,     // some entry was not placed
  Stopped,    // a count or version that does not convert, or a refused configuration write
  Cancelled,  // Cancel was called
};

struct RunEvent {
  RunPhase phase;
  std::wstring file;
  int64_t bytes = 0;
  int64_t total = 0;
  RunOutcome outcome = RunOutcome::None;
};

// Receives the run's events on the run's thread, in their order.
class IRunObserver {
 public:
  virtual void OnRunEvent(const RunEvent& event) = 0;

 protected:
  ~IRunObserver() = default;
};

// What the run does to other programs: ends them by image name (only those whose image lies
// in the installation folder) and starts the manager.
class IRunActions {
 public:
  virtual bool ProcessEndAPP(const std::string& name, const std::wstring& installFolder) = 0;
  virtual bool RunFile(const std::wstring& path, const std::wstring& parameters,
                       bool show) = 0;

 protected:
  ~IRunActions() = default;
};

// The folder of the running executable, with its trailing separator: the installation
// folder of every path the updater builds.
std::wstring ProgramFolder();

class TUpdateRun {
 public:
  TUpdateRun(std::wstring installFolder, IRunObserver& observer, IRunActions& actions,
             const FetchOptions& options = {});
  TUpdateRun(const TUpdateRun&) = delete;
  TUpdateRun& operator=(const TUpdateRun&) = delete;

  // The run over the installation folder's Data\VersionFile.ini and Data\UpdateConfig.ini,
  // on the calling thread; returns when it has ended. Ended is reported once: for Done
  // after the suite version is recorded and before the database file is deleted, the
  // server setting reset and the manager started, otherwise as the last event. At most
  // once per object.
  void Execute();
  // Ends the run as soon as it can, from any thread: the request in flight is aborted, the
  // pause cut short, a file being written is not placed; files placed and versions recorded
  // before stay. Execute then returns with the outcome Cancelled.
  void Cancel() { FSession.Cancel(); }
  // Whether Execute has returned (or never will run: false until it started and ended).
  bool Ended() const;
  // Waits until Execute has returned, at most ms; true when it has.
  bool WaitEnded(DWORD ms) const;

  // Fetches and places one entry through the run's session (what the window's DownLoadAPP
  // forwards to); the digest, when given, must match.
  // With size (the signed listing's), the body must be exactly that long and nothing past
  // it is read.
  bool DownLoad(const std::wstring& name, const std::optional<std::wstring>& sha256 = {},
                std::optional<int64_t> size = {});

  // Only listings signed by one of these keys are taken (none: any listing); by default
  // the build's own (VELQOR_TRUSTED_KEYS). Before Execute.
  void SetTrustedKeys(std::vector<TrustedKey> keys) { FKeys = std::move(keys); }

  TFetchSession& Session() { return FSession; }
  const std::wstring& InstallFolder() const { return FFolder; }

 private:
  RunOutcome Walk();
  void Report(RunEvent event);

  const std::wstring FFolder;
  IRunObserver& FObserver;
  IRunActions& FActions;
  TFetchSession FSession;
  std::vector<TrustedKey> FKeys;
  win::UniqueKernelHandle FEnded;  // manual-reset: set when Execute returns
  bool FEndReported = false;
};

}  // namespace velqor
