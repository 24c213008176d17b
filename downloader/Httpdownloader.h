// TDownLoader: the download object behind CreateComponent. Its operation table (after the
// three IUnknown slots) is a binary interface towards the suite's programs: keep the order.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <string>

#include "Fstream.h"
#include "HttpText.h"
#include "Lock.h"
#include "ResumeRecord.h"
#include "Tthread.h"

namespace brannix {

// {B6AA48B2-DBC6-4BFC-B68C-1B633F336EC7}
extern const uint8_t kDownloadComponentIid[16];

// A whole header block must arrive within this many milliseconds (test builds shorten it).
extern volatile LONG g_headerTotalMs;

// Bodies are written in chunks of at most this many bytes, the record rewritten after each.
constexpr DWORD kChunkBytes = 1024;

class TDownLoader;

class TRecvThread : public TCThread {
 public:
  // Starts receiving segment `segment` over `socket` (owned from here on).
  TRecvThread(TDownLoader* owner, SOCKET socket, int segment);
  void Execute() override;
  LONG Status() const { return status_; }
  // Makes a receive in progress return at once (the owner is being destroyed).
  void Interrupt();

 protected:
  void EndOfThread() override;

 private:
  struct Params {
    SOCKET socket;
    wchar_t host[kHostChars];
    wchar_t path[kPathChars];
    ResumeRecord* record;
    int segment;
    volatile LONG* runFlag;
    TMyLock* lock;
    int64_t total;  // the file's size, as a Content-Range must give it
  };
  // Body bytes are fetched this many at a time and then written chunk by chunk: under Wine
  // each receive call costs two wineserver round trips, which 1 KiB receives saturate.
  static constexpr int kReadAheadBytes = 64 * 1024;

  // Request, header and body of the segment from position on; returns the final status.
  LONG Receive(int32_t position, int32_t* remaining);

  Params params_;
  char buffer_[1024];  // request text, then header block
  char readAhead_[kReadAheadBytes];
  volatile LONG status_ = 0;
  TDownLoader* owner_;
};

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
  // One tick of the monitor timer.
  void Monitor();

 private:
  friend class TRecvThread;
  ~TDownLoader() = default;  // only through Destroy

  void SetError(const wchar_t* format, ...);
  void SetFileError(const wchar_t* path);
  UrlParse ParseUrl(const wchar_t* url);
  bool Connect(SOCKET* out);
  HeaderRead ReadHeader(SOCKET socket, char* buffer, size_t* length, int* error);
  // The documented message of a failed header read.
  void SetHeaderError(HeaderRead result, int error);
  // Reads the control socket's answer into the response header buffer.
  bool ReadControlHeader();
  bool ReadLength(const char* block, size_t length);
  bool RequestFits(int32_t rangeFrom);
  bool SendPlainRequest();
  void CloseControl();
  bool SizeProbe(const wchar_t* url);
  bool FetchFileImpl(const wchar_t* url, const wchar_t* localPath);
  bool StartDownloadImpl(const wchar_t* url, const wchar_t* digest, int segmentCount,
                         const wchar_t* localPath);
  bool BeginDownload(int segmentCount, const wchar_t* localPath, const wchar_t* digest);
  bool OpenRecordForContinue();
  bool StartReceivers();
  // Writes count bytes of a segment's body in chunks of at most kChunkBytes, each at its
  // offset and followed by the whole record, under one hold of the lock; stops before a
  // chunk once the run flag has dropped. Returns the bytes handed to the chunks.
  DWORD WriteChunks(int segment, const char* data, DWORD count);
  // One chunk; the lock is held.
  void WriteChunk(int segment, const char* data, DWORD count);
  bool StartMonitorTimer();
  void StopMonitorTimer();
  void CloseRecordFile();
  // Waits up to ms for every receiver thread to leave (shutting their sockets first unless
  // the download runs) and frees them; false, and nothing freed, when one did not leave.
  bool AwaitReceivers(DWORD ms);

  SOCKET control_ = INVALID_SOCKET;
  wchar_t errorText_[512];
  wchar_t serverAddress_[kAddressChars];
  wchar_t host_[kHostChars];
  wchar_t path_[kPathChars];
  char header_[kHeaderBytes];
  int port_ = 80;
  UINT_PTR timerId_ = 0;
  bool sizeKnown_ = false;
  int64_t remoteSize_ = 0;
  TFStream* recordFile_ = nullptr;
  ResumeRecord record_;
  TRecvThread* receivers_[kMaxSegments] = {};
  TMyLock* lock_ = nullptr;
  volatile LONG state_ = 0;
  volatile LONG runFlag_ = 0;
  wchar_t recordPath_[MAX_PATH];
  // Offset of the record in the open record file (its size less 264).
  int64_t recordOffset_ = 0;
  // Guards the receivers' sockets between their close and an interrupting shutdown.
  TMyLock socketGuard_;
  TMyLock errorLock_;  // receivers write the error text too
  size_t headerLength_ = 0;
};

}  // namespace brannix
