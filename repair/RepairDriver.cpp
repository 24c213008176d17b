#include "RepairDriver.h"

namespace repair {

bool RepairDriver::Tick() {
  if (ended_) return true;
  sink_.SetRepairProgress(state_.progress.load());
  int32_t status = state_.status.load();
  switch (status) {
    case kNotStarted:
    case kWorking:
      return false;
    case kSafeCreated:
    case kSafeWasRunning:
    case kSafeStarted:
      // Working from this moment on, so that later ticks wait for step 2.
      state_.status = kWorking;
      if (!startStep2_()) {
        // Step 2 ends silently whatever stops it, and so does a step that cannot start.
        state_.status = kRvsafetyDone;
      }
      return false;
    case kRvsafetyDone:
      ended_ = true;
      sink_.StopTimer();
      sink_.HideWindow();
      sink_.End();
      return true;
    default:
      if (const wchar_t* text = StatusMessage(status)) {
        ended_ = true;
        // The timer stops first: the message box runs its own message loop.
        sink_.StopTimer();
        sink_.HideWindow();
        sink_.ShowMessage(text);
        sink_.End();
        return true;
      }
      return false;
  }
}

}  // namespace repair
