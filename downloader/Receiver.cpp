#include "Receiver.h"

#include <cstring>
#include <string>

#include "Httpdownloader.h"

namespace brannix {

TRecvThread::TRecvThread(TDownLoader* owner, Params params)
    : TCThread(true),
      owner_(owner),
      socket_(std::move(params.socket)),
      record_(params.record),
      segment_(params.segment),
      runFlag_(params.runFlag),
      total_(params.total) {
  cleanUpOnEnd_ = true;
  lstrcpynW(host_, params.host, kHostChars);
  lstrcpynW(path_, params.path, kPathChars);
  std::memset(buffer_, 0, sizeof buffer_);
  Resume();
}

void TRecvThread::Execute() {
  const SegmentEntry& entry = record_->segments[segment_];
  const int32_t start = static_cast<int32_t>(entry.start);
  const int32_t length = static_cast<int32_t>(entry.length);
  const int32_t received = static_cast<int32_t>(entry.received);
  if (received >= length) {
    status_ = ReceiverStatus::kDone;
    return;
  }
  int32_t remaining = length - received;
  ReceiverStatus end = Receive(start + received, &remaining);
  // A stop ends a receiver in whatever phase it was (its socket was shut): stopped, not
  // failed, while bytes remain.
  if (!Running() && remaining > 0) end = ReceiverStatus::kStopped;
  status_ = end;
}

ReceiverStatus TRecvThread::Receive(int32_t position, int32_t* remaining) {
  if (!Running()) return ReceiverStatus::kStopped;
  status_ = ReceiverStatus::kRequesting;
  size_t requestLength = BuildRequest(LowBytesOf(host_), LowBytesOf(path_), position, buffer_);
  if (requestLength == 0 ||
      send(socket_.get(), buffer_, static_cast<int>(requestLength), 0) !=
          static_cast<int>(requestLength)) {
    return ReceiverStatus::kFailed;
  }
  std::memset(buffer_, 0, sizeof buffer_);
  Sleep(kAnswerPauseMs);
  size_t headerLength = 0;
  int error = 0;
  // No lock here: a slow header holds up no other receiver.
  THttpExchange& http = owner_->Exchange();
  HeaderRead header = http.ReadHeader(socket_.get(), buffer_, &headerLength, &error);
  if (header != HeaderRead::kComplete) {
    if (Running()) http.SetHeaderError(header, error);  // a stop is no socket failure
    return ReceiverStatus::kFailed;
  }
  if (!RangedAnswerAccepted(buffer_, headerLength, position, total_)) {
    return ReceiverStatus::kFailed;
  }
  status_ = ReceiverStatus::kReceiving;
  // One receive fills the read-ahead buffer (never past the segment's end); its bytes are
  // then written and counted in the record chunk by chunk. Bytes still buffered when the
  // run flag drops were never recorded, so a resume simply fetches them again.
  int32_t buffered = 0, taken = 0;
  while (Running()) {
    if (taken == buffered) {
      int want = *remaining > kReadAheadBytes ? kReadAheadBytes : *remaining;
      int got = recv(socket_.get(), readAhead_, want, 0);
      if (got <= 0) return ReceiverStatus::kFailed;
      buffered = got;
      taken = 0;
    }
    bool failed = false;
    int32_t written = static_cast<int32_t>(owner_->WriteChunks(
        segment_, readAhead_ + taken, static_cast<DWORD>(buffered - taken), &failed));
    if (failed) return ReceiverStatus::kFailed;
    taken += written;
    *remaining -= written;
    if (*remaining <= 0) return ReceiverStatus::kDone;
  }
  return ReceiverStatus::kStopped;
}

void TRecvThread::EndOfThread() {
  {
    LockHold hold(socketGuard_);
    socket_.reset();
  }
  owner_->ReceiverEnded();
}

void TRecvThread::Interrupt() {
  LockHold hold(socketGuard_);
  if (socket_) shutdown(socket_.get(), SD_BOTH);
}

}  // namespace brannix
