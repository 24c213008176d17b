/*
 * Carries one HTTP request and its answer over a blocking control socket. A URL becomes a dotted
 * server address, host and path; the request is sent, the header is read, and then either the size
 * and validator are kept (the probe) or the body is received into a temporary file that replaces
 * the target. StartSocketLibrary must have succeeded before a probe, fetch or connection. Both
 * public paths close the control connection once they have sent on it, and most failures leave
 * their message in the shared error text.
 */
#include "HttpExchange.h"

#include <cstring>
#include <string>

#include "Fstream.h"
#include "Netcheck.h"
#include "ResumeRecord.h"

namespace brannix {

// Milliseconds allowed for a whole header. ReadHeader copies it once at its start, so a change
// affects headers begun later, not one being read.
volatile LONG g_headerTotalMs = 30000;

namespace {

// A flag, not a count: however many starts succeed, one EndSocketLibrary undoes them.
bool g_socketStarted = false;

// Texts this component adds where outside input does not fit its fields.
const wchar_t kUrlTooLong[] = L"下载Url过长.";
const wchar_t kBadContentLength[] = L"Content-Length无效.";
const wchar_t kSizeOutOfRange[] = L"文件大小超出范围.";

// Slept after a receive of at most 1024 bytes, which holds a whole-file fetch to about 50
// receives, or 50 KiB, a second.
constexpr DWORD kFetchChunkPauseMs = 20;

// Clears the whole field and copies at most chars - 1 characters, so the field always ends in a
// null; longer text is cut without notice. Callers that must not lose characters check the length
// first.
void CopyField(wchar_t* field, size_t chars, const std::u16string& text) {
  std::memset(field, 0, chars * sizeof(wchar_t));
  for (size_t i = 0; i < text.size() && i + 1 < chars; ++i) field[i] = text[i];
}

// An empty file of a new name in the folder of path, for a body that replaces path only
// once it is whole.
bool MakeTempBeside(const wchar_t* path, wchar_t (&temp)[MAX_PATH]) {
  wchar_t full[MAX_PATH];
  // On success n is the length without the null; a value of MAX_PATH or more is the size that
  // would have been needed, and full is then not usable.
  DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t* cut = wcsrchr(full, L'\\');
  if (!cut) return false;
  // Keeps the backslash: "C:\a\b.dat" becomes "C:\a\". Staying in the target's folder lets the
  // later move be a plain rename on the same volume.
  cut[1] = 0;
  // The 0 makes Windows choose an unused name and create the empty file, so the caller has to
  // delete or move it.
  return GetTempFileNameW(full, L"brx", 0, temp) != 0;
}

}  // namespace

std::u16string U16(const wchar_t* text) {
  std::u16string out;
  if (text) {
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
  }
  return out;
}

std::string LowBytesOf(const wchar_t* text) { return LowBytes(U16(text)); }

bool StartSocketLibrary(int* error) {
  // A repeated start must not call WSAStartup again, because EndSocketLibrary calls WSACleanup
  // just once.
  if (g_socketStarted) return true;
  WSADATA data;
  if (WSAStartup(0x0002, &data) != 0) {
    *error = WSAGetLastError();
    return false;
  }
  g_socketStarted = true;
  return true;
}

bool SocketLibraryStarted() { return g_socketStarted; }

void EndSocketLibrary() {
  if (!g_socketStarted) return;
  WSACleanup();
  g_socketStarted = false;
}

// Windows takes this option as a DWORD of milliseconds, and 0 would mean waiting without end.
// ReadHeader keeps clear of 0 by giving up before the time left reaches it.
void SetReceiveTimeout(SOCKET socket, DWORD ms) {
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

THttpExchange::THttpExchange(ErrorText& error) : error_(error) {
  std::memset(serverAddress_, 0, sizeof serverAddress_);
  std::memset(host_, 0, sizeof host_);
  std::memset(path_, 0, sizeof path_);
  std::memset(header_, 0, sizeof header_);
}

// ---- URL and connection ----

UrlParse THttpExchange::ParseUrl(const wchar_t* url) {
  // Parsed into a local first, and the address length is checked before the first CopyField, so a
  // refused URL leaves the earlier host, path and port as they were.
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
    // Blocks until the lookup ends. A failed lookup still returns kOk and leaves serverAddress_
    // alone, so TakeUrl clears that field beforehand and tests it afterwards.
    hostent* answer = gethostbyname(name.c_str());
    if (answer && answer->h_addr_list && answer->h_addr_list[0]) {
      const uint8_t* a = reinterpret_cast<const uint8_t*>(answer->h_addr_list[0]);
      std::memset(serverAddress_, 0, sizeof serverAddress_);
      wsprintfW(serverAddress_, L"%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    }
  }
  return UrlParse::kOk;
}

// Asks only whether this machine's own name resolves; the address found is not used. Connect skips
// it when the caller passes ownHostFound.
bool THttpExchange::LookUpOwnHost() {
  char ownName[255] = {};
  gethostname(ownName, sizeof ownName - 1);
  if (gethostbyname(ownName)) return true;
  error_.Set(L"Failed to get information to host!");
  return false;
}

// Fills *out only after every step has succeeded. Until then the local s owns the socket and
// closes it on each early return. A failure up to the own-host check leaves an older socket in
// *out; later ones find it already closed.
bool THttpExchange::Connect(win::UniqueSocket* out, bool ownHostFound) {
  if (!g_socketStarted || serverAddress_[0] == 0) return false;
  unsigned long address = inet_addr(LowBytesOf(serverAddress_).c_str());
  if (address == INADDR_NONE) {
    error_.Set(L"无效IP: '%s'.", serverAddress_);
    return false;
  }
  if (!ownHostFound && !LookUpOwnHost()) return false;
  out->reset();
  win::UniqueSocket s(socket(AF_INET, SOCK_STREAM, 0));
  if (!s) {
    error_.Set(L"Failed to create a new socket!,error no:%d", WSAGetLastError());
    return false;
  }
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = INADDR_ANY;
  // Port 0 lets the system choose a free local port.
  local.sin_port = 0;
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error_.Set(L"Failed to bind socket!");
    return false;
  }
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = address;
  server.sin_port = htons(static_cast<u_short>(port_));
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    error_.Set(L"Failed to connect the object!,error no: %d.", WSAGetLastError());
    return false;
  }
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s.get(), &writable);
  // No time-out is given, so this waits until the socket is writable or select fails. Windows
  // ignores the first argument.
  if (select(0, nullptr, &writable, nullptr, nullptr) <= 0) {
    error_.Set(L"Failed to select socket!,error no: %d.", WSAGetLastError());
    return false;
  }
  // 0 selects blocking mode, which the receive time-out set below and the plain recv loops depend
  // on.
  u_long blocking = 0;
  if (ioctlsocket(s.get(), FIONBIO, &blocking) != 0) {
    error_.Set(L"Failed to ioctlsocket!,error no: %d.", WSAGetLastError());
    return false;
  }
  SetReceiveTimeout(s.get(), kReceiveTimeoutMs);
  *out = std::move(s);
  return true;
}

// ---- requests and answers ----

bool THttpExchange::RequestFits(int32_t rangeFrom) const {
  char request[kRequestBytes];
  return BuildRequest(LowBytesOf(host_), LowBytesOf(path_), rangeFrom, request) != 0;
}

bool THttpExchange::SendPlainRequest() {
  char request[kRequestBytes];
  size_t n = BuildRequest(LowBytesOf(host_), LowBytesOf(path_), -1, request);
  // A partial send counts as failure too; the callers then close the connection, since the server
  // may hold half a request.
  return n != 0 && send(control_.get(), request, static_cast<int>(n), 0) == static_cast<int>(n);
}

HeaderRead ReadHeader(SOCKET socket, char* buffer, size_t* length, int* error) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
  // The whole block must be in within the header time limit, however slowly it drips: in
  // the last receive time-out's worth of it, each receive waits only for what is left.
  const DWORD limit = static_cast<DWORD>(g_headerTotalMs);
  // The unsigned difference of two ticks stays right when GetTickCount wraps around.
  const DWORD begin = GetTickCount();
  bool shortened = false, late = false;
  auto peek = [&](uint8_t* b, size_t n) {
    DWORD spent = GetTickCount() - begin;
    if (spent >= limit) {
      late = true;
      return -1;
    }
    // With a limit of 30000 and 29000 already spent, the next receive may wait 1000 ms at most, if
    // the usual time-out is longer than that.
    if (limit - spent < kReceiveTimeoutMs) {
      SetReceiveTimeout(socket, limit - spent);
      shortened = true;
    }
    // MSG_PEEK leaves the bytes in the socket. The body loops later receive from the same socket,
    // so body bytes must not be taken along with the header.
    int got = recv(socket, reinterpret_cast<char*>(b), static_cast<int>(n), MSG_PEEK);
    if (got < 0 && GetTickCount() - begin >= limit) late = true;
    return got;
  };
  // Bytes a peek has shown are waiting: taking them does not wait.
  auto take = [&](uint8_t* b, int n) { return recv(socket, reinterpret_cast<char*>(b), n, 0); };
  HeaderRead result = ReadHeaderBlock(bytes, peek, take, length);
  *error = late ? WSAETIMEDOUT : WSAGetLastError();
  // The option stays with the socket, so a shortened wait would otherwise carry over to the
  // receives of the body.
  if (shortened) SetReceiveTimeout(socket, kReceiveTimeoutMs);
  return result;
}

// Only kReceiveError uses the error number; kComplete leaves the earlier text in place.
void SetHeaderError(ErrorText& text, HeaderRead result, int error) {
  switch (result) {
    case HeaderRead::kReceiveError: text.Set(L"Socket错误: %d.", error); break;
    case HeaderRead::kClosed: text.Set(L"Socket连接已断开."); break;
    case HeaderRead::kNoEnd: text.Set(kHeaderTooLongText); break;
    case HeaderRead::kComplete: break;
  }
}

void SetStatusError(ErrorText& text, const char* block, size_t length) {
  int code = StatusCode(block, length);
  if (code >= 0) {
    text.Set(kHttpStatusText, code);
  } else {
    text.Set(kBadAnswerText);
  }
}

void SetCodingError(ErrorText& text, BodyCoding coding, const std::string& name) {
  text.SetWithName(coding == BodyCoding::kContentCoded ? kContentCodedText : kTransferCodedText,
                   name);
}

bool THttpExchange::ReadControlHeader() {
  std::memset(header_, 0, sizeof header_);
  // Slept before ReadHeader starts its clock, so this pause does not count towards the header
  // limit.
  Sleep(kAnswerPauseMs);
  int error = 0;
  HeaderRead result = ReadHeader(control_.get(), header_, &headerLength_, &error);
  SetHeaderError(error_, result, error);
  return result == HeaderRead::kComplete;
}

// Takes the Content-Length of an accepted header into the remote size; false (with a
// message) when it does not fit what the component can download.
bool THttpExchange::ReadLength(const char* block, size_t length) {
  int64_t value = 0;
  switch (ReadContentLength(block, length, &value)) {
    // A missing length succeeds with size 0, which looks the same as a real 0. Both callers
    // therefore test for kMissing before they call this.
    case LengthRead::kMissing: remoteSize_ = 0; return true;
    case LengthRead::kTooLong: error_.Set(kBadContentLength); return false;
    case LengthRead::kValue: break;
  }
  // This bound is what lets ReceiveLengthBody hold the size in an int32_t. A refused value leaves
  // remoteSize_ unchanged.
  if (value < 0 || value > kMaxRemoteSize) {
    error_.Set(kSizeOutOfRange);
    return false;
  }
  remoteSize_ = value;
  return true;
}

// ---- size probe ----

// The server and path of url, the earlier ones cleared first; false with the error's text
// (the same for the probe and a whole-file fetch) when url is too long or names neither.
bool THttpExchange::TakeUrl(const wchar_t* url) {
  // Without the clearing, a URL that fails to parse or resolve would leave the previous server and
  // path in place, and the test for empty fields below would let them through.
  std::memset(serverAddress_, 0, sizeof serverAddress_);
  std::memset(path_, 0, sizeof path_);
  sizeKnown_ = false;
  UrlParse parsed = ParseUrl(url);
  if (parsed == UrlParse::kHostTooLong || parsed == UrlParse::kPathTooLong) {
    error_.Set(kUrlTooLong);
    return false;
  }
  // Also reached when the host name did not resolve, so that failure gives the same text.
  if (serverAddress_[0] == 0 || path_[0] == 0) {
    error_.Set(kNoAddressText);
    return false;
  }
  return true;
}

bool THttpExchange::SizeProbe(const wchar_t* url) {
  if (!g_socketStarted) return false;
  remoteSize_ = 0;
  if (!TakeUrl(url)) return false;
  // The receivers' ranged form is the longest request this download will send.
  if (!RequestFits(static_cast<int32_t>(kMaxRemoteSize))) {
    error_.Set(kUrlTooLong);
    return false;
  }
  if (!TNetStatus::CheckNetwork()) {
    error_.Set(kNoNetworkText);
    return false;
  }
  if (!control_ && !Connect(&control_)) {
    // Replaces the more exact message that Connect may have set; FetchFile keeps Connect's own.
    error_.Set(L"创建Socket失败.");
    return false;
  }
  if (!SendPlainRequest()) {
    control_.reset();
    error_.Set(kSendFailedText);
    return false;
  }
  // Reset before the answer is read, so a refused or broken answer leaves the size unknown and no
  // validator from an earlier file.
  sizeKnown_ = false;
  validator_ = Validator();
  if (ReadControlHeader()) {
    if (!ProbeStatusAccepted(header_, headerLength_)) {
      SetStatusError(error_, header_, headerLength_);
    } else {
      std::string name;
      BodyCoding coding = ReadBodyCoding(header_, headerLength_, &name);
      int64_t value = 0;
      // The receivers' ranges must be of the file itself, and without a length (a chunked
      // answer has none) a segmented download cannot be planned.
      if (coding == BodyCoding::kContentCoded || coding == BodyCoding::kTransferCoded) {
        SetCodingError(error_, coding, name);
      } else if (coding == BodyCoding::kChunked) {
        error_.Set(kChunkedProbeText);
      } else if (ReadContentLength(header_, headerLength_, &value) == LengthRead::kMissing) {
        error_.Set(kNoLengthText);
      } else if (ReadLength(header_, headerLength_)) {
        // A length of 0 also counts as known here, so the probe can return true with remoteSize_
        // 0.
        sizeKnown_ = true;
        validator_ = ReadValidator(header_, headerLength_);
      }
    }
  }
  control_.reset();  // the body is never read
  return sizeKnown_;
}

// ---- FetchFile ----

bool THttpExchange::FetchFile(const wchar_t* url, const wchar_t* localPath) {
  if (!g_socketStarted) return false;
  if (!TakeUrl(url)) return false;
  if (!RequestFits(-1)) {
    error_.Set(kUrlTooLong);
    return false;
  }
  if (!TNetStatus::CheckNetwork()) {
    error_.Set(kNoNetworkText);
    return false;
  }
  if (!control_ && !Connect(&control_)) return false;
  if (!SendPlainRequest()) {
    control_.reset();
    error_.Set(kSendFailedText);
    return false;
  }
  // Becomes true only when ReceiveBodyInto has put the complete file in place; every other branch
  // falls through to the common close below.
  bool whole = false;
  if (ReadControlHeader()) {
    std::string name;
    if (!FetchStatusAccepted(header_, headerLength_)) {
      SetStatusError(error_, header_, headerLength_);  // the remote size of an earlier answer stays
    } else {
      // Only the file's own bytes are written: no coding we did not ask for.
      BodyCoding coding = ReadBodyCoding(header_, headerLength_, &name);
      int64_t value = 0;
      if (coding == BodyCoding::kContentCoded || coding == BodyCoding::kTransferCoded) {
        SetCodingError(error_, coding, name);
      } else if (coding == BodyCoding::kChunked) {
        whole = ReceiveBodyInto(localPath, true);
      } else if (ReadContentLength(header_, headerLength_, &value) == LengthRead::kMissing) {
        remoteSize_ = 0;
        sizeKnown_ = true;
        error_.Set(kNoLengthText);
      } else if (ReadLength(header_, headerLength_)) {
        sizeKnown_ = true;
        // Refused before a temporary file is made, so an existing local file is not touched. A
        // chunked body shows that it is empty only at its end.
        if (remoteSize_ == 0) {
          error_.Set(kEmptyFileText);
        } else {
          whole = ReceiveBodyInto(localPath, false);
        }
      }
    }
  }
  // The body may be unread or cut short, and its leftover bytes would be taken for the next
  // answer's header.
  control_.reset();
  return whole;
}

// Returns true only when the body is complete and the rename has worked. On failure the temporary
// file is deleted and the former file stays.
bool THttpExchange::ReceiveBodyInto(const wchar_t* localPath, bool chunked) {
  // The former file stays until the new body is whole.
  wchar_t temp[MAX_PATH];
  if (!MakeTempBeside(localPath, temp)) {
    error_.SetFileError(localPath);
    return false;
  }
  bool whole = false;
  {
    // The inner block closes the file before the move or delete below: it is shared for reading
    // only, so Windows would refuse both while the handle is open.
    TFStream file(temp, TFStream::kCreateShareRead);
    if (!file.IsOpen()) {
      // Messages name the path the host asked for, not the temporary one.
      error_.SetFileError(localPath);
    } else {
      whole = chunked ? ReceiveChunkedBody(file, localPath) : ReceiveLengthBody(file, localPath);
    }
  }
  if (whole && !MoveFileExW(temp, localPath, MOVEFILE_REPLACE_EXISTING)) {
    error_.SetFileError(localPath);
    whole = false;
  }
  if (!whole) DeleteFileW(temp);
  return whole;
}

bool THttpExchange::ReceiveLengthBody(TFStream& file, const wchar_t* localPath) {
  int32_t remaining = static_cast<int32_t>(remoteSize_);
  char buffer[1024];
  while (remaining != 0) {
    // Never asks for more than is left, so remaining ends at exactly 0. If each receive is filled,
    // 2500 bytes arrive as 1024, 1024 and 452; a shorter receive only adds rounds.
    int chunk = remaining >= 1024 ? 1024 : remaining;
    std::memset(buffer, 0, sizeof buffer);
    int got = recv(control_.get(), buffer, chunk, 0);
    // A peer that closes before the announced length is as bad as a receive error.
    if (got <= 0) {
      error_.Set(kReceiveFailedText);
      return false;
    }
    // A short write, as on a full disk, fails like an error, since the file would lack bytes.
    if (file.Write(buffer, static_cast<DWORD>(got)) != static_cast<DWORD>(got)) {
      error_.SetFileError(localPath);
      return false;
    }
    remaining -= got;
    Sleep(kFetchChunkPauseMs);
  }
  return true;
}

bool THttpExchange::ReceiveChunkedBody(TFStream& file, const wchar_t* localPath) {
  // A chunked body is whole only with its last chunk: a connection that ends before it
  // is a body cut short.
  ChunkedReader reader;
  int64_t total = 0;
  bool tooBig = false, writeFailed = false;
  auto sink = [&](const char* data, size_t n) {
    // Checked before writing, because a chunked answer announces no total. Returning false makes
    // Feed answer kBad, and the two flags tell these stops from malformed data.
    if (total + static_cast<int64_t>(n) > kMaxRemoteSize) {
      tooBig = true;
      return false;
    }
    if (file.Write(data, static_cast<DWORD>(n)) != static_cast<DWORD>(n)) {
      writeFailed = true;
      return false;
    }
    total += static_cast<int64_t>(n);
    return true;
  };
  char buffer[1024];
  for (;;) {
    int got = recv(control_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) {
      error_.Set(kReceiveFailedText);
      return false;
    }
    // The reader keeps its place between calls, so a chunk may be split across receives at any
    // byte. For "5", CR LF, "hello", CR LF, "0" and two CR LF, the sink gets 5 bytes and the
    // result is kDone.
    ChunkedReader::Result result = reader.Feed(buffer, static_cast<size_t>(got), sink);
    if (result == ChunkedReader::kBad) {
      if (tooBig) {
        error_.Set(kSizeOutOfRange);
      } else if (writeFailed) {
        error_.SetFileError(localPath);
      } else {
        error_.Set(kBadChunkedText);
      }
      return false;
    }
    if (result == ChunkedReader::kDone) break;
    Sleep(kFetchChunkPauseMs);
  }
  // Set only after the last chunk, from the bytes counted; a broken body leaves remoteSize_ as it
  // was.
  sizeKnown_ = true;
  remoteSize_ = total;
  if (total == 0) {
    error_.Set(kEmptyFileText);
    return false;
  }
  return true;
}

}  // namespace brannix
