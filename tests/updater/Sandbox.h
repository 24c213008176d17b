// A sandbox installation folder (with a blank in its path) under a fresh temporary folder,
// its three INI files, stand-in suite programs started from it, and a recorder of what an
// update run reports and does, with the real process, fetch and launch operations.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ProcessControl.h"
#include "TestSupport.h"
#include "UpdateRun.h"

namespace updatertest {

using testsupport::ChildProcess;

inline std::wstring StandIn() { return testsupport::TestBinDir() + L"updater_standin.exe"; }

// Value of a key as the profile functions read it, "<none>" when it is missing.
inline std::wstring Ini(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buf[4096] = {};
  ::GetPrivateProfileStringW(section, key, L"<none>", buf, 4096, file.c_str());
  return buf;
}

// One line of a stand-in's start log.
struct StartRecord {
  DWORD pid = 0;
  DWORD flags = 0;
  int show = 0;
  std::wstring cwd;
  std::wstring commandLine;
};

class Sandbox {
 public:
  Sandbox() : root_(L"velqor") {
    install_ = root_.Path() + L"Velqor Suite\\";
    testsupport::MakeDirs(install_ + L"Data\\");
    testsupport::MakeDirs(install_ + L"ressrc\\");
  }
  ~Sandbox() { EndStarted(); }

  const std::wstring& Root() const { return root_.Path(); }
  const std::wstring& Install() const { return install_; }
  std::wstring operator/(const std::wstring& relative) const { return install_ + relative; }
  std::wstring Listing() const { return install_ + L"Data\\VersionFile.ini"; }
  std::wstring State() const { return install_ + L"Data\\UpdateConfig.ini"; }
  std::wstring VersionIni() const { return install_ + L"Data\\version.ini"; }

  void WriteListing(const std::string& text) const {
    testsupport::WriteFileBytes(Listing(), text);
  }
  void WriteState(const std::string& text) const { testsupport::WriteFileBytes(State(), text); }

  // Copies the stand-in in under relative name (its folder is created).
  bool Place(const std::wstring& name) const {
    std::wstring path = install_ + name;
    testsupport::MakeDirs(path.substr(0, path.find_last_of(L'\\') + 1));
    return ::CopyFileW(StandIn().c_str(), path.c_str(), FALSE) != 0;
  }
  // Places (if needed) and starts a stand-in under name, and waits until it has logged
  // its start; false when it did not start.
  bool Start(const std::wstring& name) {
    if (!testsupport::FileExists(install_ + name) && !Place(name)) return false;
    return Launch(install_ + name, name);
  }
  // Copies the stand-in to a full path anywhere (its folder is created) and starts it from
  // there; Started(path) finds it.
  bool StartAt(const std::wstring& path) {
    testsupport::MakeDirs(path.substr(0, path.find_last_of(L'\\') + 1));
    return ::CopyFileW(StandIn().c_str(), path.c_str(), FALSE) && Launch(path, path);
  }
  std::vector<const ChildProcess*> Started(const std::wstring& name) const {
    std::vector<const ChildProcess*> out;
    auto range = started_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(&it->second);
    return out;
  }

  // Every start that the stand-in placed under name logged (in this sandbox).
  std::vector<StartRecord> Starts(const std::wstring& name) const {
    return ReadStarts(install_ + name + L".started");
  }

  static std::vector<StartRecord> ReadStarts(const std::wstring& log) {
    std::string bytes;
    std::vector<StartRecord> out;
    if (!testsupport::ReadFileBytes(log, &bytes)) return out;
    std::wstring text = testsupport::Widen(bytes);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(L'\n', at);
      if (end == std::wstring::npos) break;  // a line still being written
      std::wstring line = text.substr(at, end - at);
      at = end + 1;
      auto field = [&](const wchar_t* key, bool last) {
        size_t b = line.find(key);
        if (b == std::wstring::npos) return std::wstring();
        b += wcslen(key);
        size_t e = last ? line.size() : line.find(L'|', b);
        return line.substr(b, e - b);
      };
      StartRecord r;
      r.pid = std::wcstoul(field(L"pid=", false).c_str(), nullptr, 10);
      r.flags = std::wcstoul(field(L"|flags=", false).c_str(), nullptr, 10);
      r.show = std::wcstol(field(L"|show=", false).c_str(), nullptr, 10);
      r.cwd = field(L"|cwd=", false);
      r.commandLine = field(L"|cmd=", true);
      out.push_back(r);
    }
    return out;
  }

  // Ends, by their pids, the stand-ins a run started under name (the manager).
  void EndLaunched(const std::wstring& name) const {
    for (const StartRecord& r : Starts(name)) EndPid(r.pid);
  }
  static void EndPid(DWORD pid) {
    HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!p) return;
    ::TerminateProcess(p, 1);
    ::WaitForSingleObject(p, 5000);
    ::CloseHandle(p);
  }

  void EndStarted() {
    for (auto& entry : started_) {
      DWORD code = 0;
      if (entry.second.Running()) entry.second.Terminate(1);
      entry.second.Wait(5000, &code);
    }
    started_.clear();
    EndLaunched(L"ZaZid.exe");
  }

 private:
  bool Launch(const std::wstring& path, const std::wstring& key) {
    const std::wstring log = path + L".started";
    size_t before = ReadStarts(log).size();
    ChildProcess child;
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    if (!child.Start(testsupport::Quote(path), folder, SW_HIDE)) return false;
    started_.emplace(key, std::move(child));
    return testsupport::WaitUntil([&] { return ReadStarts(log).size() > before; }, 10000);
  }

  testsupport::TempDir root_;
  std::wstring install_;
  std::multimap<std::wstring, ChildProcess> started_;
};

// Holds a file open for reading with read sharing only: the profile functions can still
// read it but every write is refused, as for a read-only file of a user without rights
// (the tests run as root under Wine, where the read-only attribute refuses nothing).
class WriteRefusal {
 public:
  explicit WriteRefusal(const std::wstring& path)
      : h_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         0, nullptr)) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    path_ = path;
  }
  ~WriteRefusal() {
    ::CloseHandle(h_);
    ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  bool Held() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
  std::wstring path_;
};

// What a run reports and does, in order: "url <base>" (the base URL it chose, first),
// "end <image>", "entry <name>" (a newer entry's fetch begins), "ended <outcome>" and
// "run <path>|<parameters>|shown". The process and launch operations are the real ones;
// body progress is kept apart, in bodies ("<bytes>/<total>").
class RunRecorder : public velqor::IRunObserver, public velqor::IRunActions {
 public:
  std::vector<std::wstring> calls;
  std::vector<std::wstring> bodies;
  std::set<std::wstring> endFolders;  // every folder a process ending was confined to
  bool RunResult = false;
  // Called with each event before it is recorded (a test may cancel the run from it).
  std::function<void(const velqor::RunEvent&)> onEvent;

  bool ProcessEndAPP(const std::string& name, const std::wstring& installFolder) override {
    calls.push_back(L"end " + testsupport::Widen(name, CP_ACP));
    endFolders.insert(installFolder);
    return velqor::ProcessEndAPP(name, installFolder);
  }
  bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show) override {
    calls.push_back(L"run " + path + L"|" + parameters + (show ? L"|shown" : L"|hidden"));
    RunResult = velqor::RunFile(path, parameters, show);
    return RunResult;
  }
  void OnRunEvent(const velqor::RunEvent& e) override {
    if (onEvent) onEvent(e);
    using velqor::RunPhase;
    switch (e.phase) {
      case RunPhase::Entry: calls.push_back(L"entry " + e.file); break;
      case RunPhase::BodyBegin: bodies.push_back(L"0/" + std::to_wstring(e.total)); break;
      case RunPhase::Body: bodies.push_back(std::to_wstring(e.bytes)); break;
      case RunPhase::Ended: calls.push_back(L"ended " + OutcomeName(e.outcome)); break;
    }
  }
  static std::wstring OutcomeName(velqor::RunOutcome o) {
    switch (o) {
      case velqor::RunOutcome::None: return L"None";
      case velqor::RunOutcome::Done: return L"Done";
      case velqor::RunOutcome::Failed: return L"Failed";
      case velqor::RunOutcome::Stopped: return L"Stopped";
      case velqor::RunOutcome::Cancelled: return L"Cancelled";
    }
    return L"?";
  }

  // The calls without the process endings.
  std::vector<std::wstring> WindowAndFetchCalls() const {
    std::vector<std::wstring> out;
    for (const auto& c : calls) {
      if (c.compare(0, 4, L"end ") != 0) out.push_back(c);
    }
    return out;
  }
};

// A quick run: no pause after each fetch.
inline velqor::FetchOptions Quick() {
  velqor::FetchOptions o;
  o.pauseMs = 0;
  return o;
}

// The update run over installFolder, recorded; "url <base>" goes first. With keys, only
// listings signed by one of them are taken (none: any listing) instead of the build's own.
inline void RunUpdate(const std::wstring& installFolder, RunRecorder& recorder,
                      const std::vector<velqor::TrustedKey>* keys = nullptr,
                      const velqor::FetchOptions& options = Quick()) {
  velqor::TUpdateRun run(installFolder, recorder, recorder, options);
  if (keys) run.SetTrustedKeys(*keys);
  run.Execute();
  recorder.calls.insert(recorder.calls.begin(),
                        L"url " + testsupport::Widen(run.Session().BaseUrl(), CP_ACP));
}

}  // namespace updatertest

namespace updatertest {
inline void RunUpdate(const std::wstring& installFolder, RunRecorder& recorder,
                      const std::vector<velqor::TrustedKey>& keys) {
  RunUpdate(installFolder, recorder, &keys);
}
}  // namespace updatertest
