#include "SegmentStore.h"

namespace brannix {

void TSegmentStore::Use(const SegmentPlan& plan, std::unique_ptr<TRecordFile> file) {
  SoleHold sole(fileGuard_);
  LockHold hold(lock_);
  plan_ = plan;
  file_ = std::move(file);
}

bool TSegmentStore::HasFile() {
  LockHold hold(lock_);
  return file_ != nullptr;
}

void TSegmentStore::CloseFile() {
  SoleHold sole(fileGuard_);
  LockHold hold(lock_);
  file_.reset();
}

bool TSegmentStore::CompleteFile() {
  SoleHold sole(fileGuard_);
  LockHold hold(lock_);
  if (!file_) return false;
  file_->Complete();
  file_.reset();
  return true;
}

SegmentPlan TSegmentStore::Plan() {
  LockHold hold(lock_);
  return plan_;
}

int64_t TSegmentStore::Received() {
  // Under the lock: a 64-bit count read on a 32-bit machine while a receiver adds to it
  // could come out torn.
  LockHold hold(lock_);
  return plan_.Received();
}

void TSegmentStore::Arm(int receivers) {
  liveReceivers_ = receivers;
  runFlag_ = 1;
}

DWORD TSegmentStore::Write(int segment, const char* data, DWORD count, bool* failed) {
  *failed = false;
  // The plan and the file stay while this write uses them (they are swapped only under the
  // share lock's sole hold), and only this segment's receiver moves its count: the bytes go
  // in without the lock, beside the other receivers'.
  SharedHold shared(fileGuard_);
  if (!Running() || count == 0) return 0;
  // No record file to write to: the segment cannot go on (rather than retry for ever).
  if (!file_) {
    *failed = true;
    return 0;
  }
  const SegmentEntry& entry = plan_.Segment(segment);
  // The chunks of one receive lie end to end in the file: one write puts them all in place
  // (under Wine a file call per 1 KiB chunk was most of the download's CPU).
  DWORD written;
  {
    // The kernel takes one file's writes one at a time, and the writers it keeps waiting
    // spin: a few at once keep it busy, the rest wait here without burning a CPU.
    GateHold pass(writeGate_);
    written = file_->WriteData(entry.start + entry.received, data, count);
  }
  LockHold hold(lock_);
  // Bytes that did not reach the file (a full disk) are not counted: the segment fails
  // and a resume fetches them again.
  if (written != count) {
    *failed = true;
    error_.SetFileError(file_->Path());
  }
  // Counted only now that they are in the file, so every count the record shows is of
  // bytes already written; stored once, as the chunk-by-chunk count of these bytes would
  // leave it (no reader could tell the records between).
  if (written > 0) {
    plan_.AddReceived(segment, written);
    file_->StoreRecord(plan_.Record());
  }
  return written;
}

void TSegmentStore::Ended() {
  // The last receiver out asks for a monitor run now rather than at the next tick.
  if (--liveReceivers_ == 0) monitor_.PostTick();
}

}  // namespace brannix
