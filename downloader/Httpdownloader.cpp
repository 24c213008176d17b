#include "Httpdownloader.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "Netcheck.h"

namespace brannix {

volatile LONG g_headerTotalMs = 30000;

const uint8_t kDownloadComponentIid[16] = {0xB2, 0x48, 0xAA, 0xB6, 0xC6, 0xDB, 0xFC, 0x4B,
                                           0xB6, 0x8C, 0x1B, 0x63, 0x3F, 0x33, 0x6E, 0xC7};

namespace {

const uint8_t kUnknownIid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// Texts this component adds where outside input does not fit its fields.
const wchar_t kUrlTooLong[] = L"下载Url过长.";
const wchar_t kBadContentLength[] = L"Content-Length无效.";
const wchar_t kSizeOutOfRange[] = L"文件大小超出范围.";
const wchar_t kBadSegmentCount[] = L"分段数无效.";
// Every one of the process's monitor slots is taken by a running download.
const wchar_t kNoMonitorSlot[] = L"下载任务过多.";

// Process-wide, plain variables shared by every object.
bool g_socketStarted = false;
LONG g_componentCount = 0;

struct MonitorEntry {
  UINT_PTR id;
  TDownLoader* object;
};
MonitorEntry g_monitors[50];
TMyLock g_monitorLock;  // host threads of several objects may start and stop monitors

constexpr DWORD kReceiveTimeoutMs = 5000;
constexpr DWORD kAnswerPauseMs = 100;
constexpr DWORD kFetchChunkPauseMs = 20;
constexpr UINT kMonitorPeriodMs = 500;
// Receivers whose sockets were shut leave within milliseconds; these bound the waits for
// them all the same.
constexpr DWORD kLeaveWaitMs = kReceiveTimeoutMs + 1000;
constexpr DWORD kDestroyWaitMs = 2 * kReceiveTimeoutMs;

std::u16string U16(const wchar_t* text) {
  std::u16string out;
  if (text) {
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
  }
  return out;
}

void CopyField(wchar_t* field, size_t chars, const std::u16string& text) {
  std::memset(field, 0, chars * sizeof(wchar_t));
  for (size_t i = 0; i < text.size() && i + 1 < chars; ++i) field[i] = text[i];
}

std::string LowBytesOf(const wchar_t* field) { return LowBytes(U16(field)); }

void SetReceiveTimeout(SOCKET socket, DWORD ms) {
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// An empty file of a new name in the folder of path, for a body that replaces path only
// once it is whole.
bool MakeTempBeside(const wchar_t* path, wchar_t (&temp)[MAX_PATH]) {
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t* cut = wcsrchr(full, L'\\');
  if (!cut) return false;
  cut[1] = 0;
  return GetTempFileNameW(full, L"brx", 0, temp) != 0;
}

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

// ---- receivers ----

TRecvThread::TRecvThread(TDownLoader* owner, SOCKET socket, int segment)
    : TCThread(true), owner_(owner) {
  cleanUpOnEnd_ = true;
  params_.socket = socket;
  std::memcpy(params_.host, owner->host_, sizeof params_.host);
  std::memcpy(params_.path, owner->path_, sizeof params_.path);
  params_.record = &owner->record_;
  params_.segment = segment;
  params_.runFlag = &owner->runFlag_;
  params_.lock = owner->lock_;
  params_.total = owner->recordOffset_;
  std::memset(buffer_, 0, sizeof buffer_);
  Resume();  // runs once fully set up
}

void TRecvThread::Execute() {
  const SegmentEntry& entry = params_.record->segments[params_.segment];
  const int32_t start = static_cast<int32_t>(entry.start);
  const int32_t length = static_cast<int32_t>(entry.length);
  const int32_t received = static_cast<int32_t>(entry.received);
  if (received >= length) {
    status_ = 5;
    return;
  }
  int32_t remaining = length - received;
  status_ = Receive(start + received, &remaining);
  // A stop ends a receiver in whatever phase it was (its socket was shut): stopped, not
  // failed, while bytes remain.
  if (*params_.runFlag != 1 && remaining > 0) status_ = 3;
}

LONG TRecvThread::Receive(int32_t position, int32_t* remaining) {
  if (*params_.runFlag != 1) return 3;
  status_ = 1;
  size_t requestLength = BuildRequest(LowBytesOf(params_.host), LowBytesOf(params_.path),
                                      position, buffer_);
  if (requestLength == 0 ||
      send(params_.socket, buffer_, static_cast<int>(requestLength), 0) !=
          static_cast<int>(requestLength)) {
    return 4;
  }
  std::memset(buffer_, 0, sizeof buffer_);
  Sleep(kAnswerPauseMs);
  size_t headerLength = 0;
  int error = 0;
  // No lock here: a slow header holds up no other receiver.
  HeaderRead header = owner_->ReadHeader(params_.socket, buffer_, &headerLength, &error);
  if (header != HeaderRead::kComplete) {
    if (*params_.runFlag == 1) owner_->SetHeaderError(header, error);
    return 4;
  }
  if (!RangedAnswerAccepted(buffer_, headerLength, position, params_.total)) return 4;
  status_ = 2;
  // One receive fills the read-ahead buffer (never past the segment's end); its bytes are
  // then written chunk by chunk. Bytes still buffered when the run flag drops were never
  // recorded, so a resume simply fetches them again.
  int32_t buffered = 0, taken = 0;
  while (*params_.runFlag == 1) {
    if (taken == buffered) {
      int want = *remaining > kReadAheadBytes ? kReadAheadBytes : *remaining;
      int got = recv(params_.socket, readAhead_, want, 0);
      if (got <= 0) return 4;
      buffered = got;
      taken = 0;
    }
    int32_t written = static_cast<int32_t>(owner_->WriteChunks(
        params_.segment, readAhead_ + taken, static_cast<DWORD>(buffered - taken)));
    taken += written;
    *remaining -= written;
    if (*remaining <= 0) return 5;
  }
  return 3;
}

void TRecvThread::EndOfThread() {
  LockHold hold(owner_->socketGuard_);
  closesocket(params_.socket);
  params_.socket = INVALID_SOCKET;
}

void TRecvThread::Interrupt() {
  LockHold hold(owner_->socketGuard_);
  if (params_.socket != INVALID_SOCKET) shutdown(params_.socket, SD_BOTH);
}

// ---- object life ----

TDownLoader::TDownLoader() {
  std::memset(errorText_, 0, sizeof errorText_);
  std::memset(serverAddress_, 0, sizeof serverAddress_);
  std::memset(host_, 0, sizeof host_);
  std::memset(path_, 0, sizeof path_);
  std::memset(header_, 0, sizeof header_);
  std::memset(&record_, 0, sizeof record_);
  std::memset(recordPath_, 0, sizeof recordPath_);
  if (!g_socketStarted) {
    WSADATA data;
    if (WSAStartup(0x0002, &data) != 0) {
      SetError(L"Failed to initial winsock enviroment!,error no: %d.", WSAGetLastError());
      return;
    }
    g_socketStarted = true;
  }
  control_ = INVALID_SOCKET;
  port_ = 80;
  lock_ = new (std::nothrow) TMyLock();
  ++g_componentCount;
}

void TDownLoader::Destroy() {
  runFlag_ = 0;
  StopMonitorTimer();
  // Receivers use the record file, the lock and the record until they have left; one that
  // does not leave keeps the object allocated rather than freed under it.
  bool left = AwaitReceivers(kDestroyWaitMs);
  if (g_socketStarted && g_componentCount == 0) {
    WSACleanup();
    g_socketStarted = false;
  }
  if (!left) return;
  CloseRecordFile();
  delete lock_;
  lock_ = nullptr;
  delete this;
}

HRESULT __stdcall TDownLoader::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_FAIL;
  if (std::memcmp(&iid, kDownloadComponentIid, 16) == 0 ||
      std::memcmp(&iid, kUnknownIid, 16) == 0) {
    *out = this;
    AddRef();
    return 0;
  }
  *out = nullptr;
  return E_FAIL;
}

ULONG __stdcall TDownLoader::AddRef() { return static_cast<ULONG>(++g_componentCount); }

ULONG __stdcall TDownLoader::Release() {
  if (g_componentCount > 0) --g_componentCount;
  LONG now = g_componentCount;
  if (now == 0) Destroy();
  return static_cast<ULONG>(now);
}

int __stdcall TDownLoader::GetState() {
  switch (state_) {
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return 0;
  }
}

wchar_t* __stdcall TDownLoader::GetErrorText() { return errorText_; }
int64_t __stdcall TDownLoader::GetRemoteSize() { return remoteSize_; }
int64_t __stdcall TDownLoader::GetDownloadedSize() { return ReceivedTotal(record_); }

void __stdcall TDownLoader::StopDownload() {
  if (runFlag_ == 1) runFlag_ = 0;
  // A receiver may be waiting in a receive (header or body) for up to its time-out: its
  // shut socket makes that receive return at once.
  for (TRecvThread* receiver : receivers_) {
    if (receiver) receiver->Interrupt();
  }
}

void TDownLoader::SetError(const wchar_t* format, ...) {
  wchar_t text[1025];
  va_list args;
  va_start(args, format);
  wvsprintfW(text, format, args);
  va_end(args);
  LockHold hold(errorLock_);
  std::memset(errorText_, 0, sizeof errorText_);
  lstrcpynW(errorText_, text, 512);
}

void TDownLoader::SetFileError(const wchar_t* path) {
  SetError(L"创建文件失败: %s.", path ? path : L"");
}

// ---- network layer ----

UrlParse TDownLoader::ParseUrl(const wchar_t* url) {
  UrlParts parts;
  UrlParse result = brannix::ParseUrl(U16(url), &parts);
  if (result != UrlParse::kOk) return result;
  bool numeric = IsNumericHost(parts.host);
  if (numeric && parts.host.size() >= kAddressChars) return UrlParse::kHostTooLong;
  CopyField(host_, kHostChars, parts.host);
  CopyField(path_, kPathChars, parts.path);
  port_ = parts.port;
  if (numeric) {
    CopyField(serverAddress_, kAddressChars, parts.host);
  } else {
    std::string name = LowBytes(parts.host);
    hostent* answer = gethostbyname(name.c_str());
    if (answer && answer->h_addr_list && answer->h_addr_list[0]) {
      const uint8_t* a = reinterpret_cast<const uint8_t*>(answer->h_addr_list[0]);
      std::memset(serverAddress_, 0, sizeof serverAddress_);
      wsprintfW(serverAddress_, L"%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    }
  }
  return UrlParse::kOk;
}

bool TDownLoader::Connect(SOCKET* out) {
  if (!g_socketStarted || serverAddress_[0] == 0) return false;
  unsigned long address = inet_addr(LowBytesOf(serverAddress_).c_str());
  if (address == INADDR_NONE) {
    SetError(L"无效IP: '%s'.", serverAddress_);
    return false;
  }
  char ownName[255] = {};
  gethostname(ownName, sizeof ownName - 1);
  if (!gethostbyname(ownName)) {
    SetError(L"Failed to get information to host!");
    return false;
  }
  *out = INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    SetError(L"Failed to create a new socket!,error no:%d", WSAGetLastError());
    return false;
  }
  auto fail = [&]() {
    closesocket(s);
    *out = INVALID_SOCKET;
    return false;
  };
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = INADDR_ANY;
  local.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    SetError(L"Failed to bind socket!");
    return fail();
  }
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = address;
  server.sin_port = htons(static_cast<u_short>(port_));
  if (connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    SetError(L"Failed to connect the object!,error no: %d.", WSAGetLastError());
    return fail();
  }
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  if (select(0, nullptr, &writable, nullptr, nullptr) <= 0) {
    SetError(L"Failed to select socket!,error no: %d.", WSAGetLastError());
    return fail();
  }
  u_long blocking = 0;
  if (ioctlsocket(s, FIONBIO, &blocking) != 0) {
    SetError(L"Failed to ioctlsocket!,error no: %d.", WSAGetLastError());
    return fail();
  }
  SetReceiveTimeout(s, kReceiveTimeoutMs);
  *out = s;
  return true;
}

HeaderRead TDownLoader::ReadHeader(SOCKET socket, char* buffer, size_t* length, int* error) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
  // The whole block must be in within the header time limit, however slowly it drips: in
  // the last receive time-out's worth of it, each receive waits only for what is left.
  const DWORD limit = static_cast<DWORD>(g_headerTotalMs);
  const DWORD begin = GetTickCount();
  bool shortened = false, late = false;
  auto recvOne = [&](uint8_t* b) {
    DWORD spent = GetTickCount() - begin;
    if (spent >= limit) {
      late = true;
      return -1;
    }
    if (limit - spent < kReceiveTimeoutMs) {
      SetReceiveTimeout(socket, limit - spent);
      shortened = true;
    }
    int got = recv(socket, reinterpret_cast<char*>(b), 1, 0);
    if (got < 0 && GetTickCount() - begin >= limit) late = true;
    return got;
  };
  HeaderRead result = ReadHeaderBlock(bytes, recvOne, length);
  *error = late ? WSAETIMEDOUT : WSAGetLastError();
  if (shortened) SetReceiveTimeout(socket, kReceiveTimeoutMs);
  return result;
}

void TDownLoader::SetHeaderError(HeaderRead result, int error) {
  switch (result) {
    case HeaderRead::kReceiveError: SetError(L"Socket错误: %d.", error); break;
    case HeaderRead::kClosed: SetError(L"Socket连接已断开."); break;
    case HeaderRead::kComplete:
    case HeaderRead::kNoEnd: break;
  }
}

bool TDownLoader::ReadControlHeader() {
  size_t length = 0;
  int error = 0;
  HeaderRead result = ReadHeader(control_, header_, &length, &error);
  SetHeaderError(result, error);
  headerLength_ = length;
  return result == HeaderRead::kComplete;
}

// Takes the Content-Length of an accepted header into the remote size; false (with a
// message) when it does not fit what the component can download.
bool TDownLoader::ReadLength(const char* block, size_t length) {
  int64_t value = 0;
  switch (ReadContentLength(block, length, &value)) {
    case LengthRead::kMissing: remoteSize_ = 0; return true;
    case LengthRead::kTooLong: SetError(kBadContentLength); return false;
    case LengthRead::kValue: break;
  }
  if (value < 0 || value > kMaxRemoteSize) {
    SetError(kSizeOutOfRange);
    return false;
  }
  remoteSize_ = value;
  return true;
}

bool TDownLoader::RequestFits(int32_t rangeFrom) {
  char request[kRequestBytes];
  return BuildRequest(LowBytesOf(host_), LowBytesOf(path_), rangeFrom, request) != 0;
}

bool TDownLoader::SendPlainRequest() {
  char request[kRequestBytes];
  size_t n = BuildRequest(LowBytesOf(host_), LowBytesOf(path_), -1, request);
  return n != 0 && send(control_, request, static_cast<int>(n), 0) == static_cast<int>(n);
}

void TDownLoader::CloseControl() {
  if (control_ != INVALID_SOCKET) closesocket(control_);
  control_ = INVALID_SOCKET;
}

bool TDownLoader::SizeProbe(const wchar_t* url) {
  if (!g_socketStarted) return false;
  std::memset(serverAddress_, 0, sizeof serverAddress_);
  std::memset(path_, 0, sizeof path_);
  sizeKnown_ = false;
  remoteSize_ = 0;
  UrlParse parsed = ParseUrl(url);
  if (parsed == UrlParse::kHostTooLong || parsed == UrlParse::kPathTooLong) {
    SetError(kUrlTooLong);
    return false;
  }
  if (serverAddress_[0] == 0 || path_[0] == 0) {
    SetError(L"ServerIP或下载Url为空.");
    return false;
  }
  // The receivers' ranged form is the longest request this download will send.
  if (!RequestFits(static_cast<int32_t>(kMaxRemoteSize))) {
    SetError(kUrlTooLong);
    return false;
  }
  if (!TNetStatus::CheckNetwork()) {
    SetError(L"网络连接已断开.");
    return false;
  }
  if (control_ == INVALID_SOCKET && !Connect(&control_)) {
    SetError(L"创建Socket失败.");
    return false;
  }
  if (!SendPlainRequest()) {
    CloseControl();
    SetError(L"Socket发送HTTP请求失败.");
    return false;
  }
  std::memset(header_, 0, sizeof header_);
  sizeKnown_ = false;
  Sleep(kAnswerPauseMs);
  if (ReadControlHeader() && ProbeStatusAccepted(header_, headerLength_)) {
    size_t length = headerLength_;
    int64_t value = 0;
    // Without a Content-Length the size is unknown: a segmented download cannot be planned.
    if (ReadContentLength(header_, length, &value) != LengthRead::kMissing &&
        ReadLength(header_, length)) {
      sizeKnown_ = true;
    }
  }
  CloseControl();
  return sizeKnown_;
}

bool __stdcall TDownLoader::FetchFile(const wchar_t* url, const wchar_t* localPath) {
  try {
    return FetchFileImpl(url, localPath ? localPath : L"");
  } catch (...) {
    CloseControl();
    return false;
  }
}

bool TDownLoader::FetchFileImpl(const wchar_t* url, const wchar_t* localPath) {
  if (!g_socketStarted) return false;
  std::memset(serverAddress_, 0, sizeof serverAddress_);
  std::memset(path_, 0, sizeof path_);
  sizeKnown_ = false;
  UrlParse parsed = ParseUrl(url);
  if (parsed == UrlParse::kHostTooLong || parsed == UrlParse::kPathTooLong) {
    SetError(kUrlTooLong);
    return false;
  }
  if (serverAddress_[0] == 0 || path_[0] == 0) return false;
  if (!RequestFits(-1)) {
    SetError(kUrlTooLong);
    return false;
  }
  if (!TNetStatus::CheckNetwork()) return false;
  if (control_ == INVALID_SOCKET && !Connect(&control_)) return false;
  if (!SendPlainRequest()) {
    CloseControl();
    return false;
  }
  std::memset(header_, 0, sizeof header_);
  Sleep(kAnswerPauseMs);
  if (ReadControlHeader() && FetchStatusAccepted(header_, headerLength_)) {
    if (!ReadLength(header_, headerLength_)) {
      CloseControl();
      return false;
    }
    sizeKnown_ = true;
  }
  if (!sizeKnown_ || remoteSize_ == 0) {
    CloseControl();
    return false;
  }
  // The former file stays until the new body is whole.
  wchar_t temp[MAX_PATH];
  if (!MakeTempBeside(localPath, temp)) {
    SetFileError(localPath);
    CloseControl();
    return false;
  }
  TFStream file(temp, TFStream::kCreateShareRead);
  if (!file.IsOpen()) {
    DeleteFileW(temp);
    SetFileError(localPath);
    CloseControl();
    return false;
  }
  int32_t remaining = static_cast<int32_t>(remoteSize_);
  char buffer[1024];
  while (remaining != 0) {
    int chunk = remaining >= 1024 ? 1024 : remaining;
    std::memset(buffer, 0, sizeof buffer);
    int got = recv(control_, buffer, chunk, 0);
    // A peer that closes before the announced length is as bad as a receive error.
    if (got <= 0) {
      SetError(L"接收数据时出错.");
      CloseControl();
      file.Close();
      DeleteFileW(temp);
      return false;
    }
    if (file.Write(buffer, static_cast<DWORD>(got)) != static_cast<DWORD>(got)) {
      SetFileError(localPath);
      CloseControl();
      file.Close();
      DeleteFileW(temp);
      return false;
    }
    remaining -= got;
    Sleep(kFetchChunkPauseMs);
  }
  CloseControl();
  file.Close();
  if (!MoveFileExW(temp, localPath, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temp);
    SetFileError(localPath);
    return false;
  }
  return true;
}

// ---- segmented download ----

bool __stdcall TDownLoader::StartDownload(const wchar_t* url, const wchar_t* digest,
                                          int segmentCount, const wchar_t* localPath) {
  try {
    return StartDownloadImpl(url, digest ? digest : L"", segmentCount,
                             localPath ? localPath : L"");
  } catch (...) {
    CloseControl();
    return false;
  }
}

bool TDownLoader::StartDownloadImpl(const wchar_t* url, const wchar_t* digest,
                                    int segmentCount, const wchar_t* localPath) {
  if (!TNetStatus::CheckNetwork()) return false;
  if (state_ == 1 || state_ == 2 || !lock_) return false;
  if (segmentCount < 1) {
    SetError(kBadSegmentCount);
    return false;
  }
  if (lstrlenW(localPath) + 4 >= MAX_PATH) {  // the record file path must fit
    SetFileError(localPath);
    return false;
  }
  if (!SizeProbe(url)) return false;
  return BeginDownload(segmentCount, localPath, digest);
}

bool TDownLoader::BeginDownload(int segmentCount, const wchar_t* localPath,
                                const wchar_t* digest) {
  if (!AwaitReceivers(kLeaveWaitMs)) return false;
  CloseRecordFile();
  std::memset(recordPath_, 0, sizeof recordPath_);
  lstrcpynW(recordPath_, localPath, MAX_PATH - 4);
  lstrcatW(recordPath_, L".map");
  bool fresh = true;
  if (FileExists(recordPath_)) {
    TFStream* file = new TFStream(recordPath_, TFStream::kOpenReadWrite);
    int64_t size = file->Size();
    uint8_t tail[kRecordBytes] = {};
    DWORD got = 0;
    if (size >= static_cast<int64_t>(kRecordBytes)) {
      file->Seek64(FILE_END, -static_cast<int64_t>(kRecordBytes));
      got = file->Read(tail, kRecordBytes);
    }
    ResumeRecord loaded;
    // A damaged record is as good as none: the download starts afresh.
    if (got == kRecordBytes && LoadRecord(tail, got, size, remoteSize_, &loaded) &&
        DigestMatches(loaded.digest, U16(digest))) {
      record_ = loaded;
      recordFile_ = file;
      recordOffset_ = size - static_cast<int64_t>(kRecordBytes);
      fresh = false;
    } else {
      delete file;
    }
  }
  if (fresh) {
    std::memset(&record_, 0, sizeof record_);
    recordFile_ = new TFStream(recordPath_, TFStream::kCreateShareRead);
    int count = segmentCount > kMaxSegments ? kMaxSegments : segmentCount;
    DigestFromText(U16(digest), record_.digest);
    PlanSegments(remoteSize_, count, &record_);
    recordOffset_ = remoteSize_;
    if (!recordFile_->IsOpen() || !recordFile_->SetSize(remoteSize_) ||
        recordFile_->Seek64(FILE_BEGIN, recordOffset_) != recordOffset_ ||
        recordFile_->Write(&record_, kRecordBytes) != kRecordBytes) {
      SetFileError(recordPath_);
      CloseRecordFile();
      DeleteFileW(recordPath_);  // a failed start leaves no record behind
      state_ = 4;
      return false;
    }
  }
  if (!StartReceivers()) {
    CloseRecordFile();
    if (fresh) DeleteFileW(recordPath_);
    state_ = 4;
    return false;
  }
  return true;
}

bool __stdcall TDownLoader::ContinueDownload() {
  try {
    // Receivers of a running download would otherwise be doubled up on their segments;
    // stopped or judged ones are waited for below.
    if (!lock_ || (runFlag_ == 1 && (state_ == 1 || state_ == 2))) return false;
    // Stopped receivers leave at once (their sockets were shut); one that does not within
    // the bound keeps its segment, and this call is refused rather than waiting on.
    if (!AwaitReceivers(kLeaveWaitMs)) return false;
    StopMonitorTimer();
    // Failed, not "downloading" for good: a later StartDownload may begin afresh.
    if (!OpenRecordForContinue() || !StartReceivers()) {
      CloseRecordFile();
      state_ = 4;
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
    SetFileError(recordPath_);
    return false;
  }
  TFStream* file = new TFStream(recordPath_, TFStream::kOpenReadWrite);
  int64_t size = file->Size();
  if (!file->IsOpen() || size < static_cast<int64_t>(kRecordBytes)) {
    delete file;
    SetFileError(recordPath_);
    return false;
  }
  // The file must still be the one the in-memory record describes.
  const SegmentEntry& last = record_.segments[record_.segmentCount - 1];
  if (size - static_cast<int64_t>(kRecordBytes) != last.start + last.length) {
    delete file;
    SetFileError(recordPath_);
    return false;
  }
  recordFile_ = file;
  recordOffset_ = size - static_cast<int64_t>(kRecordBytes);
  return true;
}

bool TDownLoader::StartReceivers() {
  int count = record_.segmentCount;
  if (count < 1 || count > kMaxSegments) return false;
  // The monitor's slot first: without one the download would never be judged.
  if (!StartMonitorTimer()) {
    SetError(kNoMonitorSlot);
    return false;
  }
  runFlag_ = 1;
  state_ = 1;
  for (int l = 0; l < count; ++l) {
    SOCKET socket = INVALID_SOCKET;
    if (!Connect(&socket)) continue;  // this segment gets no receiver
    TRecvThread* receiver = new (std::nothrow) TRecvThread(this, socket, l);
    if (!receiver || !receiver->Handle()) {  // no thread: as if the connection had failed
      delete receiver;
      closesocket(socket);
      continue;
    }
    receivers_[l] = receiver;
  }
  return true;
}

DWORD TDownLoader::WriteChunks(int segment, const char* data, DWORD count) {
  LockHold hold(*lock_);
  DWORD done = 0;
  while (done < count && runFlag_ == 1) {
    DWORD chunk = count - done > kChunkBytes ? kChunkBytes : count - done;
    WriteChunk(segment, data + done, chunk);
    done += chunk;
  }
  return done;
}

void TDownLoader::WriteChunk(int segment, const char* data, DWORD count) {
  if (!recordFile_) return;
  SegmentEntry& entry = record_.segments[segment];
  // Seek and plain write: under Wine both stay in the process, whereas a write with an
  // offset block queues a completion through the wineserver on every call.
  recordFile_->Seek(static_cast<LONG>(entry.start + entry.received), FILE_BEGIN);
  recordFile_->Write(data, count);
  entry.received += count;
  recordFile_->Seek64(FILE_BEGIN, recordOffset_);
  recordFile_->Write(&record_, kRecordBytes);
}

void TDownLoader::Monitor() {
  int running = 0, stopped = 0, failed = 0, done = 0;
  int count = record_.segmentCount;
  if (count > kMaxSegments) count = kMaxSegments;
  for (int k = 0; k < count; ++k) {
    const TRecvThread* receiver = receivers_[k];
    if (!receiver) continue;  // its connection failed
    switch (receiver->Status()) {
      case 0:  // not begun yet: it will still write, so it counts as running
      case 1:
      case 2: ++running; break;
      case 3: ++stopped; break;
      case 4: ++failed; break;
      case 5: ++done; break;
    }
  }
  LONG state;
  if (done == count) {
    state = 5;
  } else if (stopped == count) {
    state = 3;
  } else if (running > 0) {
    state = 2;
  } else {
    state = 4;
  }
  if (state == 2) {
    state_ = 2;
    return;
  }
  StopMonitorTimer();
  if (state == 5) {
    LockHold hold(*lock_);
    if (!recordFile_ || !recordFile_->IsOpen()) {
      SetFileError(recordPath_);
      state = 4;
    } else {
      recordFile_->SetSize(recordOffset_);  // cuts the record off
      CloseRecordFile();
      wchar_t finalPath[MAX_PATH];
      lstrcpynW(finalPath, recordPath_, MAX_PATH);
      int length = lstrlenW(finalPath);
      if (length >= 4) finalPath[length - 4] = 0;
      MoveFileExW(recordPath_, finalPath, MOVEFILE_REPLACE_EXISTING);
    }
  } else {
    LockHold hold(*lock_);
    CloseRecordFile();  // stays on disk with its record for a later resume
  }
  state_ = state;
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

void TDownLoader::CloseRecordFile() {
  delete recordFile_;
  recordFile_ = nullptr;
}

bool TDownLoader::AwaitReceivers(DWORD ms) {
  HANDLE threads[kMaxSegments];
  DWORD count = 0;
  for (TRecvThread* receiver : receivers_) {
    if (!receiver) continue;
    if (runFlag_ != 1) receiver->Interrupt();
    if (receiver->Handle()) threads[count++] = receiver->Handle();
  }
  if (count > 0 && WaitForMultipleObjects(count, threads, TRUE, ms) == WAIT_TIMEOUT) {
    return false;
  }
  for (TRecvThread*& receiver : receivers_) {
    delete receiver;
    receiver = nullptr;
  }
  return true;
}

}  // namespace brannix

using brannix::TDownLoader;

extern "C" __declspec(dllexport) HRESULT __stdcall CreateComponent(const uint8_t* iid,
                                                                   void** out) {
  HRESULT result = E_FAIL;
  if (!iid || !out || std::memcmp(iid, brannix::kDownloadComponentIid, 16) != 0) return result;
  TDownLoader* object = new (std::nothrow) TDownLoader();
  if (!object) return result;
  if (brannix::g_socketStarted) {
    return object->QueryInterface(*reinterpret_cast<const IID*>(iid), out);
  }
  object->Destroy();
  return result;
}
