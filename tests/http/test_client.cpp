// THttpClient against nginx and the fault server on loopback (ports and request logs in
// the fixture folder that servers.sh fills).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "http/HttpClient.h"
#include "ui/AntiFreeze.h"

namespace {

const wchar_t kAccept[] = L"text/html, */*";
const wchar_t kAgent[] = L"Mozilla/3.0 (compatible; Indy Library)";

std::wstring FixtureDir() {
  return testsupport::FixtureDirFromEnv(L"HTTP_FIXTURE");
}

std::string FixtureFile(const std::wstring& name) {
  std::string bytes;
  testsupport::ReadFileBytes(FixtureDir() + name, &bytes);
  return bytes;
}

// atoi gives 0 for text that does not begin with a number, so 0 stands for a port that could not
// be read.
int Port(const wchar_t* name) { return std::atoi(FixtureFile(name).c_str()); }

std::wstring NginxUrl(const std::wstring& name) {
  return L"http://127.0.0.1:" + std::to_wstring(Port(L"nginx.port")) + L"/" + name;
}

// The process id keeps parallel test processes apart and the counter keeps calls within one
// process apart: process 1234 gets h1234x1, then h1234x2. The token names the request log, so a
// test reads back only its own requests.
std::wstring NewToken() {
  static int next = 0;
  return L"h" + std::to_wstring(GetCurrentProcessId()) + L"x" + std::to_wstring(++next);
}

// The path carries all that the fault server needs: the token for the log, the scenario and the
// body size, as in /h1234x1/ok/10.
std::wstring FaultUrl(const std::wstring& token, const std::wstring& scenario, size_t size) {
  return L"http://127.0.0.1:" + std::to_wstring(Port(L"fault.port")) + L"/" + token + L"/" +
         scenario + L"/" + std::to_wstring(size);
}

// The bytes the fault server is expected to send, so both sides must keep the same formula. i * 7
// alone would repeat every 256 bytes; i / 251 shifts the pattern, so a block that is lost, doubled
// or moved shows. Byte 251 is (1757 + 1) & 0xFF = 222, where the plain pattern would have 221.
std::string FaultBody(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  return bytes;
}

// Every request the fault server saw for a token, each as its header lines.
std::vector<std::vector<std::string>> Requests(const std::wstring& token) {
  std::string raw = FixtureFile(L"requests\\" + token + L".req");
  std::vector<std::vector<std::string>> requests;
  size_t pos = 0;
  while (pos < raw.size()) {
    // A blank line ends a request's headers. Text after the last blank line is an incomplete
    // request and is left out, so it does not count.
    size_t end = raw.find("\r\n\r\n", pos);
    if (end == std::string::npos) break;
    std::vector<std::string> lines;
    std::istringstream in(raw.substr(pos, end - pos));
    for (std::string line; std::getline(in, line);) {
      // getline splits at '\n' only, so the '\r' of each line end is still there.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    requests.push_back(lines);
    // Steps over the four characters of the separator. The next request begins right there,
    // because these GET requests carry no body.
    pos = end + 4;
  }
  return requests;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The header lines of a request whose name is name (any case).
std::vector<std::string> Headers(const std::vector<std::string>& request, const std::string& name) {
  std::vector<std::string> found;
  for (size_t i = 1; i < request.size(); ++i) {
    if (Lower(request[i].substr(0, request[i].find(':'))) == Lower(name)) found.push_back(request[i]);
  }
  return found;
}

std::string Text(const TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()),
                     static_cast<size_t>(const_cast<TMemoryStream&>(s).Size()));
}

// A client set up as the updater's file fetch sets it up.
std::unique_ptr<THttpClient> UpdaterClient() {
  auto client = std::make_unique<THttpClient>(nullptr);
  client->SetAccept(kAccept);
  client->SetUserAgent(kAgent);
  client->SetAllowCookies(true);
  // With redirects off the maximum of 10 has no part yet; the redirect test switches them on and
  // sets its own maximum.
  client->SetHandleRedirects(false);
  client->SetRedirectMaximum(10);
  client->SetConnectTimeout(5000);
  client->SetReadTimeout(5000);
  return client;
}

// Records the progress events of a client in the order they come. The handlers hold a pointer to
// this object, so it must stay where it is for as long as the client may raise events.
struct Progress {
  std::vector<int64_t> begins, works, ends;
  void Attach(THttpClient* c) {
    c->OnWorkBegin = [this](TObject*, TWorkMode m, int64_t n) {
      EXPECT_EQ(m, wmRead);
      begins.push_back(n);
    };
    c->OnWork = [this](TObject*, TWorkMode m, int64_t n) {
      EXPECT_EQ(m, wmRead);
      works.push_back(n);
    };
    c->OnWorkEnd = [this](TObject*, TWorkMode m, int64_t n) { ends.push_back(n); };
  }
};

TEST(HttpClient, SendsOneAcceptTheUserAgentAndNoProxyHeaders) {
  auto client = UpdaterClient();
  std::wstring token = NewToken();
  TMemoryStream body;
  // A '\' of a listing's name goes out as %5C, never turned into a '/'.
  client->Get(FaultUrl(token, L"ok", 10) + L"\\x?q=a b#part", &body);
  EXPECT_EQ(Text(body), FaultBody(10));

  // The log is read after Get has returned, when the request has been answered.
  auto requests = Requests(token);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  // The blank goes out as %20 and "#part" does not go out at all, since a fragment is for the
  // client alone.
  EXPECT_EQ(r[0], "GET /" + testsupport::Narrow(token) + "/ok/10%5Cx?q=a%20b HTTP/1.1");
  EXPECT_EQ(Headers(r, "Accept"), std::vector<std::string>{"Accept: text/html, */*"});
  EXPECT_EQ(Headers(r, "User-Agent"),
            std::vector<std::string>{"User-Agent: Mozilla/3.0 (compatible; Indy Library)"});
  // Nothing beyond what a plain direct GET needs: no proxy, cache or encoding headers.
  for (size_t i = 1; i < r.size(); ++i) {
    std::string name = Lower(r[i].substr(0, r[i].find(':')));
    EXPECT_TRUE(name == "host" || name == "accept" || name == "user-agent" ||
                name == "connection")
        << r[i];
  }
}

// The URL and the expected bytes are functions, so that ports and fixture files are read when the
// case runs. announced is 0 where the answer states no length, as in the chunked case and the one
// that ends with the connection.
struct BodyCase {
  const char* name;
  std::wstring (*url)(const std::wstring& token);
  std::string (*expected)();
  int64_t announced;  // what OnWorkBegin must get
  std::string prefix;  // already in the destination, position at its end
};

std::string NginxFile(const std::wstring& name) { return FixtureFile(L"www\\" + name); }

TEST(HttpClient, BodiesArriveByteExactWithProgress) {
  const BodyCase cases[] = {
      {"small file", [](const std::wstring&) { return NginxUrl(L"small.bin"); },
       [] { return NginxFile(L"small.bin"); }, 1500, ""},
      {"multi-MiB file", [](const std::wstring&) { return NginxUrl(L"big.bin"); },
       [] { return NginxFile(L"big.bin"); }, 3 * 1024 * 1024 + 77, ""},
      {"after bytes already there", [](const std::wstring&) { return NginxUrl(L"small.bin"); },
       [] { return NginxFile(L"small.bin"); }, 1500, "head"},
      {"escaped name", [](const std::wstring&) { return NginxUrl(L"\u4e2d \u6587.bin"); },
       [] { return NginxFile(L"\u4e2d \u6587.bin"); }, 700, ""},
      {"chunked", [](const std::wstring& t) { return FaultUrl(t, L"chunked", 5000); },
       [] { return FaultBody(5000); }, 0, ""},
      {"no length, ends with the connection",
       [](const std::wstring& t) { return FaultUrl(t, L"nolength", 200000); },
       [] { return FaultBody(200000); }, 0, ""},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.expected();
    // An empty text here means that the fixture is not there. Stopping keeps that from looking
    // like a fault of the client.
    ASSERT_FALSE(expected.empty());
    auto client = UpdaterClient();
    Progress progress;
    progress.Attach(client.get());
    TMemoryStream body;
    // The prefix is written through the stream, which leaves the position behind it. Get must go
    // on from there: "head" and 1500 bytes make 1504 in all.
    body.WriteBuffer(c.prefix.data(), static_cast<int32_t>(c.prefix.size()));
    client->Get(c.url(NewToken()), &body);

    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_TRUE(Text(body) == c.prefix + expected) << "size " << body.Size();
    EXPECT_EQ(body.Position(), static_cast<int64_t>(c.prefix.size() + expected.size()));
    if (c.announced > 0) {
      // Grown once to the announced length, not doubled past it.
      EXPECT_EQ(body.Capacity(), static_cast<int64_t>(c.prefix.size() + expected.size()));
    }
    EXPECT_EQ(progress.begins, std::vector<int64_t>{c.announced});
    ASSERT_FALSE(progress.works.empty());
    // OnWork reports the running total of body bytes, not the size of each read, so the numbers
    // must rise strictly. They count the body alone, without the prefix.
    for (size_t i = 1; i < progress.works.size(); ++i) {
      EXPECT_GT(progress.works[i], progress.works[i - 1]);
    }
    EXPECT_EQ(progress.works.back(), static_cast<int64_t>(expected.size()));
    // One event per read, not per byte.
    EXPECT_LE(progress.works.size(), expected.size() / 1000 + 1);
    EXPECT_EQ(progress.ends, std::vector<int64_t>{static_cast<int64_t>(expected.size())});
    // Only an announced length vouches for the end: a chunked body cut short looks whole.
    EXPECT_EQ(client->LengthChecked(), c.announced > 0);
  }
}

TEST(HttpClient, WhileTheServerPausesProgressAndTheStreamReachWhatWasSent) {
  // The server sends the first part, then holds the rest until the handler has seen that
  // part counted and written (or 4 s pass): a read that asks for more than has arrived
  // keeps the part back for the whole pause.
  const size_t kSize = 4 * 1024 * 1024;
  // The last pause lies at no round multiple of a buffer size, so a client that hands on only full
  // buffers would not report it.
  const size_t pauses[] = {1000, 2 * 1024 * 1024, 3 * 1024 * 1024 + 4321};
  for (size_t pause : pauses) {
    SCOPED_TRACE(pause);
    auto client = UpdaterClient();
    std::wstring token = NewToken();
    TMemoryStream body;
    bool seen = false;
    int64_t writtenThen = -1;
    client->OnWork = [&](TObject*, TWorkMode, int64_t n) {
      // Exact equality is the point of the test: a read has to end just where the server paused. A
      // total that jumps past the pause leaves seen false.
      if (n == static_cast<int64_t>(pause) && !seen) {
        seen = true;
        // Taken inside the handler, this shows that the bytes are already in the stream when
        // OnWork reports them.
        writtenThen = body.Size();
        // This file is what lets the server go on with the rest.
        testsupport::WriteFileBytes(FixtureDir() + L"requests\\" + token + L".go", "go");
      }
    };
    client->Get(FaultUrl(token, L"pause" + std::to_wstring(pause), kSize), &body);
    EXPECT_TRUE(seen) << "no OnWork at the pause";
    EXPECT_EQ(writtenThen, static_cast<int64_t>(pause));
    EXPECT_TRUE(Text(body) == FaultBody(kSize)) << "size " << body.Size();
  }
}

// With an expected length the body is exactly that long, and reading stops there; a speed
// floor ends a body that comes too slowly long before the read time-out.
TEST(HttpClient, AnExpectedLengthAndTheSpeedFloorBoundTheBody) {
  // expected is -1 where the caller states no length. A floor is a rate over a window: 10000
  // bytes/s over 200 ms come to 2000 bytes, 100 bytes/s over 300 ms to only 30. So the same "slow"
  // body fails under the first floor and passes under the second.
  const struct {
    const char* what;
    const wchar_t* scenario;
    size_t size;
    int64_t expected;
    int floor, windowMs;  // bytes/s over the window; 0: none
    const wchar_t* says;  // null: the body arrives whole
  } cases[] = {
      {"announced as expected", L"ok", 5000, 5000, 0, 0, nullptr},
      {"chunked, as long as expected", L"chunked", 5000, 5000, 0, 0, nullptr},
      {"announced longer than expected", L"ok", 5000, 4000, 0, 0,
       L"announced as 5000 bytes, 4000 expected"},
      {"announced shorter than expected", L"ok", 5000, 6000, 0, 0,
       L"announced as 5000 bytes, 6000 expected"},
      {"no length, longer than expected", L"nolength", 200000, 100000, 0, 0,
       L"longer than 100000 bytes"},
      {"no length, shorter than expected", L"nolength", 20000, 100000, 0, 0,
       L"20000 of 100000 bytes"},
      {"a pause under the floor", L"slow", 5000, -1, 10000, 200, L"slower than 10000 bytes/s"},
      {"a stall under the floor", L"stall", 100000, -1, 100, 300, L"slower than 100 bytes/s"},
      {"a pause within the floor", L"slow", 5000, -1, 100, 300, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = UpdaterClient();
    client->SetSpeedFloor(c.floor, c.windowMs);
    Progress progress;
    progress.Attach(client.get());
    TMemoryStream body;
    std::wstring message;
    const DWORD begin = GetTickCount();
    try {
      client->Get(FaultUrl(NewToken(), c.scenario, c.size), &body, c.expected);
    } catch (const EHttpError& e) {
      message = e.Message();
    }
    // The client still has its read time-out of 5000 ms, so an end before 3000 ms shows that the
    // length check or the floor stopped the body, not the time-out.
    EXPECT_LT(GetTickCount() - begin, 3000u) << "before the 5 s read time-out";
    if (!c.says) {
      EXPECT_EQ(message, L"") << testsupport::Narrow(message);
      EXPECT_TRUE(Text(body) == FaultBody(c.size));
      // A chunked body counts as checked here because the caller gave its length. Without one, the
      // same kind of body leaves LengthChecked false in the test of whole bodies.
      EXPECT_TRUE(client->LengthChecked()) << "announced or expected";
      continue;
    }
    EXPECT_NE(message.find(c.says), std::wstring::npos) << testsupport::Narrow(message);
    // The bound holds for failures too: the answer of 200000 bytes without a length may leave at
    // most the expected 100000 in the stream and in the progress events.
    if (c.expected >= 0) {
      EXPECT_LE(body.Size(), c.expected) << "nothing read past the expected length";
      for (int64_t n : progress.works) EXPECT_LE(n, c.expected);
    }
  }
}

struct FailureCase {
  const char* name;
  std::wstring (*url)(const std::wstring& token);
  int code;          // EHttpProtocolError with this code; 0: any other EHttpError
  const wchar_t* says;  // in the message
  size_t requests;   // seen by the fault server (SIZE_MAX: not asked)
  DWORD minMs, maxMs;
};

std::wstring Fault(const std::wstring& t, const wchar_t* scenario, size_t size) {
  return FaultUrl(t, scenario, size);
}

TEST(HttpClient, FailuresRaiseAndWriteNothing) {
  // Read and connect time-outs 1000 ms: a stall fails after about that, long before the
  // server's 6 s (or the platform's default connect time-out).
  const FailureCase cases[] = {
      {"404", [](const std::wstring& t) { return Fault(t, L"missing", 10); }, 404,
       L"404 Not Found", 1, 0, 3000},
      {"302 not followed", [](const std::wstring& t) { return Fault(t, L"redir", 10); }, 302,
       L"302 Found", 1, 0, 3000},
      {"body cut short", [](const std::wstring& t) { return Fault(t, L"short", 100000); }, 0,
       L"50000 of 100000 bytes", 1, 0, 3000},
      {"stall in the body", [](const std::wstring& t) { return Fault(t, L"stall", 100000); }, 0,
       L"timed out", 1, 900, 3500},
      {"stall before the answer", [](const std::wstring& t) { return Fault(t, L"stallhead", 10); },
       0, L"timed out", 1, 900, 3500},
      {"more than 2 GiB", [](const std::wstring& t) { return Fault(t, L"huge", 10); }, 0,
       L"larger than 2 GiB", 1, 0, 3000},
      {"a content encoding never asked for",
       [](const std::wstring& t) { return Fault(t, L"gzip", 5000); }, 0,
       L"encoded as \"gzip\"", 1, 0, 3000},
      {"204 No Content", [](const std::wstring& t) { return Fault(t, L"nocontent", 10); }, 204,
       L"204 No Content", 1, 0, 3000},
      {"206 to a request without a range",
       [](const std::wstring& t) { return Fault(t, L"partial", 5000); }, 206,
       L"206 Partial Content", 1, 0, 3000},
      {"no status line", [](const std::wstring& t) { return Fault(t, L"nostatus", 5000); }, 0,
       L"no status line", 1, 0, 3000},
      {"https to a plain http server",
       [](const std::wstring& t) {
         return L"https://127.0.0.1:" + std::to_wstring(Port(L"fault.port")) + L"/" + t +
                L"/ok/10";
       },
       0, L"https://127.0.0.1:", SIZE_MAX, 0, 3000},
      {"connection never accepted",
       [](const std::wstring& t) {
         return L"http://127.0.0.1:" + std::to_wstring(Port(L"stuck.port")) + L"/" + t;
       },
       0, L"timed out", SIZE_MAX, 900, 3500},
      {"connection refused",
       [](const std::wstring&) {
         // The port has just been found free, so nothing listens there and the connection is
         // refused.
         return L"http://127.0.0.1:" + std::to_wstring(testsupport::FreeLoopbackPort()) + L"/x";
       },
       0, L"connect", SIZE_MAX, 0, 3000},
      {"ftp", [](const std::wstring& t) { return L"ftp://127.0.0.1/" + t; }, 0, L"ftp", SIZE_MAX,
       0, 500},
      {"no host", [](const std::wstring& t) { return L"http:///" + t; }, 0, L"host", SIZE_MAX, 0,
       500},
      {"bad port", [](const std::wstring& t) { return L"http://127.0.0.1:99999/" + t; }, 0,
       L"port", SIZE_MAX, 0, 500},
      {"not a URL", [](const std::wstring& t) { return L"127.0.0.1/" + t; }, 0, L"URL", SIZE_MAX,
       0, 500},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row, so that no state of a failed request reaches the next one.
    auto client = UpdaterClient();
    client->SetReadTimeout(1000);
    client->SetConnectTimeout(1000);
    std::wstring token = NewToken();
    TMemoryStream body;
    DWORD begin = GetTickCount();
    // -1 stands for no exception at all, apart from 0, which an EHttpError without a status code
    // sets. A request that succeeds by mistake therefore fails the comparison with c.code in every
    // row.
    int code = -1;
    std::wstring message;
    // The handler for EHttpProtocolError stands before the one for EHttpError. The other way
    // round, the general handler would take the status errors as well and record 0 for them.
    try {
      client->Get(c.url(token), &body);
    } catch (const EHttpProtocolError& e) {
      code = e.ErrorCode();
      message = e.Message();
    } catch (const EHttpError& e) {
      code = 0;
      message = e.Message();
    }
    DWORD elapsed = GetTickCount() - begin;
    EXPECT_EQ(code, c.code) << testsupport::Narrow(message);
    EXPECT_NE(message.find(c.says), std::wstring::npos) << testsupport::Narrow(message);
    // For a status error the number must agree in three places: the exception, its message and the
    // client's ResponseCode.
    if (c.code) {
      EXPECT_NE(message.find(std::to_wstring(c.code)), std::wstring::npos);
      EXPECT_EQ(client->ResponseCode(), c.code);
    }
    // The lower bound of 900 ms leaves some room below the 1000 ms time-out for the coarse tick
    // count. It proves that the client did wait and did not fail at once for another reason.
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LE(elapsed, c.maxMs);
    // An empty stream is asked for after status errors only. In the row of the short body 50000
    // bytes had arrived before the connection ended, so that row makes no claim about the stream.
    if (c.code) {
      EXPECT_EQ(body.Size(), 0);
    }
    // Where a count is given it is 1, which also shows that the client did not quietly send a
    // failed request again.
    if (c.requests != SIZE_MAX) {
      EXPECT_EQ(Requests(token).size(), c.requests);
    }
  }
}

// Cancel, called from another thread, ends the request in whatever step it waits, long
// before any time-out, and every request after it.
TEST(HttpClient, CancelEndsTheRequestInEveryWaitingStep) {
  const struct {
    const char* step;
    std::function<std::wstring(const std::wstring&)> url;
  } cases[] = {
      {"connecting",
       [](const std::wstring& t) {
         return L"http://127.0.0.1:" + std::to_wstring(Port(L"stuck.port")) + L"/" + t;
       }},
      {"waiting for the answer", [](const std::wstring& t) { return Fault(t, L"stallhead", 10); }},
      {"in the body", [](const std::wstring& t) { return Fault(t, L"stall", 100000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto client = UpdaterClient();
    // With both time-outs at 60 s, an end within the limits below can only come from Cancel.
    client->SetConnectTimeout(60000);
    client->SetReadTimeout(60000);
    TMemoryStream body;
    std::thread canceller([&] {
      // The wait gives Get time to reach the step under test, so that Cancel meets a request that
      // is already blocked.
      Sleep(400);
      client->Cancel();
    });
    DWORD begin = GetTickCount();
    // Stays as it is if Get returns normally, so the check of the prefix below fails with a
    // telling message.
    std::wstring message = L"<no exception>";
    try {
      client->Get(c.url(NewToken()), &body);
    } catch (const EHttpCancelled& e) {
      message = L"cancelled: " + e.Message();
    } catch (const EHttpError& e) {
      message = e.Message();
    }
    DWORD elapsed = GetTickCount() - begin;
    // Joined before the client is used again, so Cancel has surely returned by then. A std::thread
    // destroyed without a join would end the whole program.
    canceller.join();
    // rfind with position 0 looks at the start only, so this asks whether the message begins with
    // the prefix.
    EXPECT_EQ(message.rfind(L"cancelled: ", 0), 0u) << testsupport::Narrow(message);
    // Cancel comes after 400 ms. The lower bound allows for the coarse tick count, and the upper
    // one gives the request about a second to end.
    EXPECT_GE(elapsed, 350u);
    EXPECT_LE(elapsed, 1400u);
    EXPECT_TRUE(client->Cancelled());
    // Cancelling is final for a client: even a request that would succeed at once is refused, and
    // quickly.
    begin = GetTickCount();
    EXPECT_THROW(client->Get(Fault(NewToken(), L"ok", 10), &body), EHttpCancelled);
    EXPECT_LE(GetTickCount() - begin, 200u) << "a cancelled client starts no request";
  }
}

// Three redirects and the final answer make four requests. With a maximum of 2 the client sends
// the first request and follows twice, which makes three; the third 302 is then raised as an
// error.
TEST(HttpClient, RedirectsFollowedUpToTheMaximum) {
  struct Case {
    const char* name;
    int maximum;
    int code;  // 200: the body arrived; otherwise the EHttpProtocolError
    size_t requests;
  } cases[] = {{"three hops within ten", 10, 200, 4}, {"three hops over two", 2, 302, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = UpdaterClient();
    client->SetHandleRedirects(true);
    client->SetRedirectMaximum(c.maximum);
    std::wstring token = NewToken();
    TMemoryStream body;
    int code = 200;
    try {
      client->Get(FaultUrl(token, L"redir3", 3000), &body);
    } catch (const EHttpProtocolError& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(client->ResponseCode(), c.code);
    EXPECT_EQ(Requests(token).size(), c.requests);
    // The whole text is compared, so nothing that came with a redirect may be left in the stream
    // before the real body, or after the failure.
    EXPECT_EQ(Text(body), c.code == 200 ? FaultBody(3000) : "");
  }
}

TEST(HttpClient, CookiesAreSentBackWithinTheSessionWhenAllowed) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "not allowed");
    auto client = UpdaterClient();
    client->SetAllowCookies(allow);
    std::wstring token = NewToken();
    std::string cookie = "Cookie: lumetra=" + testsupport::Narrow(token);
    // Both requests go through one client: the first answer sets the cookie, the second request
    // should carry it. The cookie's value is the token, so it cannot be mistaken for one from
    // another run.
    for (int i = 0; i < 2; ++i) {
      TMemoryStream body;
      client->Get(FaultUrl(token, i == 0 ? L"setcookie" : L"ok", 10), &body);
      EXPECT_EQ(Text(body), FaultBody(10));
    }
    // It uses the same token on purpose, so that its request lands in the same log as the third
    // entry.
    auto other = UpdaterClient();  // another session knows nothing of it
    TMemoryStream body;
    other->Get(FaultUrl(token, L"ok", 10), &body);

    auto requests = Requests(token);
    ASSERT_EQ(requests.size(), 3u);  // nothing answered from a cache
    EXPECT_TRUE(Headers(requests[0], "Cookie").empty());
    EXPECT_EQ(Headers(requests[1], "Cookie"),
              allow ? std::vector<std::string>{cookie} : std::vector<std::string>{});
    EXPECT_TRUE(Headers(requests[2], "Cookie").empty());
  }
}

TEST(HttpClient, CookiesFollowTheirPathDomainAndEnd) {
  auto client = UpdaterClient();
  std::wstring token = NewToken();
  // The order is the test: jar1 sets the cookies, the first "ok" shows what is sent back, jar2
  // ends some of them and the last "ok" shows what is left. All four need the same client and
  // token.
  for (const wchar_t* scenario : {L"jar1", L"ok", L"jar2", L"ok"}) {
    TMemoryStream body;
    client->Get(FaultUrl(token, scenario, 10), &body);
  }
  auto requests = Requests(token);
  ASSERT_EQ(requests.size(), 4u);
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Headers(requests[0], "Cookie"), Lines{});
  // The path-bound one first (the longer path), the other domain's never.
  EXPECT_EQ(Headers(requests[1], "Cookie"), Lines{"Cookie: a=1; b=2; e=5"});
  // The request for jar2 lacks a, which is bound to the path of "ok". The answer to it ends b and
  // e, so only a remains for the last request.
  EXPECT_EQ(Headers(requests[2], "Cookie"), Lines{"Cookie: b=2; e=5"});
  EXPECT_EQ(Headers(requests[3], "Cookie"), Lines{"Cookie: a=1"});
}

// What the probe window was given, and whether a request was running then.
struct Seen {
  // The test sets this around Get. Windows calls the window procedure on the thread that made the
  // window, here the test's own, so plain flags without a lock will do.
  bool inGet = false;
  bool posted = false, postedInGet = false;
  bool timerInGet = false;
} gSeen;

LRESULT CALLBACK ProbeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP) {
    gSeen.posted = true;
    // Once true it stays true, so a message that arrives after Get does not wipe out one that was
    // served during it.
    gSeen.postedInGet = gSeen.postedInGet || gSeen.inGet;
    return 0;
  }
  if (m == WM_TIMER) {
    gSeen.timerInGet = gSeen.timerInGet || gSeen.inGet;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST(AntiFreeze, ServesTheUiThreadWhileARequestRuns) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"HttpProbe";
  RegisterClassW(&wc);
  struct Case {
    const char* name;
    int onlyWhenIdle;  // -1: no anti-freeze
    bool postedInGet, timerInGet;
  } cases[] = {{"no anti-freeze", -1, false, false},
               {"serving everything", 0, true, true},
               {"idle work only", 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags are global, because a window procedure gets no pointer to the test. They are
    // cleared for each case, or an earlier case would answer for a later one.
    gSeen = Seen();
    std::unique_ptr<TAntiFreeze> freeze;
    // Nothing connects this object to the client: it only has to exist while Get runs. In the
    // first case there is none, and neither the message nor the timer is served.
    if (c.onlyWhenIdle >= 0) {
      freeze = std::make_unique<TAntiFreeze>(nullptr);
      freeze->SetOnlyWhenIdle(c.onlyWhenIdle == 1);
    }
    // A message-only window is never shown, but it receives posted messages and timers like any
    // other.
    HWND w = CreateWindowW(L"HttpProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
    ASSERT_TRUE(w);
    auto client = UpdaterClient();
    std::vector<DWORD> threads;
    client->OnWork = [&](TObject*, TWorkMode, int64_t) { threads.push_back(GetCurrentThreadId()); };
    // Posted before Get, so it already waits in the queue when the request begins. The timer fires
    // every 20 ms and so falls due during the slow answer.
    PostMessageW(w, WM_APP, 0, 0);
    SetTimer(w, 1, 20, nullptr);
    TMemoryStream body;
    gSeen.inGet = true;
    client->Get(FaultUrl(NewToken(), L"slow", 50000), &body);
    gSeen.inGet = false;
    KillTimer(w, 1);
    // Delivers what was held back during the request; the check of posted below relies on it.
    // inGet is already false, so these messages do not count as served during Get.
    testsupport::PumpMessages(50);
    DestroyWindow(w);

    EXPECT_TRUE(Text(body) == FaultBody(50000));
    EXPECT_EQ(gSeen.postedInGet, c.postedInGet);
    EXPECT_EQ(gSeen.timerInGet, c.timerInGet);
    EXPECT_TRUE(gSeen.posted);  // held back at most, never lost
    ASSERT_FALSE(threads.empty());
    // OnWork must run on the thread that called Get in all three cases, since handlers may touch
    // the user interface.
    for (DWORD t : threads) EXPECT_EQ(t, GetCurrentThreadId());
  }
}

TEST(AntiFreeze, AHandlerThatRaisesEndsTheRequestOnEitherPath) {
  // Runs once without and once with a TAntiFreeze, because the handler's exception takes a
  // different way back to the caller of Get in each.
  for (bool served : {false, true}) {
    SCOPED_TRACE(served ? "served" : "direct");
    std::unique_ptr<TAntiFreeze> freeze;
    if (served) {
      freeze = std::make_unique<TAntiFreeze>(nullptr);
      freeze->SetOnlyWhenIdle(false);
    }
    auto client = UpdaterClient();
    std::vector<int64_t> works, ends;
    std::wstring again;
    client->OnWork = [&](TObject*, TWorkMode, int64_t n) {
      works.push_back(n);
      // The client is still busy: a second request is refused, not nested.
      try {
        // The inner Get needs a stream of its own, and its refusal is caught here. Otherwise that
        // EHttpError would leave the handler in place of the runtime_error.
        TMemoryStream other;
        client->Get(FaultUrl(NewToken(), L"ok", 10), &other);
      } catch (const EHttpError& e) {
        again = e.Message();
      }
      // This type is no EHttpError, so the check of EXPECT_THROW below shows that the handler's
      // own exception reaches the caller and is not turned into an HTTP error.
      throw std::runtime_error("stop");
    };
    client->OnWorkEnd = [&](TObject*, TWorkMode, int64_t n) { ends.push_back(n); };
    TMemoryStream body;
    EXPECT_THROW(client->Get(FaultUrl(NewToken(), L"slow", 50000), &body), std::runtime_error);
    // The first read is what came before the server's pause; the end is still announced
    // (on the served path after what the helper read before it saw the stop).
    EXPECT_EQ(works, std::vector<int64_t>{1000});
    ASSERT_EQ(ends.size(), 1u);
    if (served) {
      EXPECT_GE(ends[0], 1000);
    } else {
      EXPECT_EQ(ends[0], 1000);
    }
    EXPECT_NE(again.find(L"still running"), std::wstring::npos);
    // The client serves the next request as usual.
    TMemoryStream next;
    // The old handler would raise again, so it is taken off before the client is used once more.
    client->OnWork = nullptr;
    client->Get(FaultUrl(NewToken(), L"ok", 10), &next);
    EXPECT_EQ(Text(next), FaultBody(10));
  }
}

}  // namespace

// ---- HTTPS against nginx over TLS (tls.sh): the CA is trusted in this prefix only --------

namespace {

std::wstring TlsDir() { return testsupport::FixtureDirFromEnv(L"TLS_FIXTURE"); }

// The server's name selects its port file: "good" reads good.port. The result is 0 when the file
// holds no number, which the tests check first to tell missing servers from a failed connection.
int TlsPort(const wchar_t* name) {
  std::string bytes;
  testsupport::ReadFileBytes(TlsDir() + name + L".port", &bytes);
  return std::atoi(bytes.c_str());
}

std::wstring TlsUrl(const wchar_t* server, const std::wstring& name) {
  // Wine's certificate check matches host names, not addresses: the certificates name
  // localhost (and nginx listens on 127.0.0.1 only).
  return L"https://localhost:" + std::to_wstring(TlsPort(server)) + L"/" + name;
}

}  // namespace

TEST(HttpsClient, AGoodCertificateBringsTheBodyByteExact) {
  ASSERT_GT(TlsPort(L"good"), 0) << "TLS_FIXTURE servers not up";
  // A new name for each run keeps parallel test processes from writing the same file into the
  // served folder.
  const std::wstring name = NewToken() + L".bin";
  const std::string bytes = FaultBody(3 * 1024 * 1024 + 5);
  ASSERT_TRUE(testsupport::WriteFileBytes(TlsDir() + L"www\\" + name, bytes));
  auto client = UpdaterClient();
  TMemoryStream body;
  client->Get(TlsUrl(L"good", name), &body);
  EXPECT_EQ(client->ResponseCode(), 200);
  EXPECT_TRUE(Text(body) == bytes) << "size " << body.Size();
  EXPECT_TRUE(client->LengthChecked());
}

// A wrong host name, an expired certificate and an unknown CA each fail with the system's
// own error and its text; nothing of a body is handed over.
TEST(HttpsClient, TheChainAndTheHostNameAreCheckedAndNothingTurnsThatOff) {
  ASSERT_GT(TlsPort(L"good"), 0) << "TLS_FIXTURE servers not up";
  const std::wstring name = NewToken() + L".bin";
  // The file is really there, so a failure below comes from the certificate and not from a missing
  // page. If the client went on in spite of it, the content would show up in the body.
  ASSERT_TRUE(testsupport::WriteFileBytes(TlsDir() + L"www\\" + name, "secret"));
  const struct {
    const wchar_t* server;
    const wchar_t* says;
  } cases[] = {
      {L"wronghost", L"(12038)"},  // ERROR_INTERNET_SEC_CERT_CN_INVALID
      {L"expired", L"(12037)"},    // ERROR_INTERNET_SEC_CERT_DATE_INVALID
      // ERROR_INTERNET_INVALID_CA on Windows; Wine 8 says that the revocation could not be
      // checked (ERROR_INTERNET_SEC_CERT_REV_FAILED) for a chain it cannot end in a root.
      {L"unknownca", L"(120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::Narrow(c.server));
    auto client = UpdaterClient();
    TMemoryStream body;
    // Stays empty if Get raises nothing, and then both searches below fail.
    std::wstring message;
    try {
      client->Get(TlsUrl(c.server, name), &body);
    } catch (const EHttpError& e) {
      message = e.Message();
    }
    EXPECT_NE(message.find(L"No trusted connection to " + TlsUrl(c.server, name)),
              std::wstring::npos) << testsupport::Narrow(message);
    // For unknownca this matches only the beginning of the code; the next check narrows it to
    // 12045 or 12057.
    EXPECT_NE(message.find(c.says), std::wstring::npos) << testsupport::Narrow(message);
    if (std::wstring(c.server) == L"unknownca") {
      EXPECT_TRUE(message.find(L"(12045)") != std::wstring::npos ||
                  message.find(L"(12057)") != std::wstring::npos) << testsupport::Narrow(message);
    }
    EXPECT_EQ(body.Size(), 0);
  }
}
