// Stand-in registrants for the guard's tests: programs registered in the shared registry
// under 1000, 1001, ... that record what they fetch, and a sender object of the test's own
// that lets a test wait until every message posted so far has been fetched.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "GuardNames.h"
#include "ITShareObj.h"
#include "TestSupport.h"

namespace guardtest {

class Registrants {
 public:
  // Word 1 of the test's own barrier messages.
  static constexpr uint32_t kMarker = 0x4D41524B;

  Registrants() : stopName_(L"LumetraGuardTest.Stop." + std::to_wstring(::GetCurrentProcessId())) {
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, stopName_.c_str());
    dll_ = ::LoadLibraryW(Sablink().c_str());
    auto create = dll_ ? reinterpret_cast<CreateComponentProc>(
                             ::GetProcAddress(dll_, "CreateComponent"))
                       : nullptr;
    if (create) create(guardnames::kShareObjIid, reinterpret_cast<void**>(&sender_));
    if (sender_ && !sender_->AttachShare()) {
      sender_->Release();
      sender_ = nullptr;
    }
  }
  ~Registrants() {
    ::SetEvent(stop_);
    for (auto& entry : running_) entry.second.process.Wait(5000);
    running_.clear();
    if (sender_) sender_->Release();  // it only attached: its last release removes nothing
    if (dll_) ::FreeLibrary(dll_);
    ::CloseHandle(stop_);
  }
  Registrants(const Registrants&) = delete;
  Registrants& operator=(const Registrants&) = delete;

  static std::wstring Sablink() { return testsupport::BinDir() + L"Sablink.dll"; }
  bool Ready() const { return stop_ && sender_; }

  // Starts a registrant for id and waits until its registration stands.
  bool Start(uint32_t id) {
    Running& r = running_[id];
    r.record = records_ / (L"record-" + std::to_wstring(id) + L".txt");
    std::wstring cmd = testsupport::Quote(testsupport::TestBinDir() + L"guard_registrant.exe") +
                       L" " + testsupport::Quote(Sablink()) + L" " + std::to_wstring(id) + L" " +
                       testsupport::Quote(r.record) + L" " + stopName_;
    if (!r.process.Start(cmd, L"", SW_HIDE)) return false;
    std::string expected = "registered " + std::to_string(id) + "\n";
    return testsupport::WaitUntil([&] { return Lines(id).find(expected) == 0; }, 10000) &&
           sender_->IsAppAlive(id);
  }

  // Posts a marker to every registrant and waits until each has fetched it and finished
  // that round: whatever was posted before is then in the records.
  bool Settle() {
    ++round_;
    for (auto& entry : running_) {
      ShareMsg msg = {};
      msg.aWords[0] = entry.first;
      msg.aWords[1] = kMarker;
      msg.aWords[2] = round_;
      if (!sender_->PostAppMsg(entry.first, &msg)) return false;
    }
    for (auto& entry : running_) {
      std::string marker = "msg " + std::to_string(entry.first) + " " +
                           std::to_string(kMarker) + " dirty\n";
      uint32_t id = entry.first;
      bool settled = testsupport::WaitUntil(
          [&] {
            std::string lines = Lines(id);
            size_t last = lines.rfind(marker);
            return last != std::string::npos && CountOf(lines, marker) == round_ &&
                   lines.find("drained\n", last) != std::string::npos;
          },
          10000);
      if (!settled) return false;
    }
    return true;
  }

  // The messages id fetched since the last Forget, as "msg <word 0> <word 1> clean|dirty"
  // lines, markers left out.
  std::vector<std::string> Messages(uint32_t id) const {
    std::vector<std::string> all = AllMessages(id);
    auto it = forgotten_.find(id);
    size_t skip = it == forgotten_.end() ? 0 : it->second;
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
  }

  // Later Messages calls leave out what was fetched so far.
  void Forget() {
    for (auto& entry : running_) forgotten_[entry.first] = AllMessages(entry.first).size();
  }

 private:
  struct Running {
    testsupport::ChildProcess process;
    std::wstring record;
  };

  std::vector<std::string> AllMessages(uint32_t id) const {
    std::vector<std::string> out;
    std::string lines = Lines(id);
    std::string marker = " " + std::to_string(kMarker) + " ";
    for (size_t at = 0; at < lines.size();) {
      size_t end = lines.find('\n', at);
      if (end == std::string::npos) break;
      std::string line = lines.substr(at, end - at);
      if (line.rfind("msg ", 0) == 0 && line.find(marker) == std::string::npos) {
        out.push_back(line);
      }
      at = end + 1;
    }
    return out;
  }

  std::string Lines(uint32_t id) const {
    std::string bytes;
    auto it = running_.find(id);
    if (it != running_.end()) testsupport::ReadFileBytes(it->second.record, &bytes);
    return bytes;
  }
  static unsigned CountOf(const std::string& text, const std::string& part) {
    unsigned n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir records_{L"guard-records"};
  std::wstring stopName_;
  HANDLE stop_ = nullptr;
  HMODULE dll_ = nullptr;
  ITShareObj* sender_ = nullptr;
  std::map<uint32_t, Running> running_;
  std::map<uint32_t, size_t> forgotten_;
  unsigned round_ = 0;
};

}  // namespace guardtest
