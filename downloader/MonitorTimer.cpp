/*
 * Windows passes a timer callback only an id, so Start files id and target together in a shared
 * table and Tick looks the target up there. Stop empties the slot before it kills the timer, so a
 * tick still queued finds no entry and does nothing.
 */
#include "MonitorTimer.h"

#include "Lock.h"

namespace brannix {
namespace {

constexpr UINT kMonitorPeriodMs = 500;

struct MonitorEntry {
  UINT_PTR id;
  MonitorTarget* target;
};
MonitorEntry g_monitors[50];
TMyLock g_monitorLock;

}  // namespace

void CALLBACK TMonitorTimer::Tick(HWND, UINT, UINT_PTR id, DWORD) {
  MonitorTarget* target = nullptr;
  {
    LockHold hold(g_monitorLock);
    for (MonitorEntry& entry : g_monitors) {
      if (entry.target && entry.id == id) {
        target = entry.target;
        break;
      }
    }
  }
  // Runs after the lock is released, so a long Monitor holds up no other thread's Start, Stop or
  // tick.
  if (target) target->Monitor();
}

bool TMonitorTimer::Start() {
  LockHold hold(g_monitorLock);
  for (MonitorEntry& entry : g_monitors) {
    if (entry.target) continue;
    UINT_PTR id = SetTimer(nullptr, 0, kMonitorPeriodMs, &Tick);
    if (id == 0) return false;
    entry.id = id;
    entry.target = &target_;
    id_ = id;
    thread_ = GetCurrentThreadId();
    return true;
  }
  return false;
}

void TMonitorTimer::Stop() {
  if (id_ == 0) return;
  LockHold hold(g_monitorLock);
  for (MonitorEntry& entry : g_monitors) {
    if (entry.target == &target_ && entry.id == id_) {
      entry.id = 0;
      entry.target = nullptr;
      break;
    }
  }
  KillTimer(nullptr, id_);
  id_ = 0;
}

void TMonitorTimer::PostTick() const {
  PostThreadMessageW(thread_, WM_TIMER, id_, reinterpret_cast<LPARAM>(&Tick));
}

}  // namespace brannix
