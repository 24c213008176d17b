// Helpers of the registry's Wine tests: the segment seen from outside at raw byte
// offsets, unique event names, and the stand-in programs.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ShareClient.h"
#include "TestSupport.h"

namespace sharetest {

constexpr size_t kSlotBytes = 10500;
constexpr size_t kMsgBytes = 1032;
constexpr size_t kNameOffset = 12;
constexpr size_t kPendingOffset = 176;
constexpr size_t kMailboxOffset = 180;

inline std::wstring LibraryPath() { return testsupport::BinDir() + sharenames::kLibraryFile; }

// A name no other test run uses.
inline std::wstring UniqueName(const wchar_t* what) {
  static LONG counter = 0;
  return L"sablink_" + std::wstring(what) + L"_" + std::to_wstring(GetCurrentProcessId()) +
         L"_" + std::to_wstring(InterlockedIncrement(&counter));
}

// The segment mapped by this test itself, read and written at byte offsets.
class SegmentView {
 public:
  SegmentView() {
    mapping_.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                    sharenames::kSegment));
    if (mapping_) {
      view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                sharenames::kSegmentBytes));
    }
  }
  bool Ok() const { return static_cast<bool>(view_); }
  HANDLE Mapping() const { return mapping_.get(); }
  uint8_t* Bytes() const { return static_cast<uint8_t*>(view_.get()); }

  uint32_t U32(size_t offset) const {
    uint32_t v;
    std::memcpy(&v, Bytes() + offset, 4);
    return v;
  }
  void PutU32(size_t offset, uint32_t v) const { std::memcpy(Bytes() + offset, &v, 4); }

  // The lock word, read and written whole as the library does.
  uint64_t LockWord() const { return __atomic_load_n(LockWordAddress(), __ATOMIC_SEQ_CST); }
  void PutLockWord(uint64_t v) const { __atomic_store_n(LockWordAddress(), v, __ATOMIC_SEQ_CST); }

  static size_t Slot(int i) { return static_cast<size_t>(i) * kSlotBytes; }
  static size_t Buffer(int slot, int j) { return Slot(slot) + kMailboxOffset + j * kMsgBytes; }

  uint32_t Owner(int slot) const { return U32(Slot(slot)); }
  int32_t Pending(int slot) const { return static_cast<int32_t>(U32(Slot(slot) + kPendingOffset)); }
  std::wstring Name(int slot) const {
    const uint8_t* p = Bytes() + Slot(slot) + kNameOffset;
    std::wstring out;
    for (size_t i = 0; i < 80; ++i) {
      uint16_t c;
      std::memcpy(&c, p + 2 * i, 2);
      if (!c) break;
      out.push_back(static_cast<wchar_t>(c));
    }
    return out;
  }
  // Index of the first record owned by id, -1 when none.
  int Find(uint32_t id) const {
    for (int i = 0; i < 32; ++i) {
      if (Owner(i) == id) return i;
    }
    return -1;
  }
  bool RecordIsZero(int slot) const {
    for (size_t i = 0; i < kSlotBytes; ++i) {
      if (Bytes()[Slot(slot) + i]) return false;
    }
    return true;
  }
  // Writes a record as another program sharing the segment could.
  void WriteRecord(int slot, uint32_t owner, const std::wstring& name) const {
    std::memset(Bytes() + Slot(slot), 0, kSlotBytes);
    PutU32(Slot(slot), owner);
    for (size_t i = 0; i < name.size() && i < 80; ++i) {
      uint16_t c = static_cast<uint16_t>(name[i]);
      std::memcpy(Bytes() + Slot(slot) + kNameOffset + 2 * i, &c, 2);
    }
  }
  void Reset() const { std::memset(Bytes(), 0, sharenames::kSegmentBytes); }

 private:
  uint64_t* LockWordAddress() const {
    return reinterpret_cast<uint64_t*>(Bytes() + sharenames::kLockWordOffset);
  }
  win::UniqueKernelHandle mapping_;
  win::UniqueView view_;
};

// The lock word that names process as its holder (see kLockWordOffset); tagDelta 0 for
// the true creation time, anything else for a process that had the same id before.
inline uint64_t HolderWord(HANDLE process, uint32_t tagDelta = 0) {
  FILETIME created = {}, exited, kernel, user;
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  return static_cast<uint64_t>(created.dwLowDateTime + tagDelta) << 32 | GetProcessId(process);
}

// A stand-in registrant started by a test.
class Registrant {
 public:
  Registrant() = default;
  // args: everything after --id/--event/--ready, e.g. L"--fetch manual --log x".
  bool Launch(uint32_t id, const std::wstring& args = L"") {
    event_ = UniqueName(L"ev");
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, (event_ + L"_ready").c_str()));
    std::wstring cmd = testsupport::Quote(testsupport::TestBinDir() + L"share_registrant.exe") +
                       L" --id " + std::to_wstring(id) + L" --event " + event_ + L" --ready " +
                       event_ + L"_ready --dll " + testsupport::Quote(LibraryPath()) + L" " + args;
    return ready_ && process_.Start(cmd, L"", SW_HIDE);
  }
  // True once it has registered (its ready event was set); false if it ended first.
  bool WaitReady() {
    HANDLE both[2] = {ready_.get(), process_.Handle()};
    return WaitForMultipleObjects(2, both, FALSE, 20000) == WAIT_OBJECT_0;
  }
  bool Start(uint32_t id, const std::wstring& args = L"") {
    return Launch(id, args) && WaitReady();
  }
  const std::wstring& Event() const { return event_; }
  testsupport::ChildProcess& Process() { return process_; }
  // Manual mode: one fetch, logged; true once the registrant has done it.
  bool FetchOne() {
    win::UniqueKernelHandle go(OpenEventW(EVENT_MODIFY_STATE, FALSE, (event_ + L"_go").c_str()));
    win::UniqueKernelHandle done(OpenEventW(SYNCHRONIZE, FALSE, (event_ + L"_done").c_str()));
    return go && done && SetEvent(go.get()) &&
           WaitForSingleObject(done.get(), 10000) == WAIT_OBJECT_0;
  }
  DWORD WaitExit(DWORD ms = 15000) {
    DWORD code = 0xDEADBEEF;
    process_.Wait(ms, &code);
    return code;
  }

 private:
  std::wstring event_;
  win::UniqueKernelHandle ready_;
  testsupport::ChildProcess process_;
};

// Command line of the stand-in sender with its arguments (e.g. L"--to 1000 --count 5").
inline std::wstring SenderCommand(const std::wstring& args) {
  return testsupport::Quote(testsupport::TestBinDir() + L"share_sender.exe") + L" " + args +
         L" --dll " + testsupport::Quote(LibraryPath());
}

// The lines of a stand-in's log.
inline std::vector<std::string> LogLines(const std::wstring& path) {
  std::string bytes;
  std::vector<std::string> lines;
  if (!testsupport::ReadFileBytes(path, &bytes)) return lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace sharetest
