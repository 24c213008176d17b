#include "AntiFreeze.h"

#include <windows.h>

#include "Forms.h"

unsigned TAntiFreeze::WakeMask() const {
  return FOnlyWhenIdle ? QS_PAINT | QS_TIMER | QS_SENDMESSAGE : QS_ALLINPUT;
}

void TAntiFreeze::Serve() {
  if (!FOnlyWhenIdle) {
    Application->ProcessMessages();
    return;
  }
  // Sent messages are served by PeekMessage itself, whatever its filter.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE) ||
         PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    DispatchMessageW(&msg);
  }
}
