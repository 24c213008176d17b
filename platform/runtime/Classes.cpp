/*
 * Implements the runtime's base classes: exceptions with a narrow copy of their text, components
 * that own and delete others, streams, and threads that hand work to the main thread. That
 * hand-over runs through one locked queue: Synchronize and Queue add requests from other threads
 * and wake the main thread, and CheckSynchronize runs them there in order. The main thread must
 * therefore keep calling CheckSynchronize, as WaitFor does while it waits, or callers of
 * Synchronize stay blocked. The application plugs in its window and exception handler through
 * hooks, and without them the code falls back to thread messages and drops reported exceptions.
 */
#include "Classes.h"

#include <process.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <new>

#include "RuntimeInternal.h"
#include "win/UniqueHandle.h"

// ---- Exceptions --------------------------------------------------------------------------
Exception::Exception(std::wstring message) : FMessage(std::move(message)) {
  // The length -1 makes the count include the terminator, so n is 1 for an empty message and 0 on
  // failure; FNarrow stays empty in both cases. The second call writes its terminator over the
  // string's own.
  int n = WideCharToMultiByte(CP_UTF8, 0, FMessage.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    FNarrow.resize(static_cast<size_t>(n - 1));
    WideCharToMultiByte(CP_UTF8, 0, FMessage.c_str(), -1, FNarrow.data(), n, nullptr, nullptr);
  }
}

void RaiseLastOSError(DWORD code) {
  if (code == 0) code = GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the variable,
  // hence the cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
  // passed for them.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = L"System Error.  Code: " + std::to_wstring(code) + L".";
  win::UniqueLocalMemory buffer(text);
  if (text) {
    std::wstring t = text;
    while (!t.empty() && (t.back() == L'\n' || t.back() == L'\r' || t.back() == L' ')) t.pop_back();
    message += L"\r\n" + t;
  }
  throw EOSError(message);
}

// ---- Components -----------------------------------------------------------------------------
TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) {
    FOwner->FComponents.push_back(this);
    if (FOwner->Designing()) FComponentState |= csDesigning;
  }
}

// Owned components go first, while this one is still in its owner's list. The owner hears of the
// removal only after the entry is gone, so its Notification no longer finds this component among
// its own.
TComponent::~TComponent() {
  FComponentState |= csDestroying;
  DestroyComponents();
  if (FOwner) {
    auto& list = FOwner->FComponents;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FOwner->Notification(this, false);
  }
}

// Deletes the newest component first. Each is taken off the list and loses its owner before the
// delete, so its destructor neither edits this list nor notifies. The list is read afresh each
// round because a destructor may delete siblings, which then remove themselves.
void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    last->FOwner = nullptr;
    delete last;
  }
}

void TComponent::SetDesigning(bool value) {
  if (value) FComponentState |= csDesigning;
  else FComponentState &= ~csDesigning;
  for (TComponent* c : FComponents) c->SetDesigning(value);
}

// ---- Streams -------------------------------------------------------------------------------
int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// All or nothing: a short read raises instead of being continued, though the bytes read so far
// have already moved the position.
void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(L"Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(L"Stream write error");
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  // A count of 0 means the whole source from its start; any other count copies from the source's
  // current position.
  if (count == 0) {
    source->SetPosition(0);
    count = source->Size();
  }
  int64_t done = 0;
  // Copies in pieces of at most 65537 bytes: a count of 100000 takes two rounds, 65537 and then
  // 34463. The extra byte keeps the buffer from being empty when the source is.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)) + 1);
  while (done < count) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, int64_t(buf.size())));
    source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0 || FPosition >= static_cast<int64_t>(FData.size())) return 0;
  // Near the end only the rest is given: with 10 bytes, position 8 and count 5, the result is 2.
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + count;
  // The old size is kept because resize changes it and the gap is measured from it. With 4 bytes
  // held, writing 3 at position 10 gives size 13, with zeros at 4 to 9.
  const int64_t old = static_cast<int64_t>(FData.size());
  if (end > old) {
    FData.resize(static_cast<size_t>(end));
    // A write past the end (after a seek there) leaves zeros in the gap, as a file would.
    if (FPosition > old) std::memset(FData.data() + old, 0, static_cast<size_t>(FPosition - old));
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0
                 : origin == soCurrent ? FPosition
                                       : static_cast<int64_t>(FData.size());
  // The position is not clamped. Past the end, Read returns 0 and Write grows the data; below
  // zero, both return 0.
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) size = 0;
  const size_t old = FData.size();
  FData.resize(static_cast<size_t>(size));
  if (FData.size() > old) std::memset(FData.data() + old, 0, FData.size() - old);
  if (FPosition > size) FPosition = size;
}

// Reserves room only; size and position stay. The max_size test comes first because reserve
// reports such a length with length_error, which the handler below does not catch.
void TMemoryStream::SetCapacity(int64_t size) {
  if (size <= static_cast<int64_t>(FData.capacity())) return;
  if (static_cast<uint64_t>(size) > FData.max_size()) throw EStreamError(L"Out of memory");
  try {
    FData.reserve(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EStreamError(L"Out of memory");
  }
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* stream) {
  stream->SetPosition(0);
  int64_t size = stream->Size();
  // Reads into a separate buffer and swaps at the end, so an exception on the way leaves the old
  // content and position in place.
  Bytes data(static_cast<size_t>(size));
  if (size > 0) stream->ReadBuffer(data.data(), static_cast<int32_t>(size));
  FData.swap(data);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::wstring& fileName) {
  win::UniqueFile f(CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw EFOpenError(L"Cannot open file \"" + fileName + L"\"");
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(f.get(), &size) && size.QuadPart < 0x7FFFFFFF;
  Bytes data;
  if (ok) {
    try {
      data.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      throw EReadError(L"Not enough memory to read file \"" + fileName + L"\"");
    }
    DWORD got = 0;
    // An empty file needs no read. Otherwise the byte count must match the size asked for earlier,
    // so a file that shrank in between counts as a failure. FData is replaced only after all this
    // succeeded.
    ok = data.empty() || (ReadFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &got,
                                   nullptr) &&
                          got == data.size());
  }
  if (!ok) throw EReadError(L"Cannot read file \"" + fileName + L"\"");
  FData.swap(data);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream* stream) {
  if (!FData.empty()) stream->WriteBuffer(FData.data(), static_cast<int32_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::wstring& fileName) {
  // CREATE_ALWAYS empties an existing file at open, before any byte is written. Share mode 0 keeps
  // others from opening it until the handle is closed.
  win::UniqueFile f(CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw EFCreateError(L"Cannot create file \"" + fileName + L"\"");
  DWORD put = 0;
  bool ok = FData.empty() ||
            (WriteFile(f.get(), FData.data(), static_cast<DWORD>(FData.size()), &put, nullptr) &&
             put == FData.size());
  if (!ok) throw EWriteError(L"Cannot write file \"" + fileName + L"\"");
}

// ---- The application's hooks ---------------------------------------------------------------
namespace {

// Constant-initialised, so it is sound whichever unit's static objects are built first.
ui_internal::ApplicationHooks gApplication;

}  // namespace

namespace ui_internal {

// A plain assignment without a lock, so the hooks belong in place before other threads use them.
void InstallApplicationHooks(const ApplicationHooks& hooks) { gApplication = hooks; }

HWND SyncWindow() { return gApplication.syncWindow ? gApplication.syncWindow() : nullptr; }

void EnsureSyncWindow() {
  if (gApplication.ensureSyncWindow) gApplication.ensureSyncWindow();
}

void ReportException(std::exception_ptr error) {
  // The handler and the exception pointer are copied into the queued call, which keeps the
  // exception alive after the reporting thread has left its catch block.
  auto handle = gApplication.handleException;
  if (!handle) return;
  if (GetCurrentThreadId() == TThread::MainThreadID()) {
    handle(error);
  } else {
    TThread::Queue([handle, error] { handle(error); });
  }
}

}  // namespace ui_internal

// ---- Threads -------------------------------------------------------------------------------
namespace {

// Captured while the program's static objects are built, which is on its main thread.
const DWORD gMainThreadId = GetCurrentThreadId();

// Shared between the queue and a waiting caller, so it outlives whichever lets go first. The main
// thread fills in error before it sets done under gSyncLock, and the waiter reads error only after
// seeing done.
struct SyncRequest {
  std::function<void()> method;
  bool wait = false;
  bool done = false;
  std::exception_ptr error;
};

std::mutex gSyncLock;
std::condition_variable gSyncDone;
std::deque<std::shared_ptr<SyncRequest>> gSyncQueue;

void WakeMainThread() {
  HWND w = ui_internal::SyncWindow();
  if (w) PostMessageW(w, ui_internal::kSyncMessage, 0, 0);
  else PostThreadMessageW(gMainThreadId, ui_internal::kSyncMessage, 0, 0);
}

void Enqueue(const std::shared_ptr<SyncRequest>& r) {
  {
    std::lock_guard<std::mutex> lock(gSyncLock);
    gSyncQueue.push_back(r);
  }
  // The wake-up follows the push, so a main thread that receives the message finds the request
  // already queued.
  WakeMainThread();
}

}  // namespace

DWORD TThread::MainThreadID() { return gMainThreadId; }

void TThread::Synchronize(const std::function<void()>& method) {
  if (GetCurrentThreadId() == gMainThreadId) {
    CheckSynchronize();  // keep the order of what was queued before
    method();
    return;
  }
  auto r = std::make_shared<SyncRequest>();
  r->method = method;
  r->wait = true;
  Enqueue(r);
  std::unique_lock<std::mutex> lock(gSyncLock);
  // One condition variable serves all waiters, so each checks its own flag after a notify_all. The
  // predicate also covers a request that finished before the wait began.
  gSyncDone.wait(lock, [&] { return r->done; });
  if (r->error) std::rethrow_exception(r->error);
}

// From another thread this returns at once, and an exception of the method goes to
// ReportException. On the main thread the method runs before the return and its exception reaches
// the caller.
void TThread::Queue(const std::function<void()>& method) {
  if (GetCurrentThreadId() == gMainThreadId) {
    CheckSynchronize();
    method();
    return;
  }
  auto r = std::make_shared<SyncRequest>();
  r->method = method;
  Enqueue(r);
}

bool TThread::CheckSynchronize() {
  if (GetCurrentThreadId() != gMainThreadId) return false;
  bool ran = false;
  for (;;) {
    std::shared_ptr<SyncRequest> r;
    {
      std::lock_guard<std::mutex> lock(gSyncLock);
      if (gSyncQueue.empty()) break;
      r = gSyncQueue.front();
      // The request leaves the queue before it runs, and the lock is free by then, so a method may
      // queue more work or call CheckSynchronize itself without running twice or blocking.
      gSyncQueue.pop_front();
    }
    ran = true;
    try {
      r->method();
    } catch (...) {
      if (r->wait) r->error = std::current_exception();
      else ui_internal::ReportException(std::current_exception());
    }
    if (r->wait) {
      // Setting done under the lock closes the gap between a waiter's test of the flag and its
      // going to sleep, in which the notification would be lost.
      std::lock_guard<std::mutex> lock(gSyncLock);
      r->done = true;
      gSyncDone.notify_all();
    }
  }
  return ran;
}

TThread::TThread() {
  // A window's messages go to the thread that created it, so only the main thread may set up the
  // sync window.
  if (GetCurrentThreadId() == gMainThreadId) ui_internal::EnsureSyncWindow();
  unsigned id = 0;
  // Created suspended, so that Execute cannot start before the derived constructor has finished;
  // Resume lets it run.
  FHandle.reset(reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id)));
  if (!FHandle) throw EThread(L"Thread creation error");
  FThreadID = id;
}

TThread::~TThread() {
  // A thread that frees itself gets here on its own thread, where waiting for its own end would
  // never return.
  if (FHandle && GetCurrentThreadId() != FThreadID) {
    if (!FStarted) {
      // Never resumed: let the thread run out without calling Execute.
      FAbandoned = true;
      FStarted = true;
      ResumeThread(FHandle.get());
      WaitForSingleObject(FHandle.get(), INFINITE);
    } else if (!FFinished || WaitForSingleObject(FHandle.get(), 0) != WAIT_OBJECT_0) {
      // FFinished alone is not enough to skip the wait: after setting it, ThreadProc still reads
      // FReturnValue. Only a signalled handle shows that the thread is done with the object.
      Terminate();
      WaitFor();
    }
  }
}

void TThread::Resume() {
  if (FStarted) return;
  FStarted = true;
  ResumeThread(FHandle.get());
}

int TThread::WaitFor() {
  if (GetCurrentThreadId() == gMainThreadId) {
    HANDLE thread = FHandle.get();
    for (;;) {
      // Wakes for the thread's end or for a posted or sent message. A plain wait would deadlock
      // with a thread that is itself blocked in Synchronize.
      DWORD rc = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_POSTMESSAGE |
                                                                            QS_SENDMESSAGE);
      if (rc == WAIT_OBJECT_0) break;
      CheckSynchronize();
      MSG msg;
      // Sent messages are served by PeekMessage itself; the sync wake-ups are dropped here
      // since CheckSynchronize just ran.
      while (PeekMessageW(&msg, nullptr, ui_internal::kSyncMessage, ui_internal::kSyncMessage,
                          PM_REMOVE)) {
      }
      // A request queued after the first check may have had its wake-up removed by the loop above.
      // Its push came before its message, so this second check finds it.
      CheckSynchronize();
    }
  } else {
    WaitForSingleObject(FHandle.get(), INFINITE);
  }
  return FReturnValue;
}

unsigned __stdcall TThread::ThreadProc(void* param) {
  auto* self = static_cast<TThread*>(param);
  // The object is being freed without ever having been resumed: touch nothing more.
  if (self->FAbandoned) return 0;
  try {
    self->Execute();
  } catch (...) {
    // An exception may not leave the thread; the layer's handler shows it.
    ui_internal::ReportException(std::current_exception());
  }
  // Read before OnTerminate runs, so a change the handler makes to the flag has no effect.
  bool freeSelf = self->FFreeOnTerminate;
  if (self->OnTerminate) {
    try {
      // The handler runs on the main thread while this one waits. An exception it raises comes
      // back through Synchronize and is reported below.
      Synchronize([self] { self->OnTerminate(self); });
    } catch (...) {
      ui_internal::ReportException(std::current_exception());
    }
  }
  self->FFinished = true;
  // Copied first, because the object may be gone after the delete on the next line.
  unsigned rc = static_cast<unsigned>(self->FReturnValue);
  if (freeSelf) delete self;
  return rc;
}
