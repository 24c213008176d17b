// Glue between the runtime and the UI layer built on it; not for users of either.
#pragma once
#include <windows.h>

#include <exception>

namespace ui_internal {

// Posted to wake the UI thread for TThread::Synchronize / Queue.
constexpr UINT kSyncMessage = WM_APP + 0x3F00;

// What the application object (Forms) lends the runtime below it. It installs them when it
// is made, so that the runtime reaches it without including what is built on it.
struct ApplicationHooks {
  HWND (*syncWindow)() = nullptr;            // its hidden window, null until made
  void (*ensureSyncWindow)() = nullptr;      // makes it (on the UI thread)
  void (*handleException)(std::exception_ptr) = nullptr;  // shows it, on the UI thread
};
void InstallApplicationHooks(const ApplicationHooks& hooks);

// The hidden window of the application on the UI thread (null until created there).
HWND SyncWindow();
// Creates it when called on the UI thread.
void EnsureSyncWindow();
// Hands an exception that reached the top of a handler to the application, on the UI thread;
// a program without an application object has nobody to show it to.
void ReportException(std::exception_ptr error);

}  // namespace ui_internal
