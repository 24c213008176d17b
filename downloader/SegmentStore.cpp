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
  // The file stays while this write uses it; its bytes go in outside the lock, beside the
  // other receivers' (each writes its own segment, only it moves that segment's count).
  SharedHold shared(fileGuard_);
  TRecordFile* file;
  int64_t offset;
  {
    LockHold hold(lock_);
    if (!Running() || count == 0) return 0;
    // No record file to write to: the segment cannot go on (rather than retry for ever).
    if (!file_) {
      *failed = true;
      return 0;
    }
    file = file_.get();
    const SegmentEntry& entry = plan_.Segment(segment);
    offset = entry.start + entry.received;
  }
  // The chunks of one receive lie end to end in the file: one write puts them all in place
  // (under Wine a file call per 1 KiB chunk was most of the download's CPU).
  DWORD written = file->WriteData(offset, data, count);
  LockHold hold(lock_);
  // Bytes that did not reach the file (a full disk) are not counted: the segment fails
  // and a resume fetches them again.
  if (written != count) {
    *failed = true;
    error_.SetFileError(file->Path());
  }
  // Counted only now that they are in the file: every count the record shows is of bytes
  // already written.
  for (DWORD done = 0; done < written;) {
    DWORD chunk = written - done > kChunkBytes ? kChunkBytes : written - done;
    plan_.AddReceived(segment, chunk);
    done += chunk;
    file->StoreRecord(plan_.Record());
  }
  return written;
}

void TSegmentStore::Ended() {
  // The last receiver out asks for a monitor run now rather than at the next tick.
  if (--liveReceivers_ == 0) monitor_.PostTick();
}

}  // namespace brannix
