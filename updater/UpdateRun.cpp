// The update run. A count or version that does not convert, or a refused configuration
// write, stops the run where it stands without a word (the window stays in its running
// state); a cancel ends it at the next step it takes.
#include "UpdateRun.h"

#include <cstdint>

#include "ListingTrust.h"
#include "PatchFetch.h"
#include "UpdateConfig.h"
#include "Version.h"
#include "win/Text.h"

namespace velqor {

namespace {

// The suite programs that may hold files of any entry: manager, safety base, tray.
const char* const kSuitePrograms[] = {"ZaZid.exe", "RIVeroVova.exe", "DoZozi.exe"};

struct RunStopped {};
struct RunCancelled {};

double Number(const std::wstring& text) {
  double value = 0;
  if (!ParseVersion(text, &value)) throw RunStopped();
  return value;
}

}  // namespace

std::wstring ProgramFolder() { return win::ModuleFolder(); }

TUpdateRun::TUpdateRun(std::wstring installFolder, IRunObserver& observer, IRunActions& actions,
                       const FetchOptions& options)
    : FFolder(std::move(installFolder)),
      FObserver(observer),
      FActions(actions),
      FSession(options),
      FKeys(BuiltInListingKeys()),
      FEnded(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!FEnded) RaiseLastOSError();
  FSession.Client().OnWorkBegin = [this](TObject*, TWorkMode, int64_t total) {
    Report({RunPhase::BodyBegin, {}, 0, total});
  };
  FSession.Client().OnWork = [this](TObject*, TWorkMode, int64_t count) {
    Report({RunPhase::Body, {}, count, 0});
  };
}

bool TUpdateRun::Ended() const { return WaitEnded(0); }

bool TUpdateRun::WaitEnded(DWORD ms) const {
  return ::WaitForSingleObject(FEnded.get(), ms) == WAIT_OBJECT_0;
}

void TUpdateRun::Report(RunEvent event) {
  FEndReported = FEndReported || event.phase == RunPhase::Ended;
  FObserver.OnRunEvent(event);
}

bool TUpdateRun::DownLoad(const std::wstring& name, const std::optional<std::wstring>& sha256,
                          std::optional<int64_t> size) {
  return FSession.FetchAndPlace(FFolder, name, sha256, size);
}

void TUpdateRun::Execute() {
  RunOutcome outcome = RunOutcome::Stopped;
  try {
    outcome = Walk();
  } catch (const RunStopped&) {
  } catch (const RunCancelled&) {
    outcome = RunOutcome::Cancelled;
  } catch (const EIniFileException&) {
  }
  if (outcome == RunOutcome::Stopped && FSession.Cancelled()) outcome = RunOutcome::Cancelled;
  if (!FEndReported) Report({RunPhase::Ended, {}, 0, 0, outcome});
  ::SetEvent(FEnded.get());
}

RunOutcome TUpdateRun::Walk() {
  auto checkCancel = [this] {
    if (FSession.Cancelled()) throw RunCancelled();
  };
  TListingFile listing(FFolder);
  TStateFile state(FFolder);
  // Before anything is read from the listing, ended or requested; it holds the listing
  // against writers until the run is over.
  const TListingTrust trust = TrustListing(FFolder, FKeys, state);
  if (!trust.Trusted()) return RunOutcome::Failed;
  const std::wstring count = listing.EntryCount();
  const std::wstring latestSuite = listing.SuiteVersion();
  const std::wstring serverName = state.ServerName();
  const std::wstring updateFolder = state.UpdateFolder();
  FSession.SetBaseUrl(win::ToNarrow(serverName + L"/" + updateFolder));

  int n = 0;
  if (!ParseEntryCount(count, &n)) return RunOutcome::Stopped;
  bool success = true;
  // Counted in 64 bits: Num may be the largest int, past which an int would wrap.
  for (int64_t entry = 1; entry <= n; ++entry) {
    checkCancel();
    const int i = static_cast<int>(entry);
    for (const char* program : kSuitePrograms) FActions.ProcessEndAPP(program, FFolder);
    const std::wstring latestText = listing.EntryVersion(i);
    const std::wstring installedText = state.EntryVersion(i);
    const double latest = Number(latestText);
    const double installed = Number(installedText);
    if (!(latest > installed)) continue;

    const std::wstring name = listing.EntryName(i);
    Report({RunPhase::Entry, name});
    // The exact ANSI form or none: a look-alike could name another program.
    std::string image;
    if (AnsiName(name, &image)) FActions.ProcessEndAPP(image, FFolder);
    const std::optional<std::wstring> digest = listing.EntryDigest(i);
    // A signed listing bounds every body by the size it signed.
    std::optional<int64_t> size;
    if (std::optional<uint64_t> signedSize = trust.EntrySize(i)) {
      size = static_cast<int64_t>(*signedSize);
    }
    // A patch against the installed file first, when the listing offers one; the whole file
    // in every other case and after every failure of the patch.
    bool placed = digest && PatchAndPlace(FSession, FFolder, name, *digest, listing.EntryPatches(i),
                                          listing.EntrySize(i));
    if (!placed) {
      checkCancel();
      placed = DownLoad(name, digest, size);
    }
    success = success && placed;
    if (placed) state.WriteEntryVersion(i, latestText);
    checkCancel();
  }

  if (!success) return RunOutcome::Failed;
  state.WriteSuiteVersion(latestSuite);
  WriteSuiteVersionFile(FFolder, latestSuite);
  // Shown before the last steps, which may still stop the run (a refused write).
  Report({RunPhase::Ended, {}, 0, 0, RunOutcome::Done});
  ::DeleteFileW((FFolder + L"Data\\zqcommdb.db3").c_str());  // gone or held: either is fine
  state.WriteServerName(DefaultServerName());
  FActions.RunFile(FFolder + L"ZaZid.exe", L"", true);
  return RunOutcome::Done;
}

}  // namespace velqor
