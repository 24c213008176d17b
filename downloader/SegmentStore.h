// TSegmentStore: what the receivers of one segmented download share: the run flag, the
// segment plan and the record file they write into under one lock, the count of receivers
// still out, and the word that the server's file has changed. Receivers see it as their
// ReceiverSink; the download's own thread arms it, swaps its plan and file while no
// receiver runs, and ends the file.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

#include "ErrorText.h"
#include "Lock.h"
#include "MonitorTimer.h"
#include "ReceiverSink.h"
#include "RecordFile.h"
#include "SegmentPlan.h"

namespace brannix {

class TSegmentStore final : public ReceiverSink {
 public:
  TSegmentStore(ErrorText& error, TMonitorTimer& monitor) : error_(error), monitor_(monitor) {}
  TSegmentStore(const TSegmentStore&) = delete;
  TSegmentStore& operator=(const TSegmentStore&) = delete;

  // The plan and the record file of a download about to start (file may be null: the
  // plan stays, for a later continue).
  void Use(const SegmentPlan& plan, std::unique_ptr<TRecordFile> file);
  bool HasFile();
  // Closes the record file; it stays on disk with its record.
  void CloseFile();
  // Cuts the record off the finished file and renames it; false when there is no file.
  bool CompleteFile();
  // A copy of the plan as it stands.
  SegmentPlan Plan();
  int64_t Received();

  // Raises the run flag for that many receivers.
  void Arm(int receivers);
  void Drop() { runFlag_ = 0; }
  bool Changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }

  bool Running() const override { return runFlag_ == 1; }
  DWORD Write(int segment, const char* data, DWORD count, bool* failed) override;
  ErrorText& Error() override { return error_; }
  void FileChanged() override { changed_ = true; }
  void Ended() override;

 private:
  ErrorText& error_;
  TMonitorTimer& monitor_;
  // Shared by the receivers' data writes, taken alone to swap or end the record file;
  // taken before lock_, never after.
  TShareLock fileGuard_;
  // Writers let into the file at once: with two, one is always ready when the other leaves
  // and at most one spins (one alone was slower than all ten, and ten spun a third of the
  // CPU away; three were as fast as two on tmpfs, and spun more on disk).
  TGate writeGate_{2};
  TMyLock lock_;  // the plan, the counts and the record while receivers run
  SegmentPlan plan_;
  std::unique_ptr<TRecordFile> file_;
  std::atomic<LONG> runFlag_{0};
  std::atomic<LONG> liveReceivers_{0};
  std::atomic<bool> changed_{false};
};

}  // namespace brannix
