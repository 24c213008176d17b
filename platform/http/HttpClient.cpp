#include "HttpClient.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "HttpUrl.h"
#include "ui/Forms.h"

namespace {

// Bodies are held by streams with 32-bit counts in a 32-bit process.
constexpr int64_t kMaxBody = 0x7FFFFFFF;
constexpr DWORD kReadChunk = 64 * 1024;

class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

std::wstring SystemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    module = GetModuleHandleW(L"winhttp.dll");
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
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return L"The operation timed out";
    case WSAECONNREFUSED: return L"The server refused the connection";
    case WSAECONNRESET: return L"The server reset the connection";
    case ERROR_WINHTTP_CANNOT_CONNECT: return L"The connection to the server failed";
    case ERROR_WINHTTP_CONNECTION_ERROR: return L"The connection to the server was reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return L"The server name could not be resolved";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return L"The server response could not be parsed";
    case ERROR_WINHTTP_HEADER_NOT_FOUND: return L"The header was not found";
    default: return L"System error " + std::to_wstring(code);
  }
}

[[noreturn]] void RaiseSystem(const wchar_t* step, const http::Url& url, DWORD code) {
  throw EHttpError(std::wstring(step) + L" " + http::ToText(url) + L": " + SystemText(code) +
                   L" (" + std::to_wstring(code) + L")");
}

bool QueryText(HINTERNET request, DWORD info, std::wstring* value) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  text.resize(size / sizeof(wchar_t));
  *value = text;
  return true;
}

std::wstring Trimmed(const std::wstring& text) {
  size_t b = text.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return {};
  return text.substr(b, text.find_last_not_of(L" \t") + 1 - b);
}

// The announced body length: -1 when the answer names none (or is chunked), otherwise
// the value; a value that is not a plain decimal number is refused.
int64_t AnnouncedLength(HINTERNET request, const http::Url& url) {
  std::wstring coding;
  if (QueryText(request, WINHTTP_QUERY_TRANSFER_ENCODING, &coding)) {
    for (wchar_t& c : coding) c = static_cast<wchar_t>(std::towlower(c));
    if (coding.find(L"chunked") != std::wstring::npos) return -1;
  }
  std::wstring text;
  if (!QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH, &text)) return -1;
  text = Trimmed(text);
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
  WinHttpSetOption(h, option, &value, sizeof value);
}

void AddHeader(HINTERNET request, const http::Url& url, const wchar_t* name,
               const std::wstring& value) {
  if (value.empty()) return;
  if (value.find_first_of(L"\r\n") != std::wstring::npos) {
    throw EHttpError(std::wstring(L"Line break in the ") + name + L" header");
  }
  std::wstring line = std::wstring(name) + L": " + value;
  // ADD|REPLACE: the one header of that name goes out, whatever the stack adds itself.
  if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    RaiseSystem(L"Cannot prepare the request for", url, GetLastError());
  }
}

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

// Where the exchange reports progress: straight to the events, or to the calling thread
// when the exchange runs on a helper. Cancelled() ends the exchange at its next step.
struct THttpClient::Notify {
  virtual ~Notify() = default;
  virtual void Event(int kind, int64_t count) = 0;  // 0 begin, 1 work, 2 end
  virtual bool Cancelled() const { return false; }
};

THttpClient::THttpClient(TComponent* owner) : TComponent(owner) {}

THttpClient::~THttpClient() {
  if (FSession) WinHttpCloseHandle(FSession);
}

void THttpClient::Get(const std::wstring& url, TStream* destination) {
  if (FBusy) throw EHttpError(L"A request of this client is still running: " + url);
  if (!destination) throw EHttpError(L"No stream for the body of " + url);
  FBusy = true;
  struct Idle {
    bool& busy;
    ~Idle() { busy = false; }
  } idle{FBusy};
  TAntiFreeze* freeze = TAntiFreeze::Current();
  if (freeze && GetCurrentThreadId() == TThread::MainThreadID()) {
    return ExchangeServed(url, destination, freeze);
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

void THttpClient::ExchangeServed(const std::wstring& url, TStream* destination,
                                 TAntiFreeze* freeze) {
  struct Relay : Notify {
    std::mutex lock;
    std::deque<std::pair<int, int64_t>> events;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ~Relay() override { CloseHandle(wake); }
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
    // Asked anew each time: a message served may have freed or switched the anti-freeze.
    freeze = TAntiFreeze::Current();
    DWORD rc = MsgWaitForMultipleObjects(1, &relay.wake, FALSE, INFINITE,
                                         freeze ? freeze->WakeMask() : 0);
    drain();
    freeze = TAntiFreeze::Current();
    if (rc == WAIT_OBJECT_0 + 1 && !relay.done && freeze) freeze->Serve();
  }
  helper.join();
  drain();
  if (handlerFailure) std::rethrow_exception(handlerFailure);
  if (failure) std::rethrow_exception(failure);
}

void THttpClient::Exchange(const std::wstring& url, TStream* destination, Notify& notify) {
  FResponseCode = 0;
  http::Url target;
  std::wstring reason;
  if (!http::ParseUrl(url, &target, &reason)) throw EHttpError(reason + L": " + url);
  if (!FSession) {
    // No agent here (each request names its own), and never the system's proxy.
    FSession = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (!FSession) RaiseSystem(L"Cannot start a session for", target, GetLastError());
  }

  for (int redirects = 0;; ++redirects) {
    Handle connection(WinHttpConnect(FSession, target.host.c_str(), target.port, 0));
    if (!connection.get()) RaiseSystem(L"Cannot connect to", target, GetLastError());
    std::wstring object(target.target.begin(), target.target.end());
    // The target is escaped already: the stack must send it as it is.
    Handle request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), L"HTTP/1.1",
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_ESCAPE_DISABLE |
                                          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (!request.get()) RaiseSystem(L"Cannot open a request for", target, GetLastError());
    HINTERNET r = request.get();

    // Redirects are ours to follow (so that the limit and the scheme are checked here).
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | (FAllowCookies ? 0 : WINHTTP_DISABLE_COOKIES);
    WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    SetTimeout(r, WINHTTP_OPTION_RESOLVE_TIMEOUT, FConnectTimeout);
    SetTimeout(r, WINHTTP_OPTION_CONNECT_TIMEOUT, FConnectTimeout);
    SetTimeout(r, WINHTTP_OPTION_SEND_TIMEOUT, FReadTimeout);
    SetTimeout(r, WINHTTP_OPTION_RECEIVE_TIMEOUT, FReadTimeout);
    SetTimeout(r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, FReadTimeout);
    AddHeader(r, target, L"Accept", FAccept);
    AddHeader(r, target, L"User-Agent", FUserAgent);

    if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0)) {
      RaiseSystem(L"Cannot send the request for", target, GetLastError());
    }
    if (!WinHttpReceiveResponse(r, nullptr)) {
      RaiseSystem(L"No answer from", target, GetLastError());
    }
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      RaiseSystem(L"No status in the answer from", target, GetLastError());
    }
    FResponseCode = static_cast<int>(code);
    std::wstring status = L"HTTP " + std::to_wstring(code);
    std::wstring text;
    if (QueryText(r, WINHTTP_QUERY_STATUS_TEXT, &text) && !Trimmed(text).empty()) {
      status += L" " + Trimmed(text);
    }

    std::wstring location;
    if (FHandleRedirects && IsRedirect(FResponseCode) &&
        QueryText(r, WINHTTP_QUERY_LOCATION, &location)) {
      if (redirects >= FRedirectMaximum) {
        throw EHttpProtocolError(FResponseCode, status + L": more than " +
                                                    std::to_wstring(FRedirectMaximum) +
                                                    L" redirects from " + url);
      }
      http::Url next;
      if (!http::ResolveLocation(target, Trimmed(location), &next, &reason)) {
        throw EHttpError(reason + L" (redirect from " + http::ToText(target) + L" to " +
                         location + L")");
      }
      target = std::move(next);
      continue;
    }
    if (FResponseCode < 200 || FResponseCode > 299) {
      throw EHttpProtocolError(FResponseCode, status + L" (" + http::ToText(target) + L")");
    }

    int64_t announced = FResponseCode == 204 ? 0 : AnnouncedLength(r, target);
    if (announced > 0) {
      // Held at its own size: a memory stream is grown once, never doubled past it.
      if (auto* memory = dynamic_cast<TMemoryStream*>(destination)) {
        try {
          memory->SetCapacity(memory->Position() + announced);
        } catch (const EStreamError&) {
          throw EHttpError(L"No memory for the body of " + http::ToText(target) + L" (" +
                           std::to_wstring(announced) + L" bytes)");
        }
      }
    }
    notify.Event(0, announced > 0 ? announced : 0);
    int64_t received = 0;
    try {
      std::vector<uint8_t> buffer(kReadChunk);
      while (announced != 0) {  // a known empty body is not read at all
        // Waits for what has arrived and takes just that: progress follows the wire (a bare
        // read waits until its whole buffer is filled).
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(r, &available)) {
          RaiseSystem(L"Cannot read the body of", target, GetLastError());
        }
        DWORD n = 0;
        if (available > 0 &&
            !WinHttpReadData(r, buffer.data(), std::min(available, kReadChunk), &n)) {
          RaiseSystem(L"Cannot read the body of", target, GetLastError());
        }
        if (n == 0) break;
        if (received + n > kMaxBody) {
          throw EHttpError(L"The body of " + http::ToText(target) + L" is larger than 2 GiB");
        }
        destination->WriteBuffer(buffer.data(), static_cast<int32_t>(n));
        received += n;
        notify.Event(1, received);
        if (notify.Cancelled()) throw EHttpError(L"Request cancelled: " + http::ToText(target));
      }
      // The stack reports a connection closed early as a normal end of the body.
      if (announced >= 0 && received != announced) {
        throw EHttpError(L"The body of " + http::ToText(target) + L" was cut short: " +
                         std::to_wstring(received) + L" of " + std::to_wstring(announced) +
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
    return;
  }
}

namespace {
// Created and freed on the UI thread; the newest live one is in charge.
std::vector<TAntiFreeze*> gFreezes;
}  // namespace

TAntiFreeze::TAntiFreeze(TComponent* owner) : TComponent(owner) { gFreezes.push_back(this); }

TAntiFreeze::~TAntiFreeze() {
  gFreezes.erase(std::remove(gFreezes.begin(), gFreezes.end(), this), gFreezes.end());
}

TAntiFreeze* TAntiFreeze::Current() {
  for (auto it = gFreezes.rbegin(); it != gFreezes.rend(); ++it) {
    if ((*it)->Active()) return *it;
  }
  return nullptr;
}

unsigned TAntiFreeze::WakeMask() const {
  return FOnlyWhenIdle ? QS_PAINT | QS_TIMER | QS_SENDMESSAGE : QS_ALLINPUT;
}

void TAntiFreeze::Serve() {
  if (!FOnlyWhenIdle) {
    Application->ProcessMessages();
    return;
  }
  // Sent messages are served by PeekMessage itself, whatever its filter.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE) ||
         PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    DispatchMessageW(&msg);
  }
}
