/*
 * Wraps the system's progress bar, with the object's own fields as the lasting record of range and
 * position. The setters clamp and store first and message the window only if it exists; CreateWnd
 * then sends the stored state to each new window.
 */
#include "ComCtrls.h"

#include <commctrl.h>

#include <algorithm>

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 150, 16);
}

void TProgressBar::CreateParams(TCreateParams& p) {
  static bool registered = [] {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    return InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)registered;
  TWinControl::CreateParams(p);
  p.WinClassName = PROGRESS_CLASSW;
  p.Style &= ~WS_CLIPCHILDREN;
}

void TProgressBar::CreateWnd() {
  TWinControl::CreateWnd();
  SendMessageW(Handle(), PBM_SETRANGE32, WPARAM(FMin), LPARAM(FMax));
  SendMessageW(Handle(), PBM_SETPOS, WPARAM(FPosition), 0);
}

void TProgressBar::SetRange(int min, int max) {
  // A reversed range collapses onto min: SetRange(50, 20) gives 50 .. 50 and moves the position to
  // 50.
  if (max < min) max = min;
  FMin = min;
  FMax = max;
  FPosition = std::clamp(FPosition, FMin, FMax);
  if (HandleAllocated()) {
    SendMessageW(Handle(), PBM_SETRANGE32, WPARAM(FMin), LPARAM(FMax));
    SendMessageW(Handle(), PBM_SETPOS, WPARAM(FPosition), 0);
  }
}

void TProgressBar::SetPosition(int value) {
  value = std::clamp(value, FMin, FMax);
  if (value == FPosition) return;
  FPosition = value;
  if (HandleAllocated()) SendMessageW(Handle(), PBM_SETPOS, WPARAM(FPosition), 0);
}
