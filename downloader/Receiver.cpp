#include "Receiver.h"

#include <cstring>
#include <string>

#include "HttpExchange.h"

namespace brannix {

TRecvThread::TRecvThread(ReceiverSink& sink, Params params)
    : TCThread(true),
      sink_(sink),
      socket_(std::move(params.socket)),
      segment_(params.segment),
      entry_(params.entry),
      total_(params.total),
      validator_(std::move(params.validator)) {
  cleanUpOnEnd_ = true;
  lstrcpynW(host_, params.host, kHostChars);
  lstrcpynW(path_, params.path, kPathChars);
  std::memset(buffer_, 0, sizeof buffer_);
  Resume();
}

void TRecvThread::Execute() {
  const int32_t start = static_cast<int32_t>(entry_.start);
  const int32_t length = static_cast<int32_t>(entry_.length);
  const int32_t received = static_cast<int32_t>(entry_.received);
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
  const std::string host = LowBytesOf(host_), path = LowBytesOf(path_);
  size_t requestLength = 0;
  if (validator_.ForIfRange()) {
    requestLength = BuildRequest(host, path, position, buffer_, validator_.text);
  }
  // Without If-Range (none to give, or the request would not fit) the answer's validator
  // is still compared with the download's.
  if (requestLength == 0) requestLength = BuildRequest(host, path, position, buffer_);
  if (requestLength == 0 ||
      send(socket_.get(), buffer_, static_cast<int>(requestLength), 0) !=
          static_cast<int>(requestLength)) {
    if (Running()) sink_.Error().Set(kSendFailedText);
    return ReceiverStatus::kFailed;
  }
  std::memset(buffer_, 0, sizeof buffer_);
  Pause();
  size_t headerLength = 0;
  int error = 0;
  // No lock here: a slow header holds up no other receiver.
  HeaderRead header = ReadHeader(socket_.get(), buffer_, &headerLength, &error);
  if (header != HeaderRead::kComplete) {
    if (Running()) SetHeaderError(sink_.Error(), header, error);  // a stop is no socket failure
    return ReceiverStatus::kFailed;
  }
  if (!AnswerUsable(headerLength, position)) return ReceiverStatus::kFailed;
  status_ = ReceiverStatus::kReceiving;
  // One receive fills the read-ahead buffer (never past the segment's end); its bytes are
  // then written and counted in the record. Bytes still buffered when the run flag drops
  // were never recorded, so a resume simply fetches them again.
  int32_t buffered = 0, taken = 0;
  while (Running()) {
    if (taken == buffered) {
      int want = *remaining > kReadAheadBytes ? kReadAheadBytes : *remaining;
      int got = recv(socket_.get(), readAhead_, want, 0);
      if (got <= 0) {
        if (Running()) sink_.Error().Set(kReceiveFailedText);
        return ReceiverStatus::kFailed;
      }
      buffered = got;
      taken = 0;
    }
    bool failed = false;
    int32_t written = static_cast<int32_t>(sink_.Write(
        segment_, readAhead_ + taken, static_cast<DWORD>(buffered - taken), &failed));
    if (failed) return ReceiverStatus::kFailed;
    taken += written;
    *remaining -= written;
    if (*remaining <= 0) return ReceiverStatus::kDone;
  }
  return ReceiverStatus::kStopped;
}

void TRecvThread::Pause() {
  LARGE_INTEGER frequency, begin, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  // The pause is idle time: the read-ahead buffer's pages are written once now. Under Wine
  // every receive reads and writes back one byte of each page of its buffer first; on a
  // page never written, that read maps the shared zero page and the write then copies it
  // and makes every processor running one of this process's threads flush its TLB.
  std::memset(readAhead_, 0, sizeof readAhead_);
  QueryPerformanceCounter(&now);
  const int64_t passed = (now.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart;
  if (passed < kAnswerPauseMs) Sleep(kAnswerPauseMs - static_cast<DWORD>(passed));
}

bool TRecvThread::AnswerUsable(size_t headerLength, int32_t position) {
  switch (JudgeRangedAnswer(buffer_, headerLength, position, total_, validator_)) {
    case RangedAnswer::kAccepted: break;
    case RangedAnswer::kChanged:
      // Not a byte of another file goes next to this one's: the download starts afresh.
      sink_.FileChanged();
      return false;
    case RangedAnswer::kNoRanges: sink_.Error().Set(kNoRangesText); return false;
    case RangedAnswer::kBadRange: sink_.Error().Set(kBadAnswerText); return false;
    case RangedAnswer::kStatus: SetStatusError(sink_.Error(), buffer_, headerLength); return false;
  }
  std::string name;
  BodyCoding coding = ReadBodyCoding(buffer_, headerLength, &name);
  if (coding == BodyCoding::kIdentity) return true;
  // The range's bytes must be the file's own; a chunk-framed range is not taken either.
  if (coding == BodyCoding::kChunked) name = "chunked";
  SetCodingError(sink_.Error(),
                 coding == BodyCoding::kContentCoded ? coding : BodyCoding::kTransferCoded, name);
  return false;
}

void TRecvThread::EndOfThread() {
  {
    LockHold hold(socketGuard_);
    socket_.reset();
  }
  sink_.Ended();
}

void TRecvThread::Interrupt() {
  LockHold hold(socketGuard_);
  if (socket_) shutdown(socket_.get(), SD_BOTH);
}

}  // namespace brannix
