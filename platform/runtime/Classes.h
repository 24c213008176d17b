// Base classes of the UI layer: objects, components with owners, events, exceptions,
// streams and the thread class.
#pragma once
#include <windows.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "win/UniqueHandle.h"

class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// ---- Exceptions --------------------------------------------------------------------------
// Errors of the layer carry a UTF-16 message; what() gives it in UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(std::wstring message);
  const std::wstring& Message() const { return FMessage; }
  const char* what() const noexcept override { return FNarrow.c_str(); }

 private:
  std::wstring FMessage;
  std::string FNarrow;
};

#define LUMETRA_UI_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  }
LUMETRA_UI_EXCEPTION(EStreamError, Exception);
LUMETRA_UI_EXCEPTION(EReadError, EStreamError);
LUMETRA_UI_EXCEPTION(EWriteError, EStreamError);
LUMETRA_UI_EXCEPTION(EFOpenError, EStreamError);
LUMETRA_UI_EXCEPTION(EFCreateError, EStreamError);
LUMETRA_UI_EXCEPTION(EInvalidGraphic, Exception);
LUMETRA_UI_EXCEPTION(EOutOfResources, Exception);
LUMETRA_UI_EXCEPTION(EConvertError, Exception);
LUMETRA_UI_EXCEPTION(EIniFileException, Exception);
LUMETRA_UI_EXCEPTION(ERegistryException, Exception);
LUMETRA_UI_EXCEPTION(EThread, Exception);
LUMETRA_UI_EXCEPTION(EOSError, Exception);
#undef LUMETRA_UI_EXCEPTION

// Throws EOSError with the system's text for GetLastError() (or code).
[[noreturn]] void RaiseLastOSError(DWORD code = 0);

// ---- Components -----------------------------------------------------------------------------
enum TComponentStateFlag : unsigned {
  csDesigning = 1u << 0,  // the component is shown in a form designer
  csDestroying = 1u << 1,
};

// A component owns the components created with it as owner and frees them when it is freed
// (the newest first). A component freed earlier leaves its owner's list.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }

  const std::wstring& Name() const { return FName; }
  void SetName(const std::wstring& value) { FName = value; }
  int Tag() const { return FTag; }
  void SetTag(int value) { FTag = value; }

  unsigned ComponentState() const { return FComponentState; }
  bool Designing() const { return (FComponentState & csDesigning) != 0; }
  // Switches the designer state of this component and of everything it owns; only the
  // form designer (and tests standing in for it) does this.
  void SetDesigning(bool value);

 protected:
  // Called on the owner when a component joins or leaves it.
  virtual void Notification(TComponent* AComponent, bool inserted) {}
  bool Destroying() const { return (FComponentState & csDestroying) != 0; }
  void MarkDestroying() { FComponentState |= csDestroying; }
  // Frees every owned component now (the newest first).
  void DestroyComponents();

 private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::wstring FName;
  int FTag = 0;
  unsigned FComponentState = 0;
};

// ---- Streams -------------------------------------------------------------------------------
enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Read and Write move up to count bytes and return how many they moved.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t size) = 0;
  // Told, before a writer writes, how many bytes it will write from the position: a stream
  // may make room for them at once. EStreamError when it cannot; the default does nothing.
  virtual void Reserve(int64_t count) {}

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t value) { Seek(value, soBeginning); }
  int64_t Size();

  // All or an error: EReadError / EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from source's position; count 0 copies the whole source from its
  // start. Returns the bytes copied.
  int64_t CopyFrom(TStream* source, int64_t count);
};

// Allocates like std::allocator but leaves what a container grows by uninitialised (a
// container of bytes whose every byte is written right after it grows need not zero them).
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A growable block of memory read and written like a file.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  // Reserves room for size bytes, so that writes up to it never move or regrow the block
  // (a body of known length is held at its own size). Never shrinks. EStreamError when the
  // memory is not there.
  void SetCapacity(int64_t size);
  void Reserve(int64_t count) override { SetCapacity(FPosition + count); }
  int64_t Capacity() const { return static_cast<int64_t>(FData.capacity()); }

  void* Memory() { return FData.empty() ? nullptr : FData.data(); }
  const void* Memory() const { return FData.empty() ? nullptr : FData.data(); }
  void Clear();
  // Replace the content with a whole stream or file (position 0 afterwards).
  void LoadFromStream(TStream* stream);
  void LoadFromFile(const std::wstring& fileName);  // EFOpenError / EReadError
  void SaveToStream(TStream* stream);
  void SaveToFile(const std::wstring& fileName);  // EFCreateError / EWriteError

 private:
  // A write fills what it grows by; SetSize zeroes it.
  using Bytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;
  Bytes FData;
  int64_t FPosition = 0;
};

// ---- Threads -------------------------------------------------------------------------------
// A worker thread. It is always created suspended: set FreeOnTerminate and the events, then
// Resume (or Start). Execute runs on the new thread; when it returns, OnTerminate runs on
// the UI thread and, with FreeOnTerminate, the object frees itself.
class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;

  void Resume();
  void Start() { Resume(); }
  // Asks Execute to stop; Execute polls Terminated().
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  // Waits for the end (serving Synchronize calls when waited on from the UI thread) and
  // returns ReturnValue. Not for a thread that frees itself.
  int WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
  HANDLE Handle() const { return FHandle.get(); }
  DWORD ThreadID() const { return FThreadID; }
  int ReturnValue() const { return FReturnValue; }

  TNotifyEvent OnTerminate;

  // Runs method on the UI thread and waits for it (directly when called there).
  static void Synchronize(const std::function<void()>& method);
  // Hands method to the UI thread without waiting; queued and synchronized calls run in
  // the order they were made.
  static void Queue(const std::function<void()>& method);
  // Runs what the UI thread has been handed; the message loop does this itself. Returns
  // whether anything ran.
  static bool CheckSynchronize();
  static DWORD MainThreadID();

 protected:
  virtual void Execute() = 0;
  void SetReturnValue(int value) { FReturnValue = value; }

 private:
  static unsigned __stdcall ThreadProc(void* self);

  win::UniqueKernelHandle FHandle;
  DWORD FThreadID = 0;
  volatile bool FTerminated = false;
  volatile bool FFinished = false;
  volatile bool FAbandoned = false;
  bool FFreeOnTerminate = false;
  bool FStarted = false;
  int FReturnValue = 0;
};
