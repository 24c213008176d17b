// TDownLoader: the download object behind CreateComponent. Its operation table (after the
// three IUnknown slots) is a binary interface towards the suite's programs: keep the order.
// The object's life and table are in Httpdownloader.cpp, its HTTP exchange in
// HttpExchange.*, the segmented download with its record and monitor in
// SegmentedDownload.cpp, the receivers in Receiver.*.
#pragma once
#include "win/UniqueSocket.h"

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "DownloadState.h"
#include "ErrorText.h"
#include "Fstream.h"
#include "HttpExchange.h"
#include "Lock.h"
#include "Receiver.h"
#include "ResumeRecord.h"

namespace brannix {

// {B6AA48B2-DBC6-4BFC-B68C-1B633F336EC7}
extern const uint8_t kDownloadComponentIid[16];

// Bodies are written in chunks of at most this many bytes, the record rewritten after each.
constexpr DWORD kChunkBytes = 1024;

class TDownLoader final : public IUnknown {
 public:
  TDownLoader();

  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override;
  ULONG __stdcall AddRef() override;
  ULONG __stdcall Release() override;
  virtual bool __stdcall StartDownload(const wchar_t* url, const wchar_t* digest,
                                       int segmentCount, const wchar_t* localPath);
  virtual int __stdcall GetState();
  virtual bool __stdcall FetchFile(const wchar_t* url, const wchar_t* localPath);
  virtual bool __stdcall ContinueDownload();
  virtual wchar_t* __stdcall GetErrorText();
  virtual int64_t __stdcall GetRemoteSize();
  virtual void __stdcall StopDownload();
  virtual int64_t __stdcall GetDownloadedSize();

  // Used by CreateComponent when the socket library could not be started.
  void Destroy();
  // One run of the monitor (a timer tick).
  void Monitor();

  // For the receivers.
  THttpExchange& Exchange() { return http_; }
  ErrorText& Error() { return error_; }
  // A receiver found another file on the server than the one being downloaded: once the
  // receivers are over, the download starts afresh from 0.
  void FileChanged() { changed_ = true; }
  // Writes count bytes of a segment's body at their offset under one hold of the lock, then
  // counts them in the record chunk by chunk (at most kChunkBytes each), the whole record
  // rewritten after each; writes nothing once the run flag has dropped. Returns the bytes
  // written and counted; failed is set when the file took fewer than count.
  DWORD WriteChunks(int segment, const char* data, DWORD count, bool* failed);
  // A receiver (or a segment that got none) is over.
  void ReceiverEnded();

 private:
  ~TDownLoader() = default;  // only through Destroy

  bool StartDownloadImpl(const wchar_t* url, const wchar_t* digest, int segmentCount,
                         const wchar_t* localPath);
  // Opens (resumable) or makes (fresh) the record file and starts the receivers.
  bool BeginDownload(int segmentCount, const wchar_t* localPath, const wchar_t* digest);
  bool OpenRecordForContinue();
  // Makes the record file afresh for record_ (planned over remoteSize) and maps its record;
  // false, with the file's message and nothing left on disk, when it cannot be made.
  bool CreateRecordFile(int64_t remoteSize);
  // After a receiver saw the file changed: probes again and downloads the new file from 0
  // over a new record; false when that cannot be done (the error text says why).
  bool Restart();
  // A download that ended failed without a byte on disk, from a record file it made
  // itself: nothing to resume, so nothing is left behind.
  void DropEmptyRecordFile();
  // Takes a monitor slot and timer, then connects one receiver per segment (looking the own
  // host name up once first, unless the caller has just found it).
  bool StartReceivers(bool ownHostFound);
  // The in-memory record to the file's tail; the lock is held.
  void WriteRecord();
  // Cuts the record off the finished record file and renames it to the local path.
  void Complete();
  bool StartMonitorTimer();
  void StopMonitorTimer();
  // The record's window of the record file mapped into memory, so that a chunk's record
  // write is a copy; without a window (the mapping failed) the record is written instead.
  void MapRecord();
  void UnmapRecord();
  void CloseRecordFile();
  // Waits up to ms for every receiver thread to leave (shutting their sockets first unless
  // the download runs) and frees them; false, and nothing freed, when one did not leave.
  bool AwaitReceivers(DWORD ms);
  bool Running() const { return runFlag_ == 1; }

  ErrorText error_;
  THttpExchange http_{error_};
  UINT_PTR timerId_ = 0;
  DWORD hostThread_ = 0;  // whose timer runs the monitor
  std::atomic<LONG> liveReceivers_{0};
  std::unique_ptr<TFStream> recordFile_;
  ResumeRecord record_;
  std::unique_ptr<TRecvThread> receivers_[kMaxSegments];
  TMyLock lock_;  // the record file and the record while receivers run
  std::atomic<DownloadState> state_{DownloadState::kIdle};
  std::atomic<LONG> runFlag_{0};
  wchar_t recordPath_[MAX_PATH];
  // What a restart needs: the URL and digest of the last StartDownload, the server's
  // validator of the file being downloaded, and the restarts left to this start or continue.
  std::wstring url_;
  std::wstring digest_;
  Validator validator_;
  std::atomic<bool> changed_{false};
  int restartsLeft_ = 0;
  bool recordMadeHere_ = false;  // this object made the record file (nothing resumed)
  // Offset of the record in the open record file (its size less 264).
  int64_t recordOffset_ = 0;
  win::UniqueKernelHandle recordMapping_;
  win::UniqueView recordView_;
  uint8_t* recordInView_ = nullptr;
};

}  // namespace brannix
