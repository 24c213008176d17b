// TSegmentedDownload: StartDownload, ContinueDownload and StopDownload of the download
// object: the record file found or made, one receiver per segment, and the monitor that
// judges them on its timer, completes the file, keeps it for a resume or starts afresh when
// the server's file has changed.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "DownloadState.h"
#include "ErrorText.h"
#include "HttpAnswer.h"
#include "HttpExchange.h"
#include "MonitorTimer.h"
#include "Receiver.h"
#include "SegmentStore.h"

namespace brannix {

class TSegmentedDownload final : public MonitorTarget {
 public:
  TSegmentedDownload(ErrorText& error, THttpExchange& http) : error_(error), http_(http) {}
  TSegmentedDownload(const TSegmentedDownload&) = delete;
  TSegmentedDownload& operator=(const TSegmentedDownload&) = delete;

  bool Start(const wchar_t* url, const wchar_t* digest, int segmentCount,
             const wchar_t* localPath);
  bool Continue();
  void Stop();
  DownloadState State() const { return state_; }
  int64_t Received() { return store_.Received(); }
  // One run of the monitor (a timer tick).
  void Monitor() override;
  // Drops the run flag and the monitor and waits up to ms for the receivers to leave;
  // false when one did not (the object must then stay allocated).
  bool Shutdown(DWORD ms);

 private:
  // Opens (resumable) or makes (fresh) the record file and starts the receivers.
  bool Begin(int segmentCount, const wchar_t* localPath, const wchar_t* digest);
  bool ReopenForContinue();
  // Makes the record file afresh for plan and hands both to the store; false, with the
  // file's message and nothing left on disk, when it cannot be made.
  bool CreateRecordFile(const SegmentPlan& plan);
  // After a receiver saw the file changed: probes again and downloads the new file from 0
  // over a new record; false when that cannot be done (the error text says why).
  bool Restart();
  // A download that ended failed without a byte on disk, from a record file it made
  // itself: nothing to resume, so nothing is left behind.
  void DropEmptyRecordFile();
  // Takes the monitor's timer, then connects one receiver per segment (looking the own
  // host name up once first, unless the caller has just found it).
  bool StartReceivers(bool ownHostFound);
  // Waits up to ms for every receiver thread to leave (shutting their sockets first unless
  // the download runs) and frees them; false, and nothing freed, when one did not leave.
  bool AwaitReceivers(DWORD ms);

  ErrorText& error_;
  THttpExchange& http_;
  TMonitorTimer monitor_{*this};
  TSegmentStore store_{error_, monitor_};
  std::unique_ptr<TRecvThread> receivers_[kMaxSegments];
  std::atomic<DownloadState> state_{DownloadState::kIdle};
  wchar_t recordPath_[MAX_PATH] = {};
  // What a restart needs: the URL and digest of the last StartDownload, the server's
  // validator of the file being downloaded, and the restarts left to this start or continue.
  std::wstring url_;
  std::wstring digest_;
  Validator validator_;
  int restartsLeft_ = 0;
  bool recordMadeHere_ = false;  // this object made the record file (nothing resumed)
};

}  // namespace brannix
