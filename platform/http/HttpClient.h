// THttpClient: the HTTP client component of the updater's file fetch, on the platform's
// HTTP stack (WinINet or WinHTTP, not our own sockets). One request at a time; Get blocks
// the calling thread and raises on every failure: EHttpProtocolError for an answer whose
// status is not 200 (it carries the code), EHttpCancelled once Cancel was called,
// EHttpError for connection failures, time-outs, an answer without a status line, a body
// in a content encoding, bodies cut short (fewer bytes than the announced or expected
// length) or longer than expected, bodies slower than the speed floor, for https a
// certificate the system's store does not vouch for the host with, a length over 2 GiB
// (announced or received: streams count in 32 bits), no memory for the announced length,
// and a second Get while this client's request still runs.
//
// Always: direct connections (never the system's proxy), no cache (every Get goes to the
// server), no decompression (an answer in a Content-Encoding other than identity fails,
// since none is asked for), no authentication, and a 200 answer as the only success (Get
// asks for the whole resource, so a 204 or a 206 fails like any other status). Messages
// name the URL; exceptions of the destination stream and of event handlers pass through
// unchanged, the first one raised counting.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/Classes.h"
#include "win/UniqueHandle.h"

class EHttpError : public Exception {
 public:
  using Exception::Exception;
};

class EHttpProtocolError : public EHttpError {
 public:
  EHttpProtocolError(int code, std::wstring message)
      : EHttpError(std::move(message)), FCode(code) {}
  int ErrorCode() const { return FCode; }

 private:
  int FCode;
};

class EHttpCancelled : public EHttpError {
 public:
  using EHttpError::EHttpError;
};

enum TWorkMode { wmRead, wmWrite };
using TWorkBeginEvent = std::function<void(TObject* Sender, TWorkMode mode, int64_t total)>;
using TWorkEvent = std::function<void(TObject* Sender, TWorkMode mode, int64_t count)>;

class THttpClient : public TComponent {
 public:
  explicit THttpClient(TComponent* owner);
  ~THttpClient() override;

  // Request settings, sent with every request. Accept ("text/html, */*" by default) and
  // UserAgent (empty by default) go out as the one header of their name; empty sends none.
  const std::wstring& Accept() const { return FAccept; }
  void SetAccept(const std::wstring& value) { FAccept = value; }
  const std::wstring& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::wstring& value) { FUserAgent = value; }
  // Cookies that answers set go back on later requests of this client (true by default):
  // kept by the client in memory for its life, by domain and path, deleted by a Max-Age
  // or Expires in the past; never in the platform's process-wide jar on disk, never shared
  // with another client.
  bool AllowCookies() const { return FAllowCookies; }
  void SetAllowCookies(bool value) { FAllowCookies = value; }
  // Redirects are followed only with HandleRedirects (off by default), up to
  // RedirectMaximum (15) hops of 301/302/303/307/308, again as GET; otherwise, or one hop
  // more, a redirect answer is an EHttpProtocolError with its code.
  bool HandleRedirects() const { return FHandleRedirects; }
  void SetHandleRedirects(bool value) { FHandleRedirects = value; }
  int RedirectMaximum() const { return FRedirectMaximum; }
  void SetRedirectMaximum(int value) { FRedirectMaximum = value; }
  // Milliseconds; 0 leaves the platform's default.
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int value) { FConnectTimeout = value; }
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int value) { FReadTimeout = value; }
  // The slowest body taken: fewer than bytesPerSecond over any window of windowMs fails the
  // request. 0 for either turns the floor off (the default).
  void SetSpeedFloor(int bytesPerSecond, int windowMs) {
    FFloorBytesPerSecond = bytesPerSecond;
    FFloorWindowMs = windowMs;
  }
  int SpeedFloor() const { return FFloorBytesPerSecond; }
  int SpeedFloorWindow() const { return FFloorWindowMs; }

  // GET url (http or https) and write the body to destination at its position. With an
  // expectedLength (>= 0) the body must be exactly that long: an answer announcing another
  // length fails at once, and nothing past it is read (a longer body fails). The stream is
  // told the announced length first (TStream::Reserve): a memory stream is grown once to
  // it, not beyond. OnWorkBegin gets the
  // announced length (0 when the server names none), OnWork the bytes received so far
  // after each read, OnWorkEnd the bytes received when the body ends or fails. Events run
  // on the calling thread. A handler that raises ends the request with its exception.
  void Get(const std::wstring& url, TStream* destination, int64_t expectedLength = -1);
  // Whether the last Get's body was checked against a length (announced or expected).
  // False for a chunked or connection-ended body without an expected length: the platform's
  // stack takes a chunked body cut short for a whole one, so its end proves nothing.
  bool LengthChecked() const { return FLengthChecked; }
  // Ends the request in flight, in whatever step it waits (connecting, waiting for the
  // answer, reading the body), and every later one, with EHttpCancelled. Any thread may
  // call it, at any time; it does not wait for Get to return.
  void Cancel();
  bool Cancelled() const;
  // Status code of the last answer (0 before any).
  int ResponseCode() const { return FResponseCode; }

  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEvent OnWorkEnd;

 private:
  std::wstring FAccept = L"text/html, */*";
  std::wstring FUserAgent;
  bool FAllowCookies = true;
  bool FHandleRedirects = false;
  int FRedirectMaximum = 15;
  int FConnectTimeout = 0;
  int FReadTimeout = 0;
  int FResponseCode = 0;
  int FFloorBytesPerSecond = 0;
  int FFloorWindowMs = 0;
  int64_t FExpected = -1;  // of the request in flight
  bool FLengthChecked = false;
  bool FBusy = false;
  win::UniqueKernelHandle FCancel;  // manual-reset: raised by Cancel, never lowered
  // The platform's session: it keeps the open connections between requests. Opened by
  // the first Get, closed with the client.
  struct SessionTraits {
    using Handle = void*;  // HINTERNET, without the stack's header here
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept;
  };
  win::UniqueHandle<SessionTraits> FSession;
  // Cookies set by answers to this client (domain lower case; hostOnly: no Domain given).
  struct Cookie {
    std::wstring name, value, domain, path;
    bool hostOnly;
  };
  std::vector<Cookie> FCookies;
  void KeepCookies(void* request, const std::string& target, const std::wstring& host);
  std::wstring CookieHeader(const std::string& target, const std::wstring& host) const;

  struct Notify;
  void Raise(int kind, int64_t count);
  void Exchange(const std::wstring& url, TStream* destination, Notify& notify);
  void ExchangeServed(const std::wstring& url, TStream* destination);
};
