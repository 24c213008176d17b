// TRecvThread: one receiver of a segmented download. It asks for its segment from where the
// record says it stands ("Range:bytes=<start + received>-"), judges the answer and writes
// the body through its download, one receive at a time, until the segment is complete,
// fails or the run flag drops.
#pragma once
#include "win/UniqueSocket.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "DownloadState.h"
#include "HttpAnswer.h"
#include "HttpText.h"
#include "Lock.h"
#include "ReceiverSink.h"
#include "ResumeRecord.h"
#include "Tthread.h"

namespace brannix {

class TRecvThread : public TCThread {
 public:
  // What the receiver takes from its download when it is made.
  struct Params {
    win::UniqueSocket socket;  // its own connection, owned from here on
    const wchar_t* host;
    const wchar_t* path;
    int segment;
    SegmentEntry entry;  // the segment as the record stands when the receiver is made
    int64_t total;  // the file's size, as a Content-Range must give it
    Validator validator;  // the server's validator of that file, if it gave one
  };

  // Starts receiving at once (once fully made).
  TRecvThread(ReceiverSink& sink, Params params);
  void Execute() override;
  ReceiverStatus Status() const { return status_; }
  // Makes a receive in progress return at once: a stop, or the download going away.
  void Interrupt();

 protected:
  void EndOfThread() override;

 private:
  // Request, header and body from position on; the final status.
  ReceiverStatus Receive(int32_t position, int32_t* remaining);
  // Waits the documented pause before an answer's header is read, putting it to use.
  void Pause();
  // Whether the answer's header lets the body be written; sets the error text (or tells
  // the download that the file has changed) when not.
  bool AnswerUsable(size_t headerLength, int32_t position);
  bool Running() const { return sink_.Running(); }

  // Body bytes are fetched up to this many at a time and then written: under Wine each
  // receive call costs wineserver round trips, which 1 KiB receives saturate (256 KiB took a
  // quarter off the time of 64 KiB; with the writes side by side, 1 MiB takes more off
  // again, as more bytes wait in the socket while its receiver writes).
  static constexpr int kReadAheadBytes = 1024 * 1024;

  ReceiverSink& sink_;
  win::UniqueSocket socket_;
  TMyLock socketGuard_;  // between the socket's close and an interrupting shutdown
  wchar_t host_[kHostChars];
  wchar_t path_[kPathChars];
  int segment_;
  SegmentEntry entry_;
  int64_t total_;
  Validator validator_;
  char buffer_[kRequestBytes];  // request text, then header block
  char readAhead_[kReadAheadBytes];
  std::atomic<ReceiverStatus> status_{ReceiverStatus::kCreated};
};

}  // namespace brannix
