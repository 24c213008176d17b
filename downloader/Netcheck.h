// The connectivity watcher: one per process, made at library load. A check resolves the
// first probe host's name (or else the second's) on a short-lived thread and answers within
// 3 seconds.
#pragma once
#include <windows.h>

#include "Lock.h"
#include "win/UniqueHandle.h"

namespace brannix {

class TNetCheck {
 public:
  TNetCheck();
  ~TNetCheck();
  TNetCheck(const TNetCheck&) = delete;
  TNetCheck& operator=(const TNetCheck&) = delete;

  bool CheckNetwork();
  void Quit();
  // True when no probe thread is inside a lookup any more.
  bool Idle() const;

 private:
  struct Probe;
  static DWORD WINAPI ProbeRoutine(void* probe);

  win::UniqueKernelHandle request_;
  win::UniqueKernelHandle probe_;  // the latest probe thread
  volatile bool quit_ = false;
  volatile LONG probesRunning_ = 0;
  TMyLock serial_;  // one check at a time, whichever thread asks
};

class TNetStatus {
 public:
  static void Create();
  static void Destroy();
  // No watcher (not loaded yet, or gone) reads as no network.
  static bool CheckNetwork();

 private:
  static TNetCheck* check_;
};

// The two probe host names of this build.
const char* ProbeHostFirst();
const char* ProbeHostSecond();

}  // namespace brannix
