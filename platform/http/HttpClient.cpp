#include "HttpClient.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "HttpUrl.h"
#include "runtime/LoopServer.h"
#include "text/Trim.h"

namespace {

// Bodies are held by streams with 32-bit counts in a 32-bit process.
constexpr int64_t kMaxBody = 0x7FFFFFFF;
// Each read takes what has arrived, up to this much.
constexpr DWORD kReadMax = 4 * 1024 * 1024;

using Handle = win::UniqueHandle<win::NullHandleTraits<HINTERNET, &::InternetCloseHandle>>;

std::wstring SystemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
    module = GetModuleHandleW(L"wininet.dll");
    flags = (flags & ~FORMAT_MESSAGE_FROM_SYSTEM) | FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' ||
                             result.back() == L' ' || result.back() == L'.')) {
    result.pop_back();
  }
  if (!result.empty()) return result;
  // The platform may carry no texts for its HTTP errors (and Wine's stack reports some
  // socket errors as they are): name the common ones ourselves.
  switch (code) {
    case ERROR_INTERNET_TIMEOUT:
    case WSAETIMEDOUT: return L"The operation timed out";
    case WSAECONNREFUSED: return L"The server refused the connection";
    case WSAECONNRESET: return L"The server reset the connection";
    case ERROR_INTERNET_CANNOT_CONNECT: return L"The connection to the server failed";
    case ERROR_INTERNET_CONNECTION_RESET: return L"The connection to the server was reset";
    case ERROR_INTERNET_CONNECTION_ABORTED: return L"The connection to the server was aborted";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return L"The server name could not be resolved";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return L"The server response could not be parsed";
    case ERROR_HTTP_HEADER_NOT_FOUND: return L"The header was not found";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return L"The server's certificate does not name the host asked for";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return L"The server's certificate has expired or is not yet valid";
    case ERROR_INTERNET_INVALID_CA:
      return L"The server's certificate was issued by an authority that is not trusted";
    case ERROR_INTERNET_SEC_CERT_ERRORS:
      return L"The server's certificate is not valid";
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return L"The revocation of the server's certificate could not be checked";
    case ERROR_INTERNET_SEC_CERT_REVOKED: return L"The server's certificate has been revoked";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return L"The secure channel to the server failed";
    default: return L"System error " + std::to_wstring(code);
  }
}

[[noreturn]] void RaiseSystem(const wchar_t* step, const http::Url& url, DWORD code) {
  if (code == ERROR_INTERNET_OPERATION_CANCELLED) {
    throw EHttpCancelled(L"Request cancelled: " + http::ToText(url));
  }
  throw EHttpError(std::wstring(step) + L" " + http::ToText(url) + L": " + SystemText(code) +
                   L" (" + std::to_wstring(code) + L")");
}

// One header of the answer (index: which of several of that name); false when absent.
bool QueryText(HINTERNET request, DWORD info, std::wstring* value, DWORD index = 0) {
  DWORD at = index;
  DWORD size = 0;
  HttpQueryInfoW(request, info, nullptr, &size, &at);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  at = index;
  if (!HttpQueryInfoW(request, info, text.data(), &size, &at)) return false;
  text.resize(size / sizeof(wchar_t));
  *value = text;
  return true;
}

std::wstring Lowered(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The announced body length: -1 when the answer names none (or is chunked), otherwise
// the value; a value that is not a plain decimal number is refused.
int64_t AnnouncedLength(HINTERNET request, const http::Url& url) {
  std::wstring coding;
  if (QueryText(request, HTTP_QUERY_TRANSFER_ENCODING, &coding) &&
      Lowered(coding).find(L"chunked") != std::wstring::npos) {
    return -1;
  }
  std::wstring text;
  if (!QueryText(request, HTTP_QUERY_CONTENT_LENGTH, &text)) return -1;
  text = text::Trimmed(text);
  uint64_t value = 0;
  bool ok = !text.empty();
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9' || value > (uint64_t{1} << 60)) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (!ok) throw EHttpError(L"Invalid Content-Length \"" + text + L"\" from " + http::ToText(url));
  if (value > static_cast<uint64_t>(kMaxBody)) {
    throw EHttpError(L"The body of " + http::ToText(url) + L" (" + text +
                     L" bytes) is larger than 2 GiB");
  }
  return static_cast<int64_t>(value);
}

void SetTimeout(HINTERNET h, DWORD option, int ms) {
  if (ms <= 0) return;
  DWORD value = static_cast<DWORD>(ms);
  InternetSetOptionW(h, option, &value, sizeof value);
}

void AddHeader(HINTERNET request, const http::Url& url, const wchar_t* name,
               const std::wstring& value) {
  if (value.empty()) return;
  if (value.find_first_of(L"\r\n") != std::wstring::npos) {
    throw EHttpError(std::wstring(L"Line break in the ") + name + L" header");
  }
  std::wstring line = std::wstring(name) + L": " + value;
  // ADD|REPLACE: the one header of that name goes out, whatever the stack adds itself.
  if (!HttpAddRequestHeadersW(request, line.c_str(), static_cast<DWORD>(line.size()),
                              HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
    RaiseSystem(L"Cannot prepare the request for", url, GetLastError());
  }
}

// Wine's stack reports a receive time-out as a connection aborted or reset: an abort that
// came after the read time-out had passed is that time-out.
DWORD TimeoutShown(DWORD error, ULONGLONG began, int readTimeoutMs) {
  bool broken = error == ERROR_INTERNET_CONNECTION_ABORTED ||
                error == ERROR_INTERNET_CONNECTION_RESET;
  if (broken && readTimeoutMs > 0 &&
      GetTickCount64() - began + 50 >= static_cast<ULONGLONG>(readTimeoutMs)) {
    return ERROR_INTERNET_TIMEOUT;
  }
  return error;
}

// The session is asynchronous: a read with IRF_NO_WAIT takes at once what has arrived
// (all of it, not just the stack's own 8 KiB buffer) and goes pending only when nothing
// has, so progress follows the wire and large reads keep a fast wire fast. The state of a
// request is shared with the stack's worker, which may still complete an operation the
// client gave up on: it is freed when the stack closes the request handle.
struct RequestState {
  win::UniqueKernelHandle connectedEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  win::UniqueKernelHandle doneEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  const HANDLE connected = connectedEvent.get();
  const HANDLE done = doneEvent.get();
  DWORD_PTR result = 0;
  DWORD error = ERROR_SUCCESS;
  // Written by the stack, possibly after the client stopped waiting.
  std::vector<uint8_t> buffer;
  INTERNET_BUFFERSA read{};
  DWORD available = 0;
};

void CALLBACK RequestStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD) {
  if (!context) return;
  auto* state = reinterpret_cast<RequestState*>(context);
  switch (status) {
    // The connection is there (new or kept) once the request goes out.
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
    case INTERNET_STATUS_SENDING_REQUEST:
      SetEvent(state->connected);
      break;
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      auto* r = static_cast<INTERNET_ASYNC_RESULT*>(info);
      state->result = r->dwResult;
      state->error = r->dwError;
      SetEvent(state->done);
      break;
    }
    case INTERNET_STATUS_HANDLE_CLOSING:
      delete state;
      break;
    default:
      break;
  }
}

// What a wait ends with when the client's cancel signal was raised.
constexpr DWORD kCancelled = ERROR_INTERNET_OPERATION_CANCELLED;

// The outcome of an operation pending until the stack completes it: the system error,
// ERROR_INTERNET_TIMEOUT when it did not complete within waitMs, kCancelled when cancel was
// raised first.
DWORD WaitPending(RequestState* state, DWORD waitMs, HANDLE cancel) {
  HANDLE waits[] = {state->done, cancel};
  DWORD w = WaitForMultipleObjects(2, waits, FALSE, waitMs);
  if (w == WAIT_TIMEOUT) return ERROR_INTERNET_TIMEOUT;
  if (w == WAIT_OBJECT_0 + 1) return kCancelled;
  return state->result ? ERROR_SUCCESS : state->error;
}

// Wine's stack ignores the connect time-out (a connection never accepted waits for the
// system's own, minutes): the wait for the connection is bounded here. A send given up on
// (timed out or cancelled) is left to end on its own, its handles closed under it.
DWORD SendWithin(HINTERNET request, RequestState* state, int connectMs, int readMs,
                 HANDLE cancel) {
  if (HttpSendRequestW(request, nullptr, 0, nullptr, 0)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) return error;
  HANDLE first[] = {state->done, cancel, state->connected};
  DWORD w = WaitForMultipleObjects(3, first, FALSE,
                                   connectMs > 0 ? static_cast<DWORD>(connectMs) : INFINITE);
  if (w == WAIT_TIMEOUT) return ERROR_INTERNET_TIMEOUT;
  if (w == WAIT_OBJECT_0 + 1) return kCancelled;
  if (w == WAIT_OBJECT_0) return state->result ? ERROR_SUCCESS : state->error;
  // The stack's receive time-out bounds the wait for the answer; ours backs it up.
  return WaitPending(state, readMs > 0 ? static_cast<DWORD>(readMs) + 1000 : INFINITE, cancel);
}

// Whether a 200 answer began with a status line. The stack takes an answer without one for
// "HTTP/1.0 200 OK" with no header at all (what it shows is that line alone), so a 200 with
// no header field counts as having none: a real server names at least its length, date or
// server.
bool HasStatusLine(HINTERNET request) {
  std::wstring raw;
  if (!QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF, &raw)) return false;
  if (raw.compare(0, 5, L"HTTP/") != 0) return false;
  const size_t end = raw.find(L"\r\n");
  return end != std::wstring::npos && end + 2 < raw.size() && raw[end + 2] != L'\r';
}

// The errors of a TLS connection whose certificate the system does not vouch for.
bool IsCertificateError(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return true;
    default:
      return false;
  }
}

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The path of a request target, without its query.
std::wstring TargetPath(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  return path.empty() ? std::wstring(L"/") : std::wstring(path.begin(), path.end());
}

bool PathMatches(const std::wstring& requestPath, const std::wstring& cookiePath) {
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == L'/' ||
         requestPath[cookiePath.size()] == L'/';
}

bool DomainMatches(const std::wstring& host, const std::wstring& domain) {
  if (host == domain) return true;
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == L'.';
}

}  // namespace

// The client's own cookies: kept here rather than in the platform's jar, which is shared
// by the whole process and written to disk.
void THttpClient::KeepCookies(void* request, const std::string& target, const std::wstring& host) {
  const std::wstring requestPath = TargetPath(target);
  const std::wstring lowHost = Lowered(host);
  std::wstring line;
  for (DWORD index = 0; QueryText(request, HTTP_QUERY_SET_COOKIE, &line, index); ++index) {
    size_t semi = line.find(L';');
    std::wstring pair = line.substr(0, semi);
    size_t eq = pair.find(L'=');
    if (eq == std::wstring::npos || text::Trimmed(pair.substr(0, eq)).empty()) continue;
    Cookie c{text::Trimmed(pair.substr(0, eq)), text::Trimmed(pair.substr(eq + 1)), lowHost, L"", true};
    bool expired = false;
    while (semi != std::wstring::npos) {
      size_t next = line.find(L';', semi + 1);
      std::wstring attribute = line.substr(semi + 1, next == std::wstring::npos
                                                          ? std::wstring::npos
                                                          : next - semi - 1);
      semi = next;
      size_t aeq = attribute.find(L'=');
      std::wstring name = Lowered(text::Trimmed(attribute.substr(0, aeq)));
      std::wstring value = aeq == std::wstring::npos ? L"" : text::Trimmed(attribute.substr(aeq + 1));
      if (name == L"path" && !value.empty() && value[0] == L'/') {
        c.path = value;
      } else if (name == L"domain" && !value.empty()) {
        std::wstring domain = Lowered(value[0] == L'.' ? value.substr(1) : value);
        if (!DomainMatches(lowHost, domain)) {
          expired = true;  // a cookie for somebody else's domain is not taken
          break;
        }
        c.domain = domain;
        c.hostOnly = false;
      } else if (name == L"max-age") {
        expired = expired || value.empty() || value[0] == L'-' || value == L"0";
      } else if (name == L"expires") {
        SYSTEMTIME when;
        FILETIME whenFt, nowFt;
        if (InternetTimeToSystemTimeW(value.c_str(), &when, 0) &&
            SystemTimeToFileTime(&when, &whenFt)) {
          GetSystemTimeAsFileTime(&nowFt);
          expired = expired || CompareFileTime(&whenFt, &nowFt) <= 0;
        }
      }
    }
    if (c.path.empty()) {
      size_t slash = requestPath.find_last_of(L'/');
      c.path = slash == 0 || slash == std::wstring::npos ? L"/" : requestPath.substr(0, slash);
    }
    FCookies.erase(std::remove_if(FCookies.begin(), FCookies.end(),
                                  [&](const Cookie& k) {
                                    return k.name == c.name && k.domain == c.domain &&
                                           k.path == c.path;
                                  }),
                   FCookies.end());
    if (!expired) FCookies.push_back(std::move(c));
  }
}

std::wstring THttpClient::CookieHeader(const std::string& target, const std::wstring& host) const {
  const std::wstring requestPath = TargetPath(target);
  const std::wstring lowHost = Lowered(host);
  std::vector<const Cookie*> sent;
  for (const Cookie& c : FCookies) {
    if (!(c.hostOnly ? lowHost == c.domain : DomainMatches(lowHost, c.domain))) continue;
    if (PathMatches(requestPath, c.path)) sent.push_back(&c);
  }
  // Longer paths first, otherwise in the order they were set.
  std::stable_sort(sent.begin(), sent.end(), [](const Cookie* x, const Cookie* y) {
    return x->path.size() > y->path.size();
  });
  std::wstring value;
  for (const Cookie* c : sent) {
    if (!value.empty()) value += L"; ";
    value += c->name + L"=" + c->value;
  }
  return value;
}

// Where the exchange reports progress: straight to the events, or to the calling thread
// when the exchange runs on a helper. Cancelled() ends the exchange at its next step.
struct THttpClient::Notify {
  virtual ~Notify() = default;
  virtual void Event(int kind, int64_t count) = 0;  // 0 begin, 1 work, 2 end
  virtual bool Cancelled() const { return false; }
};

THttpClient::THttpClient(TComponent* owner)
    : TComponent(owner), FCancel(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!FCancel) RaiseLastOSError();
}

void THttpClient::Cancel() { SetEvent(FCancel.get()); }

bool THttpClient::Cancelled() const {
  return WaitForSingleObject(FCancel.get(), 0) == WAIT_OBJECT_0;
}

THttpClient::~THttpClient() = default;

void THttpClient::SessionTraits::Close(Handle h) noexcept { InternetCloseHandle(h); }

void THttpClient::Get(const std::wstring& url, TStream* destination, int64_t expectedLength) {
  if (FBusy) throw EHttpError(L"A request of this client is still running: " + url);
  if (!destination) throw EHttpError(L"No stream for the body of " + url);
  FBusy = true;
  FExpected = expectedLength < 0 ? -1 : expectedLength;
  FLengthChecked = false;
  struct Idle {
    bool& busy;
    ~Idle() { busy = false; }
  } idle{FBusy};
  if (TLoopServer::Current() && GetCurrentThreadId() == TThread::MainThreadID()) {
    return ExchangeServed(url, destination);
  }
  struct Direct : Notify {
    THttpClient* self;
    explicit Direct(THttpClient* s) : self(s) {}
    void Event(int kind, int64_t count) override { self->Raise(kind, count); }
  } direct(this);
  Exchange(url, destination, direct);
}

void THttpClient::Raise(int kind, int64_t count) {
  if (kind == 0 && OnWorkBegin) OnWorkBegin(this, wmRead, count);
  if (kind == 1 && OnWork) OnWork(this, wmRead, count);
  if (kind == 2 && OnWorkEnd) OnWorkEnd(this, wmRead, count);
}

void THttpClient::ExchangeServed(const std::wstring& url, TStream* destination) {
  struct Relay : Notify {
    std::mutex lock;
    std::deque<std::pair<int, int64_t>> events;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    win::UniqueKernelHandle wakeEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE wake = wakeEvent.get();
    void Event(int kind, int64_t count) override {
      {
        std::lock_guard<std::mutex> hold(lock);
        events.emplace_back(kind, count);
      }
      SetEvent(wake);
    }
    bool Cancelled() const override { return cancelled; }
  } relay;
  if (!relay.wake) RaiseLastOSError();

  std::exception_ptr failure;
  std::thread helper([&] {
    try {
      Exchange(url, destination, relay);
    } catch (...) {
      failure = std::current_exception();
    }
    relay.done = true;
    SetEvent(relay.wake);
  });
  // Events are raised here, on the calling thread, in their order; a handler's exception
  // cancels the exchange and wins over what the exchange raised since.
  std::exception_ptr handlerFailure;
  auto drain = [&] {
    for (;;) {
      std::pair<int, int64_t> e;
      {
        std::lock_guard<std::mutex> hold(relay.lock);
        if (relay.events.empty()) return;
        e = relay.events.front();
        relay.events.pop_front();
      }
      // After a handler raised, only the end is still announced, as on the direct path.
      if (handlerFailure && e.first != 2) continue;
      try {
        Raise(e.first, e.second);
      } catch (...) {
        if (!handlerFailure) handlerFailure = std::current_exception();
        relay.cancelled = true;
      }
    }
  };
  while (!relay.done) {
    // Asked anew each time: a message served may have freed or switched the loop server.
    TLoopServer* server = TLoopServer::Current();
    DWORD rc = MsgWaitForMultipleObjects(1, &relay.wake, FALSE, INFINITE,
                                         server ? server->WakeMask() : 0);
    drain();
    server = TLoopServer::Current();
    if (rc == WAIT_OBJECT_0 + 1 && !relay.done && server) server->Serve();
  }
  helper.join();
  drain();
  if (handlerFailure) std::rethrow_exception(handlerFailure);
  if (failure) std::rethrow_exception(failure);
}

void THttpClient::Exchange(const std::wstring& url, TStream* destination, Notify& notify) {
  FResponseCode = 0;
  FLengthChecked = false;
  http::Url target;
  std::wstring reason;
  if (!http::ParseUrl(url, &target, &reason)) throw EHttpError(reason + L": " + url);
  if (Cancelled()) RaiseSystem(L"", target, kCancelled);
  if (!FSession) {
    // No agent here (each request names its own), and never the system's proxy.
    FSession.reset(InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr,
                                 INTERNET_FLAG_ASYNC));
    if (!FSession) RaiseSystem(L"Cannot start a session for", target, GetLastError());
    InternetSetStatusCallbackW(FSession.get(), RequestStatus);
  }

  SetTimeout(FSession.get(), INTERNET_OPTION_CONNECT_TIMEOUT, FConnectTimeout);
  for (int redirects = 0;; ++redirects) {
    Handle connection(InternetConnectW(FSession.get(), target.host.c_str(), target.port, nullptr,
                                       nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection.get()) RaiseSystem(L"Cannot connect to", target, GetLastError());
    std::wstring object(target.target.begin(), target.target.end());
    // No cache either way, no redirects (ours to follow, so that the limit and the scheme
    // are checked here), no authentication dialogs, and no platform cookies (ours are
    // kept per client).
    // https: the stack checks the chain and the host name against the system's store, and
    // no flag here ever relaxes that check.
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                        INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                        INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_UI |
                        (target.secure ? INTERNET_FLAG_SECURE : 0);
    // The target is escaped already and goes out as it is.
    auto* state = new RequestState;
    if (!state->connected || !state->done) {
      delete state;
      RaiseSystem(L"Cannot open a request for", target, ERROR_NOT_ENOUGH_MEMORY);
    }
    // From here on the state belongs to the request handle (freed as it closes).
    Handle request(HttpOpenRequestW(connection.get(), L"GET", object.c_str(), L"HTTP/1.1",
                                    nullptr, nullptr, flags,
                                    reinterpret_cast<DWORD_PTR>(state)));
    if (!request.get()) {
      DWORD error = GetLastError();
      delete state;
      RaiseSystem(L"Cannot open a request for", target, error);
    }
    HINTERNET r = request.get();

    SetTimeout(r, INTERNET_OPTION_CONNECT_TIMEOUT, FConnectTimeout);
    SetTimeout(r, INTERNET_OPTION_SEND_TIMEOUT, FReadTimeout);
    SetTimeout(r, INTERNET_OPTION_RECEIVE_TIMEOUT, FReadTimeout);
    AddHeader(r, target, L"Accept", FAccept);
    AddHeader(r, target, L"User-Agent", FUserAgent);
    if (FAllowCookies) AddHeader(r, target, L"Cookie", CookieHeader(target.target, target.host));

    const ULONGLONG sent = GetTickCount64();
    if (DWORD failed = SendWithin(r, state, FConnectTimeout, FReadTimeout, FCancel.get())) {
      DWORD error = TimeoutShown(failed, sent, FReadTimeout);
      bool connected = WaitForSingleObject(state->connected, 0) == WAIT_OBJECT_0;
      const bool certificate = IsCertificateError(error);
      RaiseSystem(certificate ? L"No trusted connection to"
                  : error == ERROR_INTERNET_CANNOT_CONNECT || !connected ? L"Cannot connect to"
                                                                         : L"No answer from",
                  target, error);
    }
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!HttpQueryInfoW(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size,
                        nullptr)) {
      RaiseSystem(L"No status in the answer from", target, GetLastError());
    }
    FResponseCode = static_cast<int>(code);
    if (FAllowCookies) KeepCookies(r, target.target, target.host);
    std::wstring status = L"HTTP " + std::to_wstring(code);
    std::wstring text;
    if (QueryText(r, HTTP_QUERY_STATUS_TEXT, &text) && !text::Trimmed(text).empty()) {
      status += L" " + text::Trimmed(text);
    }

    std::wstring location;
    if (FHandleRedirects && IsRedirect(FResponseCode) &&
        QueryText(r, HTTP_QUERY_LOCATION, &location)) {
      if (redirects >= FRedirectMaximum) {
        throw EHttpProtocolError(FResponseCode, status + L": more than " +
                                                    std::to_wstring(FRedirectMaximum) +
                                                    L" redirects from " + url);
      }
      http::Url next;
      if (!http::ResolveLocation(target, text::Trimmed(location), &next, &reason)) {
        throw EHttpError(reason + L" (redirect from " + http::ToText(target) + L" to " +
                         location + L")");
      }
      target = std::move(next);
      continue;
    }
    // A GET without a range asks for the whole resource: only 200 brings it (a 204 has no
    // body, a 206 a part).
    if (FResponseCode != 200) {
      throw EHttpProtocolError(FResponseCode, status + L" (" + http::ToText(target) + L")");
    }
    if (!HasStatusLine(r)) {
      throw EHttpError(L"The answer from " + http::ToText(target) + L" has no status line");
    }
    std::wstring encoding;
    if (QueryText(r, HTTP_QUERY_CONTENT_ENCODING, &encoding) &&
        Lowered(text::Trimmed(encoding)) != L"identity") {
      throw EHttpError(L"The body of " + http::ToText(target) + L" comes encoded as \"" +
                       text::Trimmed(encoding) + L"\", which was not asked for");
    }

    const int64_t announced = AnnouncedLength(r, target);
    const int64_t expected = FExpected;
    if (expected >= 0 && announced >= 0 && announced != expected) {
      throw EHttpError(L"The body of " + http::ToText(target) + L" is announced as " +
                       std::to_wstring(announced) + L" bytes, " + std::to_wstring(expected) +
                       L" expected");
    }
    // Where reading stops: nothing past the announced or expected length is taken.
    const int64_t limit = announced >= 0 ? announced : expected;
    if (announced > 0) {
      // Held at its own size: a memory stream is grown once, never doubled past it.
      try {
        destination->Reserve(announced);
      } catch (const EStreamError&) {
        throw EHttpError(L"No memory for the body of " + http::ToText(target) + L" (" +
                         std::to_wstring(announced) + L" bytes)");
      }
    }
    notify.Event(0, announced > 0 ? announced : 0);
    int64_t received = 0;
    try {
      std::vector<uint8_t>& buffer = state->buffer;
      // The speed floor: every window must bring its share, or the body fails.
      ULONGLONG windowStart = GetTickCount64();
      int64_t windowBytes = 0;
      auto checkFloor = [&] {
        if (FFloorBytesPerSecond <= 0 || FFloorWindowMs <= 0) return;
        const ULONGLONG now = GetTickCount64();
        if (now - windowStart < static_cast<ULONGLONG>(FFloorWindowMs)) return;
        if ((received - windowBytes) * 1000 <
            int64_t{FFloorBytesPerSecond} * static_cast<int64_t>(now - windowStart)) {
          throw EHttpError(L"The body of " + http::ToText(target) + L" arrives slower than " +
                           std::to_wstring(FFloorBytesPerSecond) + L" bytes/s (" +
                           std::to_wstring(received) + L" bytes so far)");
        }
        windowStart = now;
        windowBytes = received;
      };
      // A pending read or query, waited for within the read time-out (from began) and
      // woken at the end of each floor window to check the floor.
      auto settle = [&](BOOL ok, ULONGLONG began) -> DWORD {
        if (ok) return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return error;
        for (;;) {
          const ULONGLONG now = GetTickCount64();
          DWORD wait = INFINITE;
          if (FReadTimeout > 0) {
            const ULONGLONG end = began + static_cast<ULONGLONG>(FReadTimeout);
            if (now >= end) return ERROR_INTERNET_TIMEOUT;
            wait = static_cast<DWORD>(end - now);
          }
          if (FFloorBytesPerSecond > 0 && FFloorWindowMs > 0) {
            const ULONGLONG end = windowStart + static_cast<ULONGLONG>(FFloorWindowMs);
            wait = std::min<DWORD>(wait, now >= end ? 0 : static_cast<DWORD>(end - now));
          }
          const DWORD outcome = WaitPending(state, wait, FCancel.get());
          if (outcome != ERROR_INTERNET_TIMEOUT) return outcome;
          checkFloor();
          if (FReadTimeout > 0 && GetTickCount64() - began >= static_cast<ULONGLONG>(FReadTimeout)) {
            return ERROR_INTERNET_TIMEOUT;
          }
        }
      };
      while (announced != 0) {  // a known empty body is not read at all
        const ULONGLONG began = GetTickCount64();
        if (limit >= 0 && received == limit) {
          // All that may come has come: the body must end here. Asking what is available
          // tells, without taking a byte.
          BOOL ok = InternetQueryDataAvailable(r, &state->available, 0, 0);
          bool pending = !ok && GetLastError() == ERROR_IO_PENDING;
          if (DWORD error = settle(ok, began)) {
            RaiseSystem(L"Cannot read the body of", target, TimeoutShown(error, began, FReadTimeout));
          }
          if (pending) continue;
          if (state->available == 0) break;
          throw EHttpError(L"The body of " + http::ToText(target) + L" is longer than " +
                           std::to_wstring(limit) + L" bytes");
        }
        DWORD want = kReadMax;
        if (limit >= 0) want = static_cast<DWORD>(std::min<int64_t>(want, limit - received));
        if (buffer.size() < want) buffer.resize(want);
        INTERNET_BUFFERSA& read = state->read;
        read = INTERNET_BUFFERSA{};
        read.dwStructSize = sizeof read;
        read.lpvBuffer = buffer.data();
        read.dwBufferLength = want;
        BOOL ok = InternetReadFileExA(r, &read, IRF_NO_WAIT, reinterpret_cast<DWORD_PTR>(state));
        if (!ok) {
          // Pending: nothing has arrived; its completion says something has (it takes
          // nothing itself), the next read takes it.
          if (DWORD error = settle(ok, began)) {
            RaiseSystem(L"Cannot read the body of", target, TimeoutShown(error, began, FReadTimeout));
          }
          checkFloor();
          continue;
        }
        const DWORD n = read.dwBufferLength;
        if (n == 0) {
          // Nothing taken at once: the end of the body, or nothing in the stack's buffer
          // yet. Asking what is available tells which (pending until something is).
          ok = InternetQueryDataAvailable(r, &state->available, 0, 0);
          bool pending = !ok && GetLastError() == ERROR_IO_PENDING;
          if (DWORD error = settle(ok, began)) {
            RaiseSystem(L"Cannot read the body of", target, TimeoutShown(error, began, FReadTimeout));
          }
          checkFloor();
          if (!pending && state->available == 0) break;
          continue;
        }
        if (received + n > kMaxBody) {
          throw EHttpError(L"The body of " + http::ToText(target) + L" is larger than 2 GiB");
        }
        destination->WriteBuffer(buffer.data(), static_cast<int32_t>(n));
        received += n;
        checkFloor();
        notify.Event(1, received);
        if (notify.Cancelled()) throw EHttpError(L"Request cancelled: " + http::ToText(target));
        if (Cancelled()) RaiseSystem(L"", target, kCancelled);
      }
      // The stack reports a connection closed early as a normal end of the body.
      if (limit >= 0 && received != limit) {
        throw EHttpError(L"The body of " + http::ToText(target) + L" was cut short: " +
                         std::to_wstring(received) + L" of " + std::to_wstring(limit) +
                         L" bytes");
      }
    } catch (...) {
      // The end is announced on failures too; the first exception is the one that counts.
      try {
        notify.Event(2, received);
      } catch (...) {
      }
      throw;
    }
    notify.Event(2, received);
    FLengthChecked = limit >= 0;
    return;
  }
}
