/*
 * Paints controls through a handler or from a held picture, and turns thread timers into OnTimer
 * calls. A picture change reaches the image control through the picture's OnChange hook, which
 * resizes if asked and then repaints. The timer setters lead to UpdateTimer, which keeps a locked
 * map from system timer ids to objects, and the static callback finds its object there.
 */
#include "ExtCtrls.h"

#include <map>
#include <mutex>

#include "UiInternal.h"

// ---- TPaintBox -----------------------------------------------------------------------------
TPaintBox::TPaintBox(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 105, 105);
}

void TPaintBox::Paint() {
  if (OnPaint) OnPaint(this);
}

// ---- TImage --------------------------------------------------------------------------------
TImage::TImage(TComponent* AOwner)
    : TGraphicControl(AOwner), FPicture(std::make_unique<TPicture>()) {
  FPicture->OnChange = [this](TObject*) { PictureChanged(); };
  SetBounds(0, 0, 105, 105);
}

// The hook captures this, so it is cut before the members are torn down.
TImage::~TImage() { FPicture->OnChange = nullptr; }

void TImage::SetAutoSize(bool value) {
  if (value == FAutoSize) return;
  FAutoSize = value;
  if (value) PictureChanged();
}

void TImage::PictureChanged() {
  if (FAutoSize && FPicture->Width() > 0 && FPicture->Height() > 0) {
    SetBounds(Left(), Top(), FPicture->Width(), FPicture->Height());
  }
  Invalidate();
}

void TImage::Paint() {
  if (TGraphic* g = FPicture->Graphic()) Canvas()->Draw(0, 0, g);
}

// ---- TTimer --------------------------------------------------------------------------------
namespace {
// Timers of every thread that runs one (each fires on its own thread's message loop).
std::mutex gTimersLock;
std::map<UINT_PTR, TTimer*>& Timers() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}
}  // namespace

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) { UpdateTimer(); }

TTimer::~TTimer() {
  FEnabled = false;
  UpdateTimer();
}

void TTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned value) {
  if (value == FInterval) return;
  FInterval = value;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  std::lock_guard<std::mutex> lock(gTimersLock);
  if (FId) {
    KillTimer(nullptr, FId);
    Timers().erase(FId);
    FId = 0;
  }
  if (FEnabled && FInterval > 0) {
    // Without a window the system picks the id, so a restart may get a new one.
    FId = SetTimer(nullptr, 0, FInterval, &TTimer::TimerProc);
    if (FId) Timers()[FId] = this;
  }
}

void CALLBACK TTimer::TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  TTimer* t;
  {
    std::lock_guard<std::mutex> lock(gTimersLock);
    auto it = Timers().find(id);
    // KillTimer leaves an already posted WM_TIMER in the queue; its id is gone from the map by
    // then.
    if (it == Timers().end()) return;
    // The lock ends before the handler runs, because OnTimer may call SetInterval, which takes the
    // same non-recursive mutex.
    t = it->second;
  }
  try {
    if (t->OnTimer) t->OnTimer(t);
  } catch (...) {
    ui_internal::ReportException(std::current_exception());
  }
}
