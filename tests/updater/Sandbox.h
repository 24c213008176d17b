// A sandbox installation folder (with a blank in its path) under a fresh temporary folder,
// its three INI files, stand-in suite programs started from it, and an update host that
// uses the real process, fetch and launch operations and records every call of the run.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProcessControl.h"
#include "TestSupport.h"
#include "UpdateHost.h"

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
    size_t before = Starts(name).size();
    ChildProcess child;
    if (!child.Start(testsupport::Quote(install_ + name), install_, SW_HIDE)) return false;
    started_.emplace(name, std::move(child));
    return testsupport::WaitUntil([&] { return Starts(name).size() > before; }, 10000);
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

// The run's host: the real process and launch operations, a fetch given by the test, and
// a record of every call in order ("end <name>", "url <base>", "line <text>",
// "button <caption> <mode>", "fetch <name>", "run <path>").
class RecordingHost : public IUpdateHost {
 public:
  using Fetch = std::function<bool(const std::string& baseUrl, const std::wstring& name,
                                   const std::wstring* sha256)>;
  std::vector<std::wstring> calls;
  Fetch fetch;  // unset: every fetch fails
  bool RunResult = false;

  bool ProcessEndAPP(const std::string& name) override {
    calls.push_back(L"end " + testsupport::Widen(name, CP_ACP));
    return velqor::ProcessEndAPP(name);
  }
  bool DownLoadAPP(const std::wstring& name) override {
    calls.push_back(L"fetch " + name);
    return fetch && fetch(base_, name, nullptr);
  }
  bool DownLoadCheckedAPP(const std::wstring& name, const std::wstring& sha256) override {
    calls.push_back(L"fetch " + name + L" sha256 " + sha256);
    return fetch && fetch(base_, name, &sha256);
  }
  bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show) override {
    calls.push_back(L"run " + path + L"|" + parameters + (show ? L"|shown" : L"|hidden"));
    RunResult = velqor::RunFile(path, parameters, show);
    return RunResult;
  }
  void SetBaseUrl(const std::string& url) override {
    base_ = url;
    calls.push_back(L"url " + testsupport::Widen(url, CP_ACP));
  }
  void SetProgressLine(const std::wstring& text) override { calls.push_back(L"line " + text); }
  void SetActionButton(const std::wstring& caption, int32_t mode) override {
    calls.push_back(L"button " + caption + L" " + std::to_wstring(mode));
  }

  // The calls without the process endings.
  std::vector<std::wstring> WindowAndFetchCalls() const {
    std::vector<std::wstring> out;
    for (const auto& c : calls) {
      if (c.compare(0, 4, L"end ") != 0) out.push_back(c);
    }
    return out;
  }

 private:
  std::string base_;
};

}  // namespace updatertest
