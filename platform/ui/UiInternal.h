// Glue between the units of the UI layer; not for users of the layer.
#pragma once
#include <windows.h>

#include <exception>

namespace ui_internal {

// Posted to wake the UI thread for TThread::Synchronize / Queue.
constexpr UINT kSyncMessage = WM_APP + 0x3F00;

// The hidden window of the application on the UI thread (null until created there).
HWND SyncWindow();
// Creates it when called on the UI thread.
void EnsureSyncWindow();
// Hands an exception that reached the top of a handler to the application.
void ReportException(std::exception_ptr error);

}  // namespace ui_internal
