// Mendral: repairs the suite's two services while a small progress window shows how far
// it got; "-uninstall" removes the first service instead.
#include <windows.h>

#include "Repair.h"
#include "RepairDriver.h"
#include "RepairView.h"
#include "win/GdiplusSession.h"
#include "win/Process.h"
#include "win/UniqueHandle.h"

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 200;

// The thread bodies are started with a null parameter and the timer callback has no slot for user
// data, so all three reach their objects through these globals. g_state is shared between the
// workers and the UI thread through its atomics.
repair::RepairState g_state;
repair::RepairEnv g_env;
repair::RepairDriver* g_driver = nullptr;

class WindowSink final : public repair::RepairDriverSink {
 public:
  explicit WindowSink(repair::RepairView& view) : view_(view) {}
  void SetRepairProgress(int percent) override { view_.SetRepairProgress(percent); }
  void StopTimer() override { ::KillTimer(view_.Window(), kTimerId); }
  void HideWindow() override { ::ShowWindow(view_.Window(), SW_HIDE); }
  void ShowMessage(const wchar_t* text) override {
    ::MessageBoxW(view_.Window(), text, repair::kMessageCaption, MB_OK | MB_ICONINFORMATION);
  }
  // Destroying the window brings WM_DESTROY to RepairView, which posts the quit message that ends
  // the loop in RunRepair.
  void End() override { ::DestroyWindow(view_.Window()); }

 private:
  repair::RepairView& view_;
};

DWORD WINAPI SafeServiceThread(void*) {
  repair::RepairSafeService(g_state, g_env);
  return 0;
}

DWORD WINAPI RvsafetyServiceThread(void*) {
  repair::RepairRvsafetyService(g_state, g_env);
  return 0;
}

// Starts a worker whose handle is not kept.
bool StartWorker(LPTHREAD_START_ROUTINE body) {
  win::UniqueKernelHandle thread(::CreateThread(nullptr, 0, body, nullptr, 0, nullptr));
  // True means only that the thread was created; it goes on running after its handle is closed
  // here.
  return static_cast<bool>(thread);
}

void CALLBACK RepairTimerTick(HWND, UINT, UINT_PTR, DWORD) {
  if (g_driver) g_driver->Tick();
}

int RunRepair(HINSTANCE instance, bool hidden, int showMode) {
  repair::RepairView view;
  if (!view.Create(instance, instance)) return 0;
  // A hidden run still needs the window, because the timer belongs to it and its destruction ends
  // the loop. A failed step 1 opens its message box in this mode too.
  if (!hidden) view.Show(showMode);

  WindowSink sink(view);
  repair::RepairDriver driver(g_state, sink, [] { return StartWorker(RvsafetyServiceThread); });
  g_driver = &driver;
  // Without step 1 nothing would ever end the program.
  if (!StartWorker(SafeServiceThread)) return 0;
  ::SetTimer(view.Window(), kTimerId, kTimerMs, RepairTimerTick);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // After a normal end the window is already destroyed and Window() is null, so this applies only
  // when the loop stops while the window still exists.
  if (view.Window()) ::KillTimer(view.Window(), kTimerId);
  g_driver = nullptr;
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandTail, int showMode) {
  win::UniqueKernelHandle mutex = win::ClaimSingleInstance(repair::kMutexName);
  if (!mutex) return 0;

  win::EnablePrivilege(SE_DEBUG_NAME, TOKEN_ALL_ACCESS);  // a refusal is ignored

  repair::Switches switches = repair::ParseSwitches(commandTail ? commandTail : L"");
  if (switches.uninstall) {
    repair::UninstallSafeService(g_env);
    return 0;
  }

  win::GdiplusSession gdiplus;
  // RunRepair destroys its view before it returns, so the bitmaps are freed while GDI+ is still
  // running.
  RunRepair(instance, switches.hide, showMode);
  return 0;
}
