// A temporary folder with stand-in suite programs copied in under listed names, and the
// stand-ins a test started from it.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace guardtest {

inline std::wstring StandIn() { return testsupport::TestBinDir() + L"guard_standin.exe"; }

inline std::wstring Upper(std::wstring text) {
  ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

class SuiteFolder {
 public:
  explicit SuiteFolder(const wchar_t* prefix = L"guard") : dir_(prefix) {}
  ~SuiteFolder() { StopAll(); }

  const std::wstring& Path() const { return dir_.Path(); }
  std::wstring operator/(const std::wstring& name) const { return dir_ / name; }

  // Copies the stand-in in under name (subfolders allowed).
  bool Place(const std::wstring& name) const { return dir_.CopyIn(StandIn(), name); }

  // Places (if needed) and starts one more stand-in under name; false when it did not start.
  bool Start(const std::wstring& name) {
    if (!testsupport::FileExists(dir_ / name) && !Place(name)) return false;
    testsupport::ChildProcess child;
    if (!child.Start(testsupport::Quote(dir_ / name), dir_.Path(), SW_HIDE)) return false;
    started_.emplace(name, std::move(child));
    return true;
  }

  // The stand-ins started under name, in start order.
  std::vector<const testsupport::ChildProcess*> Started(const std::wstring& name) const {
    std::vector<const testsupport::ChildProcess*> out;
    auto range = started_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(&it->second);
    return out;
  }
  const testsupport::ChildProcess& First(const std::wstring& name) const {
    return *Started(name).at(0);
  }

  // Waits until the stand-in has ended and reports whether it ended with exit code 0, as
  // the guard ends programs.
  bool EndedByGuard(const std::wstring& name, DWORD timeoutMs = 5000) const {
    DWORD code = 1;
    return First(name).Wait(timeoutMs, &code) && code == 0;
  }

  void StopAll() {
    started_.clear();  // each child ends the stand-in it still runs
  }

 private:
  testsupport::TempDir dir_;
  std::multimap<std::wstring, testsupport::ChildProcess> started_;
};

}  // namespace guardtest
