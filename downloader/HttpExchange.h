// The HTTP exchange of a download object: URL split into address, port, host and path,
// connect, the request forms, the header reader, the size probe and FetchFile (a whole file
// in the caller's thread). The receivers of a segmented download connect and read their
// headers through it too.
#pragma once
#include "win/UniqueSocket.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "ErrorText.h"
#include "HttpAnswer.h"
#include "HttpText.h"

namespace brannix {

constexpr DWORD kReceiveTimeoutMs = 5000;
constexpr DWORD kAnswerPauseMs = 100;  // after a request is sent, before its answer is read

// A whole header block must arrive within this many milliseconds, however slowly it drips
// (test builds may shorten it, see Seams.h).
extern volatile LONG g_headerTotalMs;

// The socket library, started by the first download object and ended by the destruction
// that finds the component count at 0 (the flag is process-wide and unguarded, as the
// objects' shared count is).
bool StartSocketLibrary(int* error);
bool SocketLibraryStarted();
void EndSocketLibrary();

void SetReceiveTimeout(SOCKET socket, DWORD ms);

// A UTF-16 text of the object as the portable rules take it, and its 8-bit form (the low
// byte of each character) as it goes onto the wire.
std::u16string U16(const wchar_t* text);
std::string LowBytesOf(const wchar_t* text);

// Reads one header block within the header time limit, each receive a peek at what is
// waiting and a take of the block's part of it (the body stays in the socket). *error is
// the socket error of a failed receive (WSAETIMEDOUT once the limit is over).
HeaderRead ReadHeader(SOCKET socket, char* buffer, size_t* length, int* error);
// The message of a failed header read.
void SetHeaderError(ErrorText& text, HeaderRead result, int error);
// The message of an answer whose status is refused: its code, or a malformed answer.
void SetStatusError(ErrorText& text, const char* block, size_t length);
// The message of a body coding that is refused (kContentCoded, kTransferCoded).
void SetCodingError(ErrorText& text, BodyCoding coding, const std::string& name);

class THttpExchange {
 public:
  explicit THttpExchange(ErrorText& error);
  THttpExchange(const THttpExchange&) = delete;
  THttpExchange& operator=(const THttpExchange&) = delete;

  // Opens a connection to the server address and port of the last parsed URL; on failure
  // out stays empty and the error text tells why. A caller that connects several at once
  // looks the own host name up once beforehand and says so (each lookup takes a few
  // milliseconds under Wine, most of the time of starting ten receivers).
  bool Connect(win::UniqueSocket* out, bool ownHostFound = false);
  // The machine's own host name must resolve before a connect; the error text when not.
  bool LookUpOwnHost();
  // True when the request for rangeFrom (< 0: the plain form) fits its 1023 bytes.
  bool RequestFits(int32_t rangeFrom) const;

  // StartDownload's probe: size known and the remote size from the answer's header.
  bool SizeProbe(const wchar_t* url);
  bool FetchFile(const wchar_t* url, const wchar_t* localPath);

  const wchar_t* Host() const { return host_; }
  const wchar_t* Path() const { return path_; }
  int64_t RemoteSize() const { return remoteSize_; }
  // The validator the last size probe's answer gave (none when it gave none).
  const Validator& ProbedValidator() const { return validator_; }

 private:
  UrlParse ParseUrl(const wchar_t* url);
  bool TakeUrl(const wchar_t* url);
  bool ReadControlHeader();
  bool ReadLength(const char* block, size_t length);
  bool SendPlainRequest();
  // The body of an accepted answer (remoteSize_ bytes, or chunked) into a file beside
  // localPath that replaces it when whole.
  bool ReceiveBodyInto(const wchar_t* localPath, bool chunked);
  // Reads the body into file; false with the error text set.
  bool ReceiveLengthBody(class TFStream& file, const wchar_t* localPath);
  bool ReceiveChunkedBody(class TFStream& file, const wchar_t* localPath);

  ErrorText& error_;
  win::UniqueSocket control_;  // open only inside one probe or fetch
  wchar_t serverAddress_[kAddressChars];
  wchar_t host_[kHostChars];
  wchar_t path_[kPathChars];
  char header_[kHeaderBytes];
  size_t headerLength_ = 0;
  int port_ = 80;
  bool sizeKnown_ = false;
  int64_t remoteSize_ = 0;
  Validator validator_;
};

}  // namespace brannix
