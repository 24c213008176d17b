// Sablink.dll: the ITShareObj component over the machine-wide segment.
#include <windows.h>

#include <cstring>
#include <new>
#include <utility>

#include "ITShareObj.h"
#include "SegmentLock.h"
#include "SlotRules.h"
#include "win/UniqueHandle.h"

namespace {

using sablink::kMapSize;

constexpr DWORD kEventAllAccess = 0x1F0003;
// Operations under the lock take microseconds; a peer that holds it longer is stuck, and
// the registry then goes on as the unlocked rules allow rather than stall every program.
constexpr DWORD kLockWaitMs = 1000;

// Security attributes in static storage: local system and administrators get full
// access, authenticated users what they need to use the object and no more.
class ObjectSecurity {
 public:
  ObjectSecurity(DWORD allAccess, DWORD usersAccess) {
    BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE],
        users[SECURITY_MAX_SID_SIZE];
    DWORD n1 = sizeof system, n2 = sizeof admins, n3 = sizeof users;
    ok_ = CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &n1) &&
          CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n2) &&
          CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, users, &n3) &&
          InitializeAcl(reinterpret_cast<ACL*>(acl_), sizeof acl_, ACL_REVISION) &&
          AddAccessAllowedAce(reinterpret_cast<ACL*>(acl_), ACL_REVISION, allAccess, system) &&
          AddAccessAllowedAce(reinterpret_cast<ACL*>(acl_), ACL_REVISION, allAccess, admins) &&
          AddAccessAllowedAce(reinterpret_cast<ACL*>(acl_), ACL_REVISION, usersAccess, users) &&
          InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&sd_, TRUE, reinterpret_cast<ACL*>(acl_), FALSE);
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
  }
  ObjectSecurity(const ObjectSecurity&) = delete;
  ObjectSecurity& operator=(const ObjectSecurity&) = delete;

  // Null when the descriptor could not be built: the system's default then applies,
  // which is narrower, never wider.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &sa_ : nullptr; }

 private:
  SECURITY_DESCRIPTOR sd_ = {};
  alignas(DWORD) BYTE acl_[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)] = {};
  SECURITY_ATTRIBUTES sa_ = {};
  bool ok_ = false;
};

constexpr DWORD kSectionUsersAccess = SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE;

SECURITY_ATTRIBUTES* SegmentSecurity() {
  static ObjectSecurity security(SECTION_ALL_ACCESS, kSectionUsersAccess);
  return security.Attributes();
}

// Create-or-open. A program of a user whose rights to an existing object are the
// narrow ones cannot "create" it (that asks for all rights), so it opens it instead.
HANDLE CreateOrOpenMapping() {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, SegmentSecurity(), PAGE_READWRITE, 0,
                                kMapSize, sablink::kMappingName);
  if (!h && GetLastError() == ERROR_ACCESS_DENIED) {
    h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, sablink::kMappingName);
  }
  return h;
}

// The low half of a process's creation time: with the process id it names one process
// for the lock word, even after the id has been given to another one. 0 when unknown.
uint32_t CreationTag(HANDLE process) {
  FILETIME created, exited, kernel, user;
  return GetProcessTimes(process, &created, &exited, &kernel, &user) ? created.dwLowDateTime
                                                                     : 0;
}

sablink::LockOwner ThisProcess() {
  static const sablink::LockOwner me = {GetCurrentProcessId(),
                                        CreationTag(GetCurrentProcess())};
  return me;
}

// How long a receiver's event stays open in a sender after that sender last used it.
constexpr DWORD kKeepMs = 50;

// The receivers' events, kept open from post to post while a conversation goes on, so
// that a post asks the server only to set the event: under Wine every request is a round
// trip to the server, and opening and closing were two of a post's three.
// A registration is alive while its event opens, and a kept handle keeps the event; so a
// kept handle is used only while its receiver shows that it is there, by having emptied
// its mailbox since the last post. It is closed when a post finds the mailbox not empty,
// and kKeepMs after its last use by a thread of the object's own. A receiver that ended
// or closed its event is thus found alive at most kKeepMs after the last post that found
// its mailbox empty, and by at most one post of each sender; after that its event no
// longer opens, for every program. A target is kept from its second post on: an object
// made for one message starts no thread.
class KeptEvents {
 public:
  KeptEvents() { InitializeCriticalSection(&seenCs_); }
  ~KeptEvents() {
    DropAll();
    DeleteCriticalSection(&seenCs_);
  }
  KeptEvents(const KeptEvents&) = delete;
  KeptEvents& operator=(const KeptEvents&) = delete;

  // The event of record index for a post: the kept one (*kept then true) while the entry
  // still names owner and name and the mailbox is empty; else the event opened by name
  // (null when it does not open), kept from now on when the mailbox was empty.
  HANDLE Open(int index, uint32_t owner, const char16_t* name, bool mailboxEmpty,
              bool* kept) {
    *kept = false;
    if (index < 0 || index >= static_cast<int>(sablink::kSlotCount)) return OpenByName(name);
    HANDLE stale = nullptr;
    if (state_) {
      EnterCriticalSection(&state_->cs);
      Entry& e = state_->entries[index];
      if (e.event && mailboxEmpty && e.owner == owner &&
          std::memcmp(e.name, name, sizeof e.name) == 0) {
        e.lastUse = GetTickCount();
        *kept = true;
        HANDLE event = e.event;
        LeaveCriticalSection(&state_->cs);
        return event;
      }
      stale = e.event;
      e.event = nullptr;
      LeaveCriticalSection(&state_->cs);
    }
    if (stale) CloseHandle(stale);
    HANDLE opened = OpenByName(name);
    if (!opened || !mailboxEmpty) return opened;
    // Remembered on the first post; the next one to the same receiver keeps its event.
    EnterCriticalSection(&seenCs_);
    Seen& seen = seen_[index];
    bool again = seen.owner == owner && std::memcmp(seen.name, name, sizeof seen.name) == 0;
    seen.owner = owner;
    std::memcpy(seen.name, name, sizeof seen.name);
    LeaveCriticalSection(&seenCs_);
    if (!again || !Start()) return opened;
    EnterCriticalSection(&state_->cs);
    Entry& e = state_->entries[index];
    if (!e.event) {
      e.owner = owner;
      std::memcpy(e.name, name, sizeof e.name);
      e.event = opened;
      e.lastUse = GetTickCount();
      *kept = true;
      if (state_->idle) {
        state_->idle = false;
        SetEvent(state_->wake);
      }
    }
    LeaveCriticalSection(&state_->cs);
    return opened;
  }

  // Sets the kept handle of a post. Should the closer have closed it meanwhile (the
  // poster was held up for kKeepMs), the event is opened by name once more, so that no
  // message lies in a mailbox without its signal.
  void Set(int index, HANDLE event, const char16_t* name) {
    bool set = false;
    if (state_) {
      EnterCriticalSection(&state_->cs);
      if (state_->entries[index].event == event) set = SetEvent(event) != 0;
      LeaveCriticalSection(&state_->cs);
    }
    if (set) return;
    win::UniqueKernelHandle again(OpenByName(name));
    if (again) SetEvent(again.get());
  }

  // Closes every kept handle and ends the closer.
  void DropAll() {
    EnterCriticalSection(&seenCs_);
    for (Seen& seen : seen_) seen = Seen{};
    LeaveCriticalSection(&seenCs_);
    if (!state_) return;
    State* s = state_;
    state_ = nullptr;
    EnterCriticalSection(&s->cs);
    for (Entry& e : s->entries) {
      if (e.event) CloseHandle(e.event);
      e = Entry{};
    }
    s->stop = true;
    SetEvent(s->wake);
    LeaveCriticalSection(&s->cs);
    // Not waited for: the closer frees the state itself if it ends last, and it holds the
    // library loaded until it has ended, so nothing here can stall a caller (one inside a
    // DLL's detach, the loader lock held, included).
    Unref(s);
  }

 private:
  struct Entry {
    uint32_t owner = 0;
    char16_t name[sablink::kEventNameUnits] = {};
    HANDLE event = nullptr;
    DWORD lastUse = 0;
  };
  // Shared by the object and its closer thread; the last of the two frees it.
  struct State {
    CRITICAL_SECTION cs;
    Entry entries[sablink::kSlotCount];
    HANDLE wake = nullptr;
    HANDLE thread = nullptr;
    HMODULE library = nullptr;
    bool stop = false;
    bool idle = false;  // the closer sleeps until woken
    LONG refs = 2;
  };

  static HANDLE OpenByName(const char16_t* name) {
    return OpenEventW(kEventAllAccess, FALSE, reinterpret_cast<const wchar_t*>(name));
  }

  // The state and its closer thread, made on first need; false when they cannot be.
  bool Start() {
    if (state_) return true;
    State* s = new (std::nothrow) State();
    if (!s) return false;
    InitializeCriticalSection(&s->cs);
    s->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The closer's own reference to the library: a host that unloads it without a last
    // Release must not pull the code from under the thread.
    if (s->wake && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                      reinterpret_cast<LPCWSTR>(&KeptEvents::Closer),
                                      &s->library)) {
      s->thread = CreateThread(nullptr, 64 * 1024, &KeptEvents::Closer, s,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (!s->thread) {
      if (s->library) FreeLibrary(s->library);
      s->refs = 1;
      Unref(s);
      return false;
    }
    state_ = s;
    return true;
  }

  static void Unref(State* s) {
    if (InterlockedDecrement(&s->refs) != 0) return;
    if (s->thread) CloseHandle(s->thread);
    if (s->wake) CloseHandle(s->wake);
    DeleteCriticalSection(&s->cs);
    delete s;
  }

  // Closes each kept handle kKeepMs after its last use; sleeps while none is kept.
  static DWORD WINAPI Closer(void* context) {
    State* s = static_cast<State*>(context);
    for (;;) {
      HANDLE closing[sablink::kSlotCount];
      int n = 0;
      DWORD next = INFINITE;
      EnterCriticalSection(&s->cs);
      if (s->stop) {
        LeaveCriticalSection(&s->cs);
        break;
      }
      DWORD now = GetTickCount();
      for (Entry& e : s->entries) {
        if (!e.event) continue;
        DWORD idle = now - e.lastUse;
        if (idle >= kKeepMs) {
          closing[n++] = e.event;
          e.event = nullptr;
        } else if (kKeepMs - idle < next) {
          next = kKeepMs - idle;
        }
      }
      s->idle = next == INFINITE;
      LeaveCriticalSection(&s->cs);
      for (int i = 0; i < n; ++i) CloseHandle(closing[i]);
      WaitForSingleObject(s->wake, next);
    }
    HMODULE library = s->library;
    Unref(s);
    FreeLibraryAndExitThread(library, 0);
  }

  struct Seen {
    uint32_t owner = 0;
    char16_t name[sablink::kEventNameUnits] = {};
  };

  State* state_ = nullptr;
  CRITICAL_SECTION seenCs_;
  Seen seen_[sablink::kSlotCount];
};

// The registrants' events for one operation. Setting is held back until Flush, which the
// caller runs after it has released the lock: a receiver woken inside the lock would
// only run into it and sleep again.
class NamedEvents final : public sablink::EventPort {
 public:
  explicit NamedEvents(KeptEvents* keeper = nullptr) : keeper_(keeper) {}
  NamedEvents(const NamedEvents&) = delete;
  NamedEvents& operator=(const NamedEvents&) = delete;
  ~NamedEvents() { Flush(); }

  Handle Open(const char16_t* name) override {
    return OpenEventW(kEventAllAccess, FALSE, reinterpret_cast<const wchar_t*>(name));
  }
  Handle OpenTarget(int index, uint32_t owner, const char16_t* name,
                    bool mailboxEmpty) override {
    if (!keeper_) return Open(name);
    bool kept = false;
    HANDLE h = keeper_->Open(index, owner, name, mailboxEmpty, &kept);
    if (kept) {
      keptIndex_ = index;
      kept_ = h;
      std::memcpy(keptName_, name, sizeof keptName_);
    }
    return h;
  }
  // The handle to set is kept (and closed) by Flush; every other one closes at once,
  // but for a handle the keeper keeps.
  void Set(Handle event) override {
    if (event == kept_ && kept_) {
      setKept_ = true;
    } else {
      toSet_.reset(event);
    }
  }
  void Close(Handle event) override {
    if (event == toSet_.get() || (event == kept_ && kept_)) return;
    win::UniqueKernelHandle closing(event);
  }
  void Flush() {
    if (toSet_) SetEvent(toSet_.get());
    toSet_.reset();
    if (setKept_) keeper_->Set(keptIndex_, kept_, keptName_);
    setKept_ = false;
  }

 private:
  KeptEvents* keeper_;
  win::UniqueKernelHandle toSet_;
  HANDLE kept_ = nullptr;
  int keptIndex_ = -1;
  char16_t keptName_[sablink::kEventNameUnits] = {};
  bool setKept_ = false;
};

class ProcessLockPlatform final : public sablink::LockPlatform {
 public:
  bool OwnerAlive(sablink::LockOwner owner) override {
    sablink::LockOwner me = ThisProcess();
    // Our own id: another thread of ours, or a process that had our id before us.
    if (owner.processId == me.processId) return owner.tag == me.tag;
    win::UniqueKernelHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.processId));
    // A process we may not look at is there all the same; the bound covers it.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return false;
    uint32_t tag = CreationTag(process.get());
    return tag == 0 || tag == owner.tag;
  }
  uint32_t NowMs() override { return GetTickCount(); }
  void Wait(Pause how) override {
    if (how == Pause::Spin) {
      YieldProcessor();
    } else if (how == Pause::Yield) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
  }
};

// Holds the segment's lock word for one operation. A dead holder's word is taken over; a
// time-out (a live holder stuck inside) leaves the operation unlocked.
class SegmentLock {
 public:
  explicit SegmentLock(ShareSlot* slots)
      : word_(reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(slots) +
                                          sablink::kLockWordOffset)) {
    ProcessLockPlatform platform;
    if (sablink::AcquireLock(word_, ThisProcess(), platform, kLockWaitMs) ==
        sablink::LockResult::TimedOut) {
      word_ = nullptr;
    }
  }
  ~SegmentLock() {
    if (word_) sablink::ReleaseLock(word_, ThisProcess());
  }
  SegmentLock(const SegmentLock&) = delete;
  SegmentLock& operator=(const SegmentLock&) = delete;

 private:
  uint64_t* word_;
};

bool IsAccepted(uint32_t id) {
  if (id < sablink::kFirstAppId) return false;
  for (uint32_t accepted : sablink::AcceptedAppIds) {
    if (accepted != 0 && accepted == id) return true;
  }
  return false;
}

class TShareObj final : public ITShareObj {
 public:
  TShareObj() = default;
  TShareObj(const TShareObj&) = delete;
  TShareObj& operator=(const TShareObj&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_FAIL;
    if (std::memcmp(&iid, sablink::kShareObjIid, 16) == 0 ||
        std::memcmp(&iid, sablink::kUnknownIid, 16) == 0) {
      *out = static_cast<ITShareObj*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_FAIL;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&nRefCount));
  }

  ULONG STDMETHODCALLTYPE Release() override {
    if (nRefCount <= 0) return 0;
    LONG now = InterlockedDecrement(&nRefCount);
    if (now == 0) {
      RemoveApp(nOwnId);
      delete this;  // the destructor closes the segment
    }
    return static_cast<ULONG>(now);
  }

  bool STDMETHODCALLTYPE OpenShare(uint32_t appId) override {
    if (bOpened) return true;
    if (!IsAccepted(appId)) return false;
    if (!Open()) return false;
    if (IsAppAlive(appId)) bOwnsSlot = true;
    nOwnId = appId;
    return true;
  }

  bool STDMETHODCALLTYPE AttachShare() override {
    if (!bOpened) Open();
    return bOpened;
  }

  void STDMETHODCALLTYPE CloseShare() override {
    if (!bOpened) return;
    if (bOwnsSlot) RemoveApp(nOwnId);
    peers.DropAll();
    pSlots.reset();
    hMapping.reset();
    bOpened = false;
    nOwnId = 0;
  }

  bool STDMETHODCALLTYPE RegisterApp(int32_t valueA, int32_t valueB,
                                     const wchar_t* eventName) override {
    if (!bOpened) return false;
    auto name = reinterpret_cast<const char16_t*>(eventName);
    return Locked(
        [&](sablink::SlotTable& t) { return t.Register(nOwnId, valueA, valueB, name); });
  }

  bool STDMETHODCALLTYPE PostAppMsg(uint32_t targetId, const ShareMsg* msg) override {
    if (!bOpened || msg == nullptr) return false;
    // The caller's buffer is copied first: it may be anything, even part of the segment.
    ShareMsg copy;
    std::memcpy(&copy, msg, sizeof copy);
    return Locked([&](sablink::SlotTable& t) { return t.Post(targetId, copy); });
  }

  bool STDMETHODCALLTYPE GetAppMsg(ShareMsg* out) override {
    if (!bOpened || out == nullptr) return false;
    // An empty mailbox (the last call of every fetch loop) needs no lock.
    NamedEvents unused;
    if (!sablink::SlotTable(Slots(), unused).HasPending(nOwnId)) return false;
    ShareMsg copy;
    bool got = Locked([&](sablink::SlotTable& t) { return t.Fetch(nOwnId, &copy); });
    if (got) std::memcpy(out, &copy, sizeof copy);
    return got;
  }

  void STDMETHODCALLTYPE ClearAppMsgs() override {
    if (!bOpened) return;
    Locked([&](sablink::SlotTable& t) { t.Clear(nOwnId); });
  }

  bool STDMETHODCALLTYPE IsAppAlive(uint32_t appId) override {
    if (!bOpened) return false;
    return Locked([&](sablink::SlotTable& t) { return t.IsAlive(appId); });
  }

 private:
  // Not in the table: only the last Release destroys the object.
  ~TShareObj() { CloseShare(); }

  // One step of the rules under the lock. The events are declared first so that they are
  // set only after the lock has been released.
  template <typename Step>
  auto Locked(Step&& step) -> decltype(step(std::declval<sablink::SlotTable&>())) {
    NamedEvents events(&peers);
    SegmentLock lock(Slots());
    sablink::SlotTable table(Slots(), events);
    return step(table);
  }

  // Steps 3 to 5 of opening: the mapping and the whole view.
  bool Open() {
    win::UniqueKernelHandle mapping(CreateOrOpenMapping());
    if (!mapping) return false;
    win::UniqueView view(
        MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, nMapSize));
    if (!view) return false;
    hMapping = std::move(mapping);
    pSlots = std::move(view);
    bOpened = true;
    return true;
  }

  ShareSlot* Slots() const { return static_cast<ShareSlot*>(pSlots.get()); }

  void RemoveApp(uint32_t appId) {
    if (!bOpened || appId < sablink::kFirstAppId) return;
    Locked([&](sablink::SlotTable& t) { t.Remove(appId); });
  }

  KeptEvents peers;  // emptied by CloseShare
  win::UniqueKernelHandle hMapping;
  win::UniqueView pSlots;  // read as the 32 records
  bool bOpened = false;
  bool bOwnsSlot = false;
  uint32_t nOwnId = 0;
  uint32_t nMapSize = kMapSize;
  volatile LONG nRefCount = 0;
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateComponent(const void* iid,
                                                                           void** out) {
  if (iid == nullptr || out == nullptr ||
      std::memcmp(iid, sablink::kShareObjIid, 16) != 0) {
    return E_FAIL;
  }
  TShareObj* object = new (std::nothrow) TShareObj();
  if (object == nullptr) return E_FAIL;
  return object->QueryInterface(*static_cast<const IID*>(iid), out);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
