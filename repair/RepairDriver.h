// The repair driver: every 200 ms on the UI thread it hands the progress to the window,
// starts step 2 once step 1 is done and ends the program when the repair ends or fails.
#pragma once
#include <functional>

#include "Repair.h"

namespace repair {

// What the driver does to the progress window and the program.
class RepairDriverSink {
 public:
  virtual ~RepairDriverSink() = default;
  virtual void SetRepairProgress(int percent) = 0;
  virtual void StopTimer() = 0;
  virtual void HideWindow() = 0;
  // Modal: returns when the user has closed the message.
  virtual void ShowMessage(const wchar_t* text) = 0;
  // Ends the program (the window's destruction posts the quit message).
  virtual void End() = 0;
};

class RepairDriver {
 public:
  // startStep2 starts step 2 on a worker thread; false when it could not be started.
  RepairDriver(RepairState& state, RepairDriverSink& sink, std::function<bool()> startStep2)
      : state_(state), sink_(sink), startStep2_(std::move(startStep2)) {}

  // One timer tick; true once the driver has ended the program.
  bool Tick();

 private:
  RepairState& state_;
  RepairDriverSink& sink_;
  std::function<bool()> startStep2_;
  bool ended_ = false;
};

}  // namespace repair
