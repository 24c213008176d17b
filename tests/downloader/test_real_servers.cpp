// The download component against the servers and caches users have, one row each: nginx,
// Apache httpd, lighttpd, and varnish in front of nginx with a cold and a warm cache
// (tests/downloader/real_servers.sh starts them; every one serves the same site, see
// tests/support/web_site.sh). Per server: a 10-part download, stop and continue, a file
// replaced on the server between the two, refusals with their status, and FetchFile of a
// compressed and of a chunked answer.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstring>
#include <future>
#include <ostream>
#include <string>

#include "Harness.h"
#include "TestSupport.h"

using dltest::Object;

namespace {

struct Server {
  const char* name;        // the row
  const wchar_t* port;     // its port file in the fixture
  bool cache;              // a cache: a replaced file is purged from it
  bool warm;               // every object is in the cache before the download asks for it
  const wchar_t* stopDir;  // where a download is slow enough to be stopped half-way
  size_t stopSize;         // of the file that is stopped and continued
  int64_t stopAt;          // bytes in when the download is stopped
  bool decodesGzip;        // hands a client that did not ask for gzip the decoded body
  bool chunks;             // answers /chunked/ without a length
};

// slow/ gives each connection 256 KiB at once, then 256 KiB a second (lighttpd after a
// pause of up to two): a 4-part download of parts of 448 KiB stops at the end of the first
// burst, and its continue (new connections, new bursts) takes the rest at once. The
// cold cache fills its one fetch from nginx's vslow/ (1 MiB at once, then 1 MiB a second);
// the warm cache answers at full speed, so its file is large.
constexpr size_t kSlowFile = 4 * 448 * 1024;
const Server kServers[] = {
    {"nginx", L"nginx.port", false, false, L"slow/", kSlowFile, 980 << 10, false, true},
    {"apache", L"apache.port", false, false, L"slow/", kSlowFile, 980 << 10, false, true},
    {"lighttpd", L"lighttpd.port", false, false, L"slow/", kSlowFile, 980 << 10, false, true},
    {"varnish_cold", L"varnish.port", true, false, L"vslow/", kSlowFile, 980 << 10, true, true},
    {"varnish_warm", L"varnish.port", true, true, L"", 32 << 20, 1 << 20, true, false},
};

// Rows show by their name in failure messages.
void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }

int Port(const wchar_t* file) {
  std::string text;
  testsupport::ReadFileBytes(dltest::FixtureDir() + file, &text);
  return std::atoi(text.c_str());
}

// One request with its own connection ("Connection: close"), read to its end; the status
// code, and the header block in *head.
int RawRequest(int port, const std::string& method, const std::string& path,
               std::string* head = nullptr) {
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<u_short>(port));
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[65536];
    for (int got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;) {
      if (answer.size() < 4096) answer.append(buffer, static_cast<size_t>(got));
    }
  }
  closesocket(s);
  if (head) *head = answer.substr(0, answer.find("\r\n\r\n"));
  return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : -1;
}

// Bytes that no other file of the run has.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Puts bytes at the site's relative name the way a publisher does: a new file beside it
// renamed over the old one, its time `year` (a file that old gets a strong ETag from
// every server, and two years give two tags whatever the size).
bool Publish(const std::wstring& name, const std::string& bytes, WORD year) {
  std::wstring path = dltest::FixtureDir() + L"www\\" + name;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  std::wstring temp = path + L".new";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  SYSTEMTIME when = {year, 6, 0, 1, 12, 0, 0, 0};
  FILETIME time;
  ok = ok && SystemTimeToFileTime(&when, &time) && SetFileTime(file, nullptr, &time, &time);
  CloseHandle(file);
  return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

class RealServer : public ::testing::TestWithParam<Server> {
 protected:
  const Server& S() const { return GetParam(); }
  std::string Path(const std::wstring& name) const { return "/" + dltest::Utf8(name); }
  std::wstring Url(const std::wstring& name) const {
    return L"http://127.0.0.1:" + std::to_wstring(Port(S().port)) + L"/" + name;
  }
  // A name of this row and run, so that no cache has seen it and no other row shares it.
  std::wstring Unique(const std::wstring& what) const {
    return testsupport::Widen(S().name) + L"-" + what + L"-" + std::to_wstring(GetCurrentProcessId());
  }
  void Prime(const std::wstring& name) const {
    if (S().warm) {
      ASSERT_EQ(200, RawRequest(Port(S().port), "GET", Path(name)));
    }
  }
  std::string Read(const std::wstring& path) const {
    std::string bytes;
    testsupport::ReadFileBytes(path, &bytes);
    return bytes;
  }
  // Starts a 4-part download of name and stops it once stopAt bytes are in; the bytes in.
  int64_t StartAndStop(Object& o, const std::wstring& name, const std::wstring& local) {
    const int64_t size = static_cast<int64_t>(S().stopSize);
    EXPECT_TRUE(o.Start(Url(name), dltest::kDigest, 4, local)) << dltest::Utf8(o.Error());
    EXPECT_TRUE(dltest::WaitFor(o, S().stopAt)) << o.Downloaded();
    o->StopDownload(o.get());
    // Stopped, or failed with no message where some parts were complete (a cache filling
    // one fetch serves the first parts before the later ones).
    int state = o.WaitEnd();
    EXPECT_TRUE(state == kBrannixStopped || state == kBrannixFailed) << state;
    EXPECT_EQ(L"", o.Error());
    EXPECT_LT(o.Downloaded(), size) << "the download was over before the stop";
    return o.Downloaded();
  }
  testsupport::TempDir dir_{L"brannix-real"};
};

TEST_P(RealServer, TenPartDownloadIsByteExact) {
  std::wstring name = L"ten.bin?" + Unique(L"ten");
  Prime(name);
  std::wstring local = dir_ / L"ten.bin";
  Object o;
  ASSERT_TRUE(o.Start(Url(name), dltest::kDigest, 10, local)) << dltest::Utf8(o.Error());
  ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
  EXPECT_TRUE(Read(local) == dltest::SourceFile(L"ten.bin"));
  EXPECT_FALSE(testsupport::FileExists(local + L".map"));
}

TEST_P(RealServer, StopAndContinueIsByteExact) {
  std::wstring name = S().stopDir + Unique(L"stop") + L".bin";
  std::string bytes = Pattern(S().stopSize, 1);
  ASSERT_TRUE(Publish(name, bytes, 2020));
  Prime(name);
  std::wstring local = dir_ / L"stop.bin";
  Object o;
  int64_t stoppedAt = StartAndStop(o, name, local);
  ASSERT_TRUE(o->ContinueDownload(o.get()));
  EXPECT_GE(o.Downloaded(), stoppedAt);  // goes on from the record, not from 0
  ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
  EXPECT_TRUE(Read(local) == bytes);
}

// The file is replaced on the server while the download stands stopped: the continue
// finds another validator (or size) and downloads the new file from 0, never half of each.
TEST_P(RealServer, FileReplacedBetweenStopAndContinueIsDownloadedAfresh) {
  const struct {
    const wchar_t* what;
    size_t size;
  } changes[] = {{L"same", S().stopSize}, {L"other", S().stopSize / 2 + 1}};
  uint32_t seed = 10;
  for (const auto& change : changes) {
    SCOPED_TRACE(dltest::Utf8(change.what));
    std::wstring name = S().stopDir + Unique(std::wstring(L"change-") + change.what) + L".bin";
    ASSERT_TRUE(Publish(name, Pattern(S().stopSize, ++seed), 2020));
    Prime(name);
    std::wstring local = dir_ / (std::wstring(change.what) + L".bin");
    Object o;
    StartAndStop(o, name, local);
    std::string replaced = Pattern(change.size, ++seed);
    ASSERT_TRUE(Publish(name, replaced, 2021));
    if (S().cache) {
      ASSERT_EQ(200, RawRequest(Port(S().port), "PURGE", Path(name)));
    }
    ASSERT_TRUE(o->ContinueDownload(o.get()));
    ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
    EXPECT_TRUE(Read(local) == replaced) << "size " << Read(local).size();
    EXPECT_EQ(static_cast<int64_t>(change.size), o->GetRemoteSize(o.get()));
    EXPECT_FALSE(testsupport::FileExists(local + L".map"));
  }
}

TEST_P(RealServer, RefusalsCarryTheirStatus) {
  const struct {
    std::wstring name;
    const wchar_t* error;
  } cases[] = {{Unique(L"missing") + L".bin", L"HTTP错误: 404."}, {L"err500", L"HTTP错误: 500."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(dltest::Utf8(c.name));
    std::wstring local = dir_ / L"refused.bin";
    Object o;
    EXPECT_FALSE(o.Fetch(Url(c.name), local));
    EXPECT_EQ(std::wstring(c.error), o.Error());
    EXPECT_FALSE(o.Start(Url(c.name), dltest::kDigest, 10, local));
    EXPECT_EQ(std::wstring(c.error), o.Error());
    EXPECT_FALSE(testsupport::FileExists(local));
    EXPECT_FALSE(testsupport::FileExists(local + L".map"));
  }
}

// /gz/ answers with "Content-Encoding: gzip" though no request asks for it: those bytes
// are not the file. A cache that decodes for such a client hands over the file itself.
TEST_P(RealServer, FetchFileOfACompressedAnswer) {
  std::wstring name = L"gz/page.txt?" + Unique(L"gz");
  Prime(name);
  std::wstring local = dir_ / L"page.txt";
  ASSERT_TRUE(testsupport::WriteFileBytes(local, "former"));
  Object o;
  if (S().decodesGzip) {
    ASSERT_TRUE(o.Fetch(Url(name), local)) << dltest::Utf8(o.Error());
    EXPECT_TRUE(Read(local) == dltest::SourceFile(L"page.txt"));
  } else {
    EXPECT_FALSE(o.Fetch(Url(name), local));
    EXPECT_EQ(L"不支持的Content-Encoding: gzip.", o.Error());
    EXPECT_TRUE(Read(local) == "former") << Read(local).size() << " bytes";
  }
}

TEST_P(RealServer, FetchFileOfAChunkedAnswer) {
  std::wstring name = L"chunked/page.txt?" + Unique(L"chunked");
  Prime(name);
  // The same kind of answer, seen raw at the same time: the row does test chunks.
  auto head = std::async(std::launch::async, [&] {
    std::string h;
    if (S().chunks) {
      RawRequest(Port(S().port), "GET", Path(L"chunked/page.txt?" + Unique(L"raw")), &h);
    }
    return h;
  });
  std::wstring local = dir_ / L"chunked.txt";
  Object o;
  ASSERT_TRUE(o.Fetch(Url(name), local)) << dltest::Utf8(o.Error());
  std::string want = dltest::SourceFile(L"page.txt");
  EXPECT_TRUE(Read(local) == want);
  EXPECT_EQ(static_cast<int64_t>(want.size()), o->GetRemoteSize(o.get()));
  if (S().chunks) {
    EXPECT_NE(std::string::npos, head.get().find("Transfer-Encoding: chunked"));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<Server>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
