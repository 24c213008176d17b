// The update run: walks the listing's entries, fetches what is newer, records each placed
// file at once and, when nothing is left, records the suite version and restarts the
// manager. A count or version that does not convert, or a refused configuration write,
// stops the run where it stands without a word (the window stays in its running state).
#include <windows.h>

#include <cstdint>

#include "ListingTrust.h"
#include "UpdateConfig.h"
#include "UpdateHost.h"
#include "Version.h"
#include "win/Text.h"

namespace {

using namespace velqor;

// The suite programs that may hold files of any entry: manager, safety base, tray.
const char* const kSuitePrograms[] = {"ZaZid.exe", "RIVeroVova.exe", "DoZozi.exe"};

struct RunStopped {};

double Number(const std::wstring& text) {
  double value = 0;
  if (!ParseVersion(text, &value)) throw RunStopped();
  return value;
}

void Run(const std::wstring& folder, IUpdateHost& host, const std::vector<TrustedKey>& keys) {
  TListingFile listing(folder);
  TStateFile state(folder);
  // Before anything is read from the listing, ended or requested; it holds the listing
  // against writers until the run is over.
  const TListingTrust trust = TrustListing(folder, keys, state);
  if (!trust.Trusted()) {
    host.SetProgressLine(L"更新失败，请关闭后重试");
    return;
  }
  const std::wstring count = listing.EntryCount();
  const std::wstring latestSuite = listing.SuiteVersion();
  const std::wstring serverName = state.ServerName();
  const std::wstring updateFolder = state.UpdateFolder();
  host.SetBaseUrl(win::ToNarrow(serverName + L"/" + updateFolder));

  int n = 0;
  if (!ParseEntryCount(count, &n)) return;
  bool success = true;
  // Counted in 64 bits: Num may be the largest int, past which an int would wrap.
  for (int64_t entry = 1; entry <= n; ++entry) {
    const int i = static_cast<int>(entry);
    for (const char* program : kSuitePrograms) host.ProcessEndAPP(program);
    const std::wstring latestText = listing.EntryVersion(i);
    const std::wstring installedText = state.EntryVersion(i);
    const double latest = Number(latestText);
    const double installed = Number(installedText);
    if (!(latest > installed)) continue;

    const std::wstring name = listing.EntryName(i);
    host.SetProgressLine(L"正在下载 " + name);
    host.ProcessEndAPP(win::ToNarrow(name));
    std::optional<std::wstring> digest = listing.EntryDigest(i);
    const bool placed = digest ? host.DownLoadCheckedAPP(name, *digest) : host.DownLoadAPP(name);
    success = success && placed;
    if (placed) state.WriteEntryVersion(i, latestText);
  }

  if (!success) {
    host.SetProgressLine(L"更新失败，请关闭后重试");
    return;
  }
  state.WriteSuiteVersion(latestSuite);
  WriteSuiteVersionFile(folder, latestSuite);
  host.SetProgressLine(L"更新完成");
  host.SetActionButton(L"关闭", 2);
  ::DeleteFileW((folder + L"Data\\zqcommdb.db3").c_str());  // gone or held: either is fine
  state.WriteServerName(DefaultServerName());
  host.RunFile(folder + L"ZaZid.exe", L"", true);
}

}  // namespace

std::wstring ProgramFolder() { return win::ModuleFolder(); }

void RunUpdate(const std::wstring& installFolder, IUpdateHost& host) {
  RunUpdate(installFolder, host, BuiltInListingKeys());
}

void RunUpdate(const std::wstring& installFolder, IUpdateHost& host,
               const std::vector<velqor::TrustedKey>& trustedKeys) {
  try {
    Run(installFolder, host, trustedKeys);
  } catch (const RunStopped&) {
  } catch (const EIniFileException&) {
  }
}
