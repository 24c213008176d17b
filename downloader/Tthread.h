// TCThread: a thin thread wrapper whose derived class supplies Execute and, when the
// clean-up-on-end flag is set, the end-of-thread clean-up.
#pragma once
#include <windows.h>

#include "win/UniqueHandle.h"

namespace brannix {

class TCThread {
 public:
  virtual void Execute() = 0;
  // Ends the thread forcibly; for a thread that is known to be stuck only.
  virtual void Terminate();
  virtual ~TCThread();
  virtual void Resume();
  virtual void Suspend();

  bool Finished() const { return finished_ != 0; }
  HANDLE Handle() const { return handle_.get(); }
  // Waits for the thread to end; true when it has (or there is none).
  bool WaitEnd(DWORD ms) const;

 protected:
  // The thread is made suspended when createSuspended is set; a derived class that must be
  // fully constructed before Execute runs passes true and calls Resume at the end of its own
  // constructor.
  explicit TCThread(bool createSuspended);
  virtual void EndOfThread() {}
  bool cleanUpOnEnd_ = false;

 private:
  static DWORD WINAPI ThreadRoutine(void* self);
  void CloseThread(bool force);

  volatile LONG terminated_ = 0;
  bool suspended_ = false;
  volatile LONG finished_ = 0;
  win::UniqueKernelHandle handle_;
  DWORD threadId_ = 0;
  DWORD result_ = 0;
};

}  // namespace brannix
