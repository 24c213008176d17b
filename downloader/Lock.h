// TMyLock, the component's lock, and LockHold, the one way it is taken: for the length of
// a scope. TShareLock, for what many threads use side by side and one alone may change,
// taken the same way (SharedHold, SoleHold); TGate, which lets a few threads at a time
// through (GateHold).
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

// At most a given number of threads inside at once; the others wait in the process (an
// SRW lock and a condition variable wait without the wineserver).
class TGate {
 public:
  explicit TGate(int width) : width_(width) {}
  TGate(const TGate&) = delete;
  TGate& operator=(const TGate&) = delete;

 private:
  friend class GateHold;
  void Enter() {
    AcquireSRWLockExclusive(&lock_);
    while (inside_ >= width_) SleepConditionVariableSRW(&free_, &lock_, INFINITE, 0);
    ++inside_;
    ReleaseSRWLockExclusive(&lock_);
  }
  void Leave() {
    AcquireSRWLockExclusive(&lock_);
    --inside_;
    ReleaseSRWLockExclusive(&lock_);
    WakeConditionVariable(&free_);
  }

  const int width_;
  int inside_ = 0;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE free_ = CONDITION_VARIABLE_INIT;
};

class GateHold {
 public:
  explicit GateHold(TGate& gate) : gate_(gate) { gate_.Enter(); }
  ~GateHold() { gate_.Leave(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  TGate& gate_;
};

}  // namespace brannix
