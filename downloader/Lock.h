// TMyLock, the one lock kind of the component, and LockHold, the one way it is taken: for
// the length of a scope.
#pragma once
#include <windows.h>

namespace brannix {

class TMyLock {
 public:
  TMyLock() { InitializeCriticalSectionAndSpinCount(&section_, 4000); }
  ~TMyLock() { DeleteCriticalSection(&section_); }
  TMyLock(const TMyLock&) = delete;
  TMyLock& operator=(const TMyLock&) = delete;
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class LockHold {
 public:
  explicit LockHold(TMyLock& lock) : lock_(lock) { lock_.Enter(); }
  ~LockHold() { lock_.Leave(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  TMyLock& lock_;
};

}  // namespace brannix
