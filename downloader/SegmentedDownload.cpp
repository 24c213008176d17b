// The segmented download: StartDownload, ContinueDownload and StopDownload, the record
// file with its 264-byte resume record, the chunk writes and the monitor with its
// process-wide timer table.
#include <cstring>
#include <optional>
#include <string>

#include "Httpdownloader.h"
#include "Netcheck.h"

namespace brannix {

namespace {

const wchar_t kBadSegmentCount[] = L"分段数无效.";
// Every one of the process's monitor slots is taken by a running download.
const wchar_t kNoMonitorSlot[] = L"下载任务过多.";

constexpr UINT kMonitorPeriodMs = 500;
// Receivers whose sockets were shut leave within milliseconds; this bounds the wait for
// them all the same.
constexpr DWORD kLeaveWaitMs = kReceiveTimeoutMs + 1000;
// Fresh starts after the server's file was found changed, per StartDownload or
// ContinueDownload: a file replaced again and again fails the download instead.
constexpr int kRestarts = 2;

// The monitor timer table: a running monitor's timer id and its object.
struct MonitorEntry {
  UINT_PTR id;
  TDownLoader* object;
};
MonitorEntry g_monitors[50];
TMyLock g_monitorLock;  // host threads of several objects may start and stop monitors

void CALLBACK MonitorTick(HWND, UINT, UINT_PTR id, DWORD) {
  TDownLoader* object = nullptr;
  {
    LockHold hold(g_monitorLock);
    for (MonitorEntry& entry : g_monitors) {
      if (entry.object && entry.id == id) {
        object = entry.object;
        break;
      }
    }
  }
  if (object) object->Monitor();
}

// True when a file (not a folder) is at path.
bool FileExists(const wchar_t* path) {
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  DWORD attributes = GetFileAttributesW(full);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// ---- StartDownload ----

bool __stdcall TDownLoader::StartDownload(const wchar_t* url, const wchar_t* digest,
                                          int segmentCount, const wchar_t* localPath) {
  try {
    return StartDownloadImpl(url, digest ? digest : L"", segmentCount,
                             localPath ? localPath : L"");
  } catch (...) {
    return false;
  }
}

bool TDownLoader::StartDownloadImpl(const wchar_t* url, const wchar_t* digest,
                                    int segmentCount, const wchar_t* localPath) {
  if (!TNetStatus::CheckNetwork()) return false;
  DownloadState state = state_;
  if (state == DownloadState::kStarting || state == DownloadState::kDownloading) return false;
  if (segmentCount < 1) {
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
  return BeginDownload(segmentCount, localPath, digest);
}

bool TDownLoader::BeginDownload(int segmentCount, const wchar_t* localPath,
                                const wchar_t* digest) {
  if (!AwaitReceivers(kLeaveWaitMs)) return false;
  CloseRecordFile();
  const int64_t remoteSize = http_.RemoteSize();
  validator_ = http_.ProbedValidator();
  changed_ = false;
  const uint32_t validatorHash = ValidatorHash(validator_);
  std::memset(recordPath_, 0, sizeof recordPath_);
  lstrcpynW(recordPath_, localPath, MAX_PATH - 4);
  lstrcatW(recordPath_, L".map");
  bool fresh = true;
  if (FileExists(recordPath_)) {
    auto file = std::make_unique<TFStream>(recordPath_, TFStream::kOpenReadWrite);
    int64_t size = file->Size();
    uint8_t tail[kRecordBytes] = {};
    DWORD got = 0;
    if (size >= static_cast<int64_t>(kRecordBytes)) {
      file->Seek64(FILE_END, -static_cast<int64_t>(kRecordBytes));
      got = file->Read(tail, kRecordBytes);
    }
    ResumeRecord loaded;
    // A record that does not describe this file is as good as none: start afresh. Its bytes
    // are of the server's file only while the server's validator is the one the record
    // keeps; a record that keeps none (none was given, or an older one) resumes on trust.
    if (got == kRecordBytes && LoadRecord(tail, got, size, remoteSize, &loaded) &&
        DigestMatches(loaded.digest, U16(digest)) &&
        (loaded.validatorHash == 0 || loaded.validatorHash == validatorHash)) {
      record_ = loaded;
      record_.validatorHash = validatorHash;
      recordMadeHere_ = false;
      recordFile_ = std::move(file);
      recordOffset_ = size - static_cast<int64_t>(kRecordBytes);
      fresh = false;
    }
  }
  if (fresh) {
    std::memset(&record_, 0, sizeof record_);
    int count = segmentCount > kMaxSegments ? kMaxSegments : segmentCount;
    DigestFromText(U16(digest), record_.digest);
    record_.validatorHash = validatorHash;
    PlanSegments(remoteSize, count, &record_);
    if (!CreateRecordFile(remoteSize)) {
      state_ = DownloadState::kFailed;
      return false;
    }
  }
  MapRecord();
  // The size probe's connect has just found the own host name.
  if (!StartReceivers(true)) {
    CloseRecordFile();
    if (fresh) DeleteFileW(recordPath_);
    state_ = DownloadState::kFailed;
    return false;
  }
  return true;
}

bool TDownLoader::CreateRecordFile(int64_t remoteSize) {
  recordFile_ = std::make_unique<TFStream>(recordPath_, TFStream::kCreateShareRead);
  recordOffset_ = remoteSize;
  // Full size first, so that chunks land in place in any order; then the record.
  if (!recordFile_->IsOpen() || !recordFile_->SetSize(remoteSize) ||
      recordFile_->WriteAt(recordOffset_, &record_, kRecordBytes) != kRecordBytes) {
    error_.SetFileError(recordPath_);
    CloseRecordFile();
    DeleteFileW(recordPath_);  // a failed start leaves no record behind
    return false;
  }
  recordMadeHere_ = true;
  return true;
}

bool TDownLoader::Restart() {
  if (!AwaitReceivers(kLeaveWaitMs)) return false;  // they are over: this does not wait
  {
    LockHold hold(lock_);
    CloseRecordFile();
  }
  changed_ = false;
  if (!http_.SizeProbe(url_.c_str())) return false;
  validator_ = http_.ProbedValidator();
  ResumeRecord fresh;
  std::memset(&fresh, 0, sizeof fresh);
  std::memcpy(fresh.digest, record_.digest, sizeof fresh.digest);
  fresh.validatorHash = ValidatorHash(validator_);
  PlanSegments(http_.RemoteSize(), record_.segmentCount, &fresh);
  record_ = fresh;
  if (!CreateRecordFile(http_.RemoteSize())) return false;
  MapRecord();
  return StartReceivers(true);
}

void TDownLoader::DropEmptyRecordFile() {
  if (recordMadeHere_ && ReceivedTotal(record_) == 0) DeleteFileW(recordPath_);
}

// ---- ContinueDownload and StopDownload ----

bool __stdcall TDownLoader::ContinueDownload() {
  try {
    // Receivers of a running download would otherwise be doubled up on their segments.
    DownloadState state = state_;
    if (Running() &&
        (state == DownloadState::kStarting || state == DownloadState::kDownloading)) {
      return false;
    }
    // Stopped receivers leave at once (their sockets were shut); one that does not within
    // the bound keeps its segment, and this call is refused rather than waiting on.
    if (!AwaitReceivers(kLeaveWaitMs)) return false;
    StopMonitorTimer();
    changed_ = false;
    restartsLeft_ = kRestarts;
    // Failed, not "downloading" for good: a later StartDownload may begin afresh.
    if (!OpenRecordForContinue() || !StartReceivers(false)) {
      CloseRecordFile();
      state_ = DownloadState::kFailed;
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TDownLoader::OpenRecordForContinue() {
  CloseRecordFile();
  if (record_.segmentCount < 1 || record_.segmentCount > kMaxSegments) {
    error_.SetFileError(recordPath_);
    return false;
  }
  const SegmentEntry& last = record_.segments[record_.segmentCount - 1];
  // A failed download that had not a byte dropped its record file: nothing is lost by
  // making it again.
  if (recordMadeHere_ && ReceivedTotal(record_) == 0 && !FileExists(recordPath_)) {
    if (!CreateRecordFile(last.start + last.length)) return false;
    MapRecord();
    return true;
  }
  auto file = std::make_unique<TFStream>(recordPath_, TFStream::kOpenReadWrite);
  int64_t size = file->Size();
  // The file must still be the one the in-memory record describes.
  if (!file->IsOpen() || size - static_cast<int64_t>(kRecordBytes) != last.start + last.length) {
    error_.SetFileError(recordPath_);
    return false;
  }
  recordFile_ = std::move(file);
  recordOffset_ = size - static_cast<int64_t>(kRecordBytes);
  MapRecord();
  return true;
}

void __stdcall TDownLoader::StopDownload() {
  if (runFlag_ == 1) runFlag_ = 0;
  // A receiver may be waiting in a receive (header or body) for up to its time-out: its
  // shut socket makes that receive return at once.
  for (auto& receiver : receivers_) {
    if (receiver) receiver->Interrupt();
  }
}

// ---- receivers ----

bool TDownLoader::StartReceivers(bool ownHostFound) {
  int count = record_.segmentCount;
  if (count < 1 || count > kMaxSegments) return false;
  // The monitor's slot first: without one the download would never be judged.
  if (!StartMonitorTimer()) {
    error_.Set(kNoMonitorSlot);
    return false;
  }
  runFlag_ = 1;
  state_ = DownloadState::kStarting;
  hostThread_ = GetCurrentThreadId();
  liveReceivers_ = count;
  // One lookup for all the connects; without the name no segment gets a connection.
  if (!ownHostFound) ownHostFound = http_.LookUpOwnHost();
  for (int l = 0; l < count; ++l) {
    TRecvThread::Params params{{}, http_.Host(), http_.Path(), &record_, l, &runFlag_,
                               recordOffset_, validator_};
    std::unique_ptr<TRecvThread> receiver;
    if (ownHostFound && http_.Connect(&params.socket, true)) {
      receiver.reset(new (std::nothrow) TRecvThread(this, std::move(params)));
    }
    // No connection, or no thread: this segment gets no receiver.
    if (receiver && receiver->Handle()) {
      receivers_[l] = std::move(receiver);
    } else {
      ReceiverEnded();
    }
  }
  return true;
}

void TDownLoader::ReceiverEnded() {
  // The last receiver out asks for a monitor run now rather than at the next tick: a
  // WM_TIMER of the monitor's timer, which the host's message loop dispatches as a tick.
  if (--liveReceivers_ == 0) {
    PostThreadMessageW(hostThread_, WM_TIMER, timerId_, reinterpret_cast<LPARAM>(&MonitorTick));
  }
}

bool TDownLoader::AwaitReceivers(DWORD ms) {
  HANDLE threads[kMaxSegments];
  DWORD count = 0;
  for (auto& receiver : receivers_) {
    if (!receiver) continue;
    if (!Running()) receiver->Interrupt();
    if (receiver->Handle()) threads[count++] = receiver->Handle();
  }
  if (count > 0 && WaitForMultipleObjects(count, threads, TRUE, ms) == WAIT_TIMEOUT) {
    return false;
  }
  for (auto& receiver : receivers_) receiver.reset();
  return true;
}

// ---- chunk writes ----

DWORD TDownLoader::WriteChunks(int segment, const char* data, DWORD count, bool* failed) {
  *failed = false;
  LockHold hold(lock_);
  if (!Running() || count == 0) return 0;
  // No record file to write to: the segment cannot go on (rather than retry for ever).
  if (!recordFile_) {
    *failed = true;
    return 0;
  }
  SegmentEntry& entry = record_.segments[segment];
  // The chunks of one receive lie end to end in the file: one seek and one write put them
  // all in place (under Wine a file call per 1 KiB chunk was most of the download's CPU).
  // Seek and plain write: under Wine both stay in the process, whereas a write with an
  // offset block goes through the wineserver on every call (seven times slower here).
  recordFile_->Seek(static_cast<LONG>(entry.start + entry.received), FILE_BEGIN);
  DWORD written = recordFile_->Write(data, count);
  // Bytes that did not reach the file (a full disk) are not counted: the segment fails
  // and a resume fetches them again.
  if (written != count) {
    *failed = true;
    error_.SetFileError(recordPath_);
  }
  // Then the record, chunk by chunk as before: each count it shows is of bytes already in
  // the file.
  for (DWORD done = 0; done < written;) {
    DWORD chunk = written - done > kChunkBytes ? kChunkBytes : written - done;
    entry.received += chunk;
    done += chunk;
    WriteRecord();
  }
  return written;
}

void TDownLoader::WriteRecord() {
  // The record through its mapped window is a copy into the file's own pages, no call.
  if (recordInView_) {
    std::memcpy(recordInView_, &record_, kRecordBytes);
  } else {
    recordFile_->Seek64(FILE_BEGIN, recordOffset_);
    recordFile_->Write(&record_, kRecordBytes);
  }
}

// ---- monitor ----

void TDownLoader::Monitor() {
  std::optional<ReceiverStatus> statuses[kMaxSegments];
  int count = record_.segmentCount;
  if (count < 0) count = 0;
  if (count > kMaxSegments) count = kMaxSegments;
  for (int k = 0; k < count; ++k) {
    if (receivers_[k]) statuses[k] = receivers_[k]->Status();
  }
  DownloadState verdict = MonitorVerdict(statuses, count);
  if (verdict == DownloadState::kDownloading) {
    state_ = verdict;
    return;
  }
  StopMonitorTimer();
  if (changed_ && Running() && verdict != DownloadState::kCompleted) {
    if (restartsLeft_ > 0) {
      --restartsLeft_;
      if (Restart()) return;
    } else {
      error_.Set(kChangedText);
    }
    // What the record file holds is of a file the server no longer has.
    {
      LockHold hold(lock_);
      CloseRecordFile();
    }
    DeleteFileW(recordPath_);
    state_ = DownloadState::kFailed;
    return;
  }
  if (verdict == DownloadState::kCompleted) {
    LockHold hold(lock_);
    if (!recordFile_ || !recordFile_->IsOpen()) {
      error_.SetFileError(recordPath_);
      verdict = DownloadState::kFailed;
    } else {
      Complete();
    }
  } else {
    LockHold hold(lock_);
    CloseRecordFile();  // stays on disk with its record for a later resume
    if (verdict == DownloadState::kFailed) DropEmptyRecordFile();
  }
  state_ = verdict;
}

void TDownLoader::Complete() {
  UnmapRecord();                        // a mapped file cannot be cut
  recordFile_->SetSize(recordOffset_);  // cuts the record off
  CloseRecordFile();
  wchar_t finalPath[MAX_PATH];
  lstrcpynW(finalPath, recordPath_, MAX_PATH);
  int length = lstrlenW(finalPath);
  if (length >= 4) finalPath[length - 4] = 0;
  // One replace: a former file at the local path goes only when the new one takes its
  // place. Its result is not checked: the state is "completed" either way.
  MoveFileExW(recordPath_, finalPath, MOVEFILE_REPLACE_EXISTING);
}

bool TDownLoader::StartMonitorTimer() {
  LockHold hold(g_monitorLock);
  for (MonitorEntry& entry : g_monitors) {
    if (entry.object) continue;
    UINT_PTR id = SetTimer(nullptr, 0, kMonitorPeriodMs, &MonitorTick);
    if (id == 0) return false;
    entry.id = id;
    entry.object = this;
    timerId_ = id;
    return true;
  }
  return false;
}

void TDownLoader::StopMonitorTimer() {
  if (timerId_ == 0) return;
  LockHold hold(g_monitorLock);
  for (MonitorEntry& entry : g_monitors) {
    if (entry.object == this && entry.id == timerId_) {
      entry.id = 0;
      entry.object = nullptr;
      break;
    }
  }
  KillTimer(nullptr, timerId_);
  timerId_ = 0;
}

void TDownLoader::MapRecord() {
  UnmapRecord();
  if (!recordFile_ || !recordFile_->IsOpen()) return;
  // A window from the record's 64 KiB boundary to the file's end: small whatever the
  // file's size, so it fits a 32-bit process. Without it the record is written instead.
  const int64_t viewStart = recordOffset_ & ~static_cast<int64_t>(0xFFFF);
  const SIZE_T viewSize = static_cast<SIZE_T>(recordOffset_ + kRecordBytes - viewStart);
  recordMapping_.reset(
      CreateFileMappingW(recordFile_->Handle(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
  if (!recordMapping_) return;
  recordView_.reset(MapViewOfFile(recordMapping_.get(), FILE_MAP_WRITE,
                                  static_cast<DWORD>(viewStart >> 32),
                                  static_cast<DWORD>(viewStart), viewSize));
  if (!recordView_) {
    recordMapping_.reset();
    return;
  }
  recordInView_ = static_cast<uint8_t*>(recordView_.get()) + (recordOffset_ - viewStart);
}

void TDownLoader::UnmapRecord() {
  recordInView_ = nullptr;
  recordView_.reset();
  recordMapping_.reset();
}

void TDownLoader::CloseRecordFile() {
  UnmapRecord();
  recordFile_.reset();
}

}  // namespace brannix
