// TMyLock, the component's lock, and LockHold, the one way it is taken: for the length of
// a scope. TShareLock, for what many threads use side by side and one alone may change,
// taken the same way (SharedHold, SoleHold).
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

class TShareLock {
 public:
  TShareLock() = default;
  TShareLock(const TShareLock&) = delete;
  TShareLock& operator=(const TShareLock&) = delete;

 private:
  friend class SharedHold;
  friend class SoleHold;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class SharedHold {
 public:
  explicit SharedHold(TShareLock& lock) : lock_(lock.lock_) { AcquireSRWLockShared(&lock_); }
  ~SharedHold() { ReleaseSRWLockShared(&lock_); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  SRWLOCK& lock_;
};

class SoleHold {
 public:
  explicit SoleHold(TShareLock& lock) : lock_(lock.lock_) { AcquireSRWLockExclusive(&lock_); }
  ~SoleHold() { ReleaseSRWLockExclusive(&lock_); }
  SoleHold(const SoleHold&) = delete;
  SoleHold& operator=(const SoleHold&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace brannix
