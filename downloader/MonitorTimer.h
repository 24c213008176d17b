// TMonitorTimer: the 500 ms thread timer on which a download's monitor runs, in the thread
// that started it (which must dispatch its messages), and the process-wide table that maps
// a tick's timer id to its monitor (host threads of several objects share it).
#pragma once
#include <windows.h>

namespace brannix {

class MonitorTarget {
 public:
  virtual void Monitor() = 0;

 protected:
  ~MonitorTarget() = default;
};

class TMonitorTimer {
 public:
  explicit TMonitorTimer(MonitorTarget& target) : target_(target) {}
  ~TMonitorTimer() { Stop(); }
  TMonitorTimer(const TMonitorTimer&) = delete;
  TMonitorTimer& operator=(const TMonitorTimer&) = delete;

  // Takes a slot of the table and a timer of the calling thread; false when every one of
  // the table's 50 slots is taken, or no timer could be had.
  bool Start();
  void Stop();
  // Asks for a monitor run now rather than at the next tick, from any thread: a WM_TIMER
  // of this timer, which the starting thread's message loop dispatches as a tick.
  void PostTick() const;

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD);

  MonitorTarget& target_;
  UINT_PTR id_ = 0;
  DWORD thread_ = 0;
};

}  // namespace brannix
