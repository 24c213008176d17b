#include "SegmentedDownload.h"

#include <cstring>
#include <optional>

#include "Netcheck.h"
#include "win/Files.h"

namespace brannix {

namespace {

const wchar_t kBadSegmentCount[] = L"分段数无效.";
// Every one of the process's monitor slots is taken by a running download.
const wchar_t kNoMonitorSlot[] = L"下载任务过多.";

// Receivers whose sockets were shut leave within milliseconds; this bounds the wait for
// them all the same.
constexpr DWORD kLeaveWaitMs = kReceiveTimeoutMs + 1000;
// Fresh starts after the server's file was found changed, per StartDownload or
// ContinueDownload: a file replaced again and again fails the download instead.
constexpr int kRestarts = 2;

}  // namespace

// ---- StartDownload ----

bool TSegmentedDownload::Start(const wchar_t* url, const wchar_t* digest, int segmentCount,
                               const wchar_t* localPath) {
  if (!TNetStatus::CheckNetwork()) return false;
  DownloadState state = state_;
  if (state == DownloadState::kStarting || state == DownloadState::kDownloading) return false;
  if (!SegmentPlan::CountAccepted(segmentCount)) {
    error_.Set(kBadSegmentCount);
    return false;
  }
  if (lstrlenW(localPath) + 4 >= MAX_PATH) {  // the record file path must fit
    error_.SetFileError(localPath);
    return false;
  }
  if (!http_.SizeProbe(url)) return false;
  url_ = url;
  digest_ = digest;
  restartsLeft_ = kRestarts;
  return Begin(segmentCount, localPath, digest);
}

bool TSegmentedDownload::Begin(int segmentCount, const wchar_t* localPath,
                               const wchar_t* digest) {
  if (!AwaitReceivers(kLeaveWaitMs)) return false;
  store_.CloseFile();
  const int64_t remoteSize = http_.RemoteSize();
  validator_ = http_.ProbedValidator();
  store_.ClearChanged();
  const uint32_t validatorHash = ValidatorHash(validator_);
  std::memset(recordPath_, 0, sizeof recordPath_);
  lstrcpynW(recordPath_, localPath, MAX_PATH - 4);
  lstrcatW(recordPath_, L".map");
  bool fresh = true;
  if (win::IsFile(recordPath_)) {
    std::unique_ptr<TRecordFile> file = TRecordFile::Open(recordPath_, remoteSize);
    uint8_t tail[kRecordBytes] = {};
    std::optional<SegmentPlan> loaded;
    if (file && file->ReadRecord(tail)) {
      loaded = SegmentPlan::Load(tail, kRecordBytes, file->Size(), remoteSize);
    }
    // A record that does not describe this file is as good as none: start afresh. Its bytes
    // are of the server's file only while the server's validator is the one the record
    // keeps; a record that keeps none (none was given, or an older one) resumes on trust.
    if (loaded && DigestMatches(loaded->Digest(), U16(digest)) &&
        (loaded->ValidatorHash() == 0 || loaded->ValidatorHash() == validatorHash)) {
      loaded->SetValidatorHash(validatorHash);
      recordMadeHere_ = false;
      store_.Use(*loaded, std::move(file));
      fresh = false;
    }
  }
  if (fresh) {
    uint8_t digestBytes[16];
    DigestFromText(U16(digest), digestBytes);
    if (!CreateRecordFile(
            SegmentPlan::Fresh(remoteSize, segmentCount, digestBytes, validatorHash))) {
      state_ = DownloadState::kFailed;
      return false;
    }
  }
  // The size probe's connect has just found the own host name.
  if (!StartReceivers(true)) {
    store_.CloseFile();
    if (fresh) DeleteFileW(recordPath_);
    state_ = DownloadState::kFailed;
    return false;
  }
  return true;
}

bool TSegmentedDownload::CreateRecordFile(const SegmentPlan& plan) {
  std::unique_ptr<TRecordFile> file =
      TRecordFile::Create(recordPath_, plan.DataSize(), plan.Record(), error_);
  if (!file) {
    store_.Use(plan, nullptr);
    return false;
  }
  store_.Use(plan, std::move(file));
  recordMadeHere_ = true;
  return true;
}

bool TSegmentedDownload::Restart() {
  if (!AwaitReceivers(kLeaveWaitMs)) return false;  // they are over: this does not wait
  store_.CloseFile();
  store_.ClearChanged();
  if (!http_.SizeProbe(url_.c_str())) return false;
  validator_ = http_.ProbedValidator();
  SegmentPlan fresh = store_.Plan().Replanned(http_.RemoteSize(), ValidatorHash(validator_));
  if (!CreateRecordFile(fresh)) return false;
  return StartReceivers(true);
}

void TSegmentedDownload::DropEmptyRecordFile() {
  if (recordMadeHere_ && store_.Received() == 0) DeleteFileW(recordPath_);
}

// ---- ContinueDownload and StopDownload ----

bool TSegmentedDownload::Continue() {
  // Receivers of a running download would otherwise be doubled up on their segments.
  DownloadState state = state_;
  if (store_.Running() &&
      (state == DownloadState::kStarting || state == DownloadState::kDownloading)) {
    return false;
  }
  // Stopped receivers leave at once (their sockets were shut); one that does not within
  // the bound keeps its segment, and this call is refused rather than waiting on.
  if (!AwaitReceivers(kLeaveWaitMs)) return false;
  monitor_.Stop();
  store_.ClearChanged();
  restartsLeft_ = kRestarts;
  // Failed, not "downloading" for good: a later StartDownload may begin afresh.
  if (!ReopenForContinue() || !StartReceivers(false)) {
    store_.CloseFile();
    state_ = DownloadState::kFailed;
    return false;
  }
  return true;
}

bool TSegmentedDownload::ReopenForContinue() {
  store_.CloseFile();
  const SegmentPlan plan = store_.Plan();
  if (plan.Empty()) {  // nothing was ever started
    error_.SetFileError(recordPath_);
    return false;
  }
  // A failed download that had not a byte dropped its record file: nothing is lost by
  // making it again.
  if (recordMadeHere_ && plan.Received() == 0 && !win::IsFile(recordPath_)) {
    return CreateRecordFile(plan);
  }
  // The file must still be the one the in-memory plan describes.
  std::unique_ptr<TRecordFile> file = TRecordFile::Open(recordPath_, plan.DataSize());
  if (!file) {
    error_.SetFileError(recordPath_);
    return false;
  }
  store_.Use(plan, std::move(file));
  return true;
}

void TSegmentedDownload::Stop() {
  store_.Drop();
  // A receiver may be waiting in a receive (header or body) for up to its time-out: its
  // shut socket makes that receive return at once.
  for (auto& receiver : receivers_) {
    if (receiver) receiver->Interrupt();
  }
}

bool TSegmentedDownload::Shutdown(DWORD ms) {
  store_.Drop();
  monitor_.Stop();
  return AwaitReceivers(ms);
}

// ---- receivers ----

bool TSegmentedDownload::StartReceivers(bool ownHostFound) {
  const SegmentPlan plan = store_.Plan();
  if (plan.Empty()) return false;
  // The monitor's slot first: without one the download would never be judged.
  if (!monitor_.Start()) {
    error_.Set(kNoMonitorSlot);
    return false;
  }
  const int count = plan.Count();
  store_.Arm(count);
  state_ = DownloadState::kStarting;
  // One lookup for all the connects; without the name no segment gets a connection.
  if (!ownHostFound) ownHostFound = http_.LookUpOwnHost();
  for (int l = 0; l < count; ++l) {
    TRecvThread::Params params{{}, http_.Host(), http_.Path(), l, plan.Segment(l),
                               plan.DataSize(), validator_};
    std::unique_ptr<TRecvThread> receiver;
    if (ownHostFound && http_.Connect(&params.socket, true)) {
      receiver.reset(new (std::nothrow) TRecvThread(store_, std::move(params)));
    }
    // No connection, or no thread: this segment gets no receiver.
    if (receiver && receiver->Handle()) {
      receivers_[l] = std::move(receiver);
    } else {
      store_.Ended();
    }
  }
  return true;
}

bool TSegmentedDownload::AwaitReceivers(DWORD ms) {
  HANDLE threads[kMaxSegments];
  DWORD count = 0;
  for (auto& receiver : receivers_) {
    if (!receiver) continue;
    if (!store_.Running()) receiver->Interrupt();
    if (receiver->Handle()) threads[count++] = receiver->Handle();
  }
  if (count > 0 && WaitForMultipleObjects(count, threads, TRUE, ms) == WAIT_TIMEOUT) {
    return false;
  }
  for (auto& receiver : receivers_) receiver.reset();
  return true;
}

// ---- monitor ----

void TSegmentedDownload::Monitor() {
  std::optional<ReceiverStatus> statuses[kMaxSegments];
  const int count = store_.Plan().Count();
  for (int k = 0; k < count; ++k) {
    if (receivers_[k]) statuses[k] = receivers_[k]->Status();
  }
  DownloadState verdict = MonitorVerdict(statuses, count);
  if (verdict == DownloadState::kDownloading) {
    state_ = verdict;
    return;
  }
  monitor_.Stop();
  if (store_.Changed() && store_.Running() && verdict != DownloadState::kCompleted) {
    if (restartsLeft_ > 0) {
      --restartsLeft_;
      if (Restart()) return;
    } else {
      error_.Set(kChangedText);
    }
    // What the record file holds is of a file the server no longer has.
    store_.CloseFile();
    DeleteFileW(recordPath_);
    state_ = DownloadState::kFailed;
    return;
  }
  if (verdict == DownloadState::kCompleted) {
    if (!store_.CompleteFile()) {
      error_.SetFileError(recordPath_);
      verdict = DownloadState::kFailed;
    }
  } else {
    store_.CloseFile();  // stays on disk with its record for a later resume
    if (verdict == DownloadState::kFailed) DropEmptyRecordFile();
  }
  state_ = verdict;
}

}  // namespace brannix
