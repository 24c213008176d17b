// FetchFile and the HTTP exchange it shares with the size probe: against nginx for real
// files, against the fault server for what nginx will not do.
#include <gtest/gtest.h>

#include <vector>

#include "Harness.h"
#include "TestSupport.h"

using dltest::FaultUrl;
using dltest::NewToken;
using dltest::Object;

namespace {

// Drives the object's Fetch through whole exchanges and checks the result flag, the error text and
// what is left on disk. NginxUrl supplies plain files, while FaultUrl names a scenario and a size
// under a token, and FaultRequests later returns the bytes sent for that token. The fixture gives
// a test its own folder. Where a test writes a former file first, that file is the witness:
// success must replace it whole, and failure must leave it alone. Table tests make a new Object
// per row, so an error text or a size cannot carry over.
const char kPlainTail[] =
    "Accept: */*\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.1)\r\n"
    "Connection: Keep-Alive\r\n"
    "\r\n";

// Names of the files in a folder.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  // The pattern is the folder text with a star appended, so the folder must end in a separator;
  // without one the search would match names beside the folder instead of those in it.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  // A failed search leaves no handle to close. A successful one has already filled in the first
  // entry, which is why the loop below uses the entry before it asks for the next.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    // The star also matches the "." and ".." entries, and this test drops them along with real
    // subfolders.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

class Fetch : public ::testing::Test {
 protected:
  std::wstring Local(const wchar_t* name) { return dir_ / name; }
  testsupport::TempDir dir_{L"brannix-fetch"};
};

TEST_F(Fetch, WholeFilesAroundTheChunkSizeReplaceAFormerFile) {
  for (const wchar_t* name : {L"f1.bin", L"f10.bin", L"f1023.bin", L"f1024.bin", L"f1025.bin"}) {
    SCOPED_TRACE(dltest::Utf8(name));
    Object o;
    std::wstring path = Local(name);
    // The 3000 bytes are more than the largest file fetched here, 1025, so a fetch that wrote over
    // the old content without shortening it would leave x bytes at the end and fail the
    // comparison.
    ASSERT_TRUE(testsupport::WriteFileBytes(path, std::string(3000, 'x')));
    ASSERT_TRUE(o.Fetch(dltest::NginxUrl(name), path)) << dltest::Utf8(o.Error());
    std::string got;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &got));
    std::string want = dltest::SourceFile(name);
    EXPECT_EQ(want, got);
    EXPECT_EQ(static_cast<int64_t>(want.size()), o->GetRemoteSize(o.get()));
    EXPECT_EQ(L"", o.Error());
    EXPECT_EQ(std::vector<std::wstring>{name}, FilesIn(dir_.Path()));  // no file beside it
    // The rows share one folder, so the file must go before the next row, or FilesIn would find
    // two names there.
    DeleteFileW(path.c_str());
  }
}

TEST_F(Fetch, EmptyFileIsRefusedAndTheFormerFileKept) {
  Object o;
  std::wstring path = Local(L"empty.bin");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, "former"));
  EXPECT_FALSE(o.Fetch(dltest::NginxUrl(L"f0.bin"), path));
  EXPECT_EQ(L"文件大小为0.", o.Error());
  std::string got;
  ASSERT_TRUE(testsupport::ReadFileBytes(path, &got));
  EXPECT_EQ("former", got);
}

TEST_F(Fetch, RequestGoesOutByteForByte) {
  Object o;
  std::wstring token = NewToken();
  std::wstring url = FaultUrl(token, L"ok", 10);
  ASSERT_TRUE(o.Fetch(url, Local(L"r.bin")));
  std::string path = "/" + dltest::Utf8(token) + "/ok/10";
  // The whole text is compared, so an added, missing or reordered field fails. A plain fetch sends
  // no Range line, and Host carries the address without a port.
  EXPECT_EQ("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kPlainTail,
            dltest::FaultRequests(token));
}

TEST_F(Fetch, UrlTextReachesTheWireAsLowBytes) {
  Object o;
  std::wstring token = NewToken();
  // No scheme, and characters outside 7-bit ASCII: U+00E9 gives E9, U+4E2D gives 2D.
  std::wstring url = FaultUrl(token, L"ok", 10).substr(7) + L"\u00e9\u4e2d";
  ASSERT_TRUE(o.Fetch(url, Local(L"u.bin"))) << dltest::Utf8(o.Error());
  std::string sent = dltest::FaultRequests(token);
  // The two odd characters follow the size as the bytes E9 and 2D, and 2D is the hyphen seen here.
  // The line is searched for at position 0, so nothing may precede it.
  std::string line = "GET /" + dltest::Utf8(token) + "/ok/10\xE9- HTTP/1.1\r\n";
  EXPECT_EQ(0u, sent.find(line)) << sent;
}

struct StatusCase {
  const wchar_t* scenario;
  bool accepted;
  const wchar_t* error;
};

TEST_F(Fetch, StatusLinesAndLengthFields) {
  // A status of 200 or 206 is accepted whatever the HTTP version. The refusals differ in their
  // text: a readable code is named in it, while an answer without one is called invalid.
  const StatusCase cases[] = {
      {L"ok", true, L""},
      {L"http10", true, L""},
      {L"partial", true, L""},
      {L"lowerlen", true, L""},
      {L"chunked", true, L""},  // chunks of 1, 4, 13, 40 ... bytes, an extension, a trailer
      {L"missing", false, L"HTTP错误: 404."},
      {L"error500", false, L"HTTP错误: 500."},
      {L"nostatus", false, L"HTTP应答无效."},
      {L"nolength", false, L"缺少Content-Length."},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(dltest::Utf8(c.scenario));
    Object o;
    std::wstring path = Local(L"s.bin");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "former"));
    EXPECT_EQ(c.accepted, o.Fetch(FaultUrl(NewToken(), c.scenario, 1234), path));
    std::string got;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &got));
    // An accepted answer must give the same 1234 bytes however it was sent, whole, partial or
    // chunked. The comparison sits inside EXPECT_TRUE, so a mismatch does not print the binary
    // body.
    EXPECT_TRUE((c.accepted ? dltest::FaultBody(0, 1234) : std::string("former")) == got);
    EXPECT_EQ(std::wstring(c.error), o.Error());
    if (c.accepted) {
      EXPECT_EQ(1234, o->GetRemoteSize(o.get()));
    }
  }
}

struct FailureCase {
  const wchar_t* scenario;
  const wchar_t* error;
};

// Every failure keeps the former file as it was and leaves nothing else in its folder.
TEST_F(Fetch, BrokenAnswersFailWithTheirMessages) {
  const FailureCase cases[] = {
      {L"noend", L"HTTP应答头过长."},       // 1024 header bytes without their end
      {L"closehdr", L"Socket连接已断开."},
      {L"short", L"接收数据时出错."},       // body cut short: receive returns 0
      {L"stall", L"接收数据时出错."},       // longer than the receive time-out
      {L"huge", L"文件大小超出范围."},        // 2 GiB
      {L"negative", L"文件大小超出范围."},
      {L"longlen", L"Content-Length无效."},  // 24 characters of digits
      {L"xlength", L"缺少Content-Length."},  // "X-Content-Length" is no Content-Length
      {L"chunkcut", L"接收数据时出错."},      // ends before the last chunk
      {L"chunkbad", L"chunked数据无效."},
      {L"gzip", L"不支持的Content-Encoding: gzip."},
      {L"tegzip", L"不支持的Transfer-Encoding: gzip, chunked."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(dltest::Utf8(c.scenario));
    Object o;
    std::wstring path = Local(L"b.bin");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "former"));
    EXPECT_FALSE(o.Fetch(FaultUrl(NewToken(), c.scenario, 5000), path));
    EXPECT_EQ(std::wstring(c.error), o.Error());
    std::string got;
    // A failed read is recorded but does not end the test, so the folder is still checked for this
    // row and the later rows still run.
    EXPECT_TRUE(testsupport::ReadFileBytes(path, &got));
    EXPECT_EQ("former", got);
    EXPECT_EQ(std::vector<std::wstring>{L"b.bin"}, FilesIn(dir_.Path()));
  }
}

struct UrlCase {
  std::wstring url;
  std::wstring error;
};

TEST_F(Fetch, UrlsThatCannotBeFetched) {
  // Nothing is expected to listen on this port, so connecting is refused at once with 10061,
  // WSAECONNREFUSED.
  int closedPort = testsupport::FreeLoopbackPort();
  std::wstring longHost(80, L'a');
  std::wstring longPath(1023, L'p');
  const UrlCase cases[] = {
      {L"http://10.1.2.300/a", L"无效IP: '10.1.2.300'."},
      {L"http://127.0.0.1:" + std::to_wstring(closedPort) + L"/a",
       L"Failed to connect the object!,error no: 10061."},
      {L"http://127.0.0.1", L"ServerIP或下载Url为空."},  // no path: nothing to fetch
      {L"http://" + longHost + L"/a", L"下载Url过长."},
      {L"http://127.0.0.1/" + longPath, L"下载Url过长."},   // path of 1024
      {L"http://127.0.0.1/" + std::wstring(1000, L'p'), L"下载Url过长."},  // request > 1023
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(dltest::Utf8(c.url.substr(0, 60)));
    Object o;
    EXPECT_FALSE(o.Fetch(c.url, Local(L"x.bin")));
    EXPECT_EQ(c.error, o.Error());
    // No former file was written here, so a file at this path could only come from the failed
    // fetch.
    EXPECT_FALSE(testsupport::FileExists(Local(L"x.bin")));
  }
}

// A fetch whose status line is refused clears "size known" only: the remote size of the
// last accepted answer stays.
TEST_F(Fetch, RefusedStatusKeepsTheEarlierRemoteSize) {
  Object o;
  ASSERT_TRUE(o.Fetch(dltest::NginxUrl(L"f1025.bin"), Local(L"k.bin")));
  // Both fetches use one object on purpose. The second URL names 10 bytes, so a size of 1025
  // afterwards must come from the first.
  EXPECT_FALSE(o.Fetch(FaultUrl(NewToken(), L"missing", 10), Local(L"k.bin")));
  EXPECT_EQ(1025, o->GetRemoteSize(o.get()));
  EXPECT_TRUE(testsupport::FileExists(Local(L"k.bin")));
}

TEST_F(Fetch, FileThatCannotBeCreated) {
  Object o;
  // The parent folder is not made anywhere, so creating the file fails although the URL itself can
  // be fetched. The message must name the full path.
  std::wstring path = Local(L"no-such-folder\\f.bin");
  EXPECT_FALSE(o.Fetch(dltest::NginxUrl(L"f10.bin"), path));
  EXPECT_EQ(L"创建文件失败: " + path + L".", o.Error());
}

}  // namespace
