// The segmented download: planning against a real server, the record file and its
// completion, the ranged request, stop and continue, resume in a new process, and records
// that cannot be trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Harness.h"
#include "TestSupport.h"

using dltest::DiskRecord;
using dltest::FaultUrl;
using dltest::kDigest;
using dltest::NewToken;
using dltest::Object;
using dltest::WaitFor;

namespace {

class Segmented : public ::testing::Test {
 protected:
  std::wstring Local(const std::wstring& name) { return dir_ / name; }
  std::string Read(const std::wstring& path) {
    std::string bytes;
    testsupport::ReadFileBytes(path, &bytes);
    return bytes;
  }
  testsupport::TempDir dir_{L"brannix-seg"};
};

// Expected ranges: equal parts rounded up, empty late parts send no request.
std::vector<std::string> ExpectedRanges(size_t size, int segments) {
  int count = std::min(segments, 10);
  size_t part = (size + count - 1) / count;
  std::vector<std::string> ranges;
  for (int k = 0; k < count; ++k) {
    if (part * k < size) ranges.push_back("bytes=" + std::to_string(part * k) + "-");
  }
  return ranges;
}

struct SizeCase {
  const wchar_t* file;
  int segments;
};

TEST_F(Segmented, DownloadsCompleteInPlaceOfAFormerFile) {
  const SizeCase cases[] = {
      {L"f0.bin", 1},    {L"f0.bin", 10},   {L"f1.bin", 4},    {L"f1.bin", 12},
      {L"f2.bin", 4},    {L"f10.bin", 4},   {L"f1023.bin", 4}, {L"f1024.bin", 10},
      {L"f1025.bin", 12}, {L"big.bin", 1},  {L"big.bin", 4},   {L"big.bin", 10},
      {L"big.bin", 12},
  };
  int n = 0;
  for (const SizeCase& c : cases) {
    std::wstring query = L"?case=" + std::to_wstring(++n) + L"p" + std::to_wstring(GetCurrentProcessId());
    SCOPED_TRACE(dltest::Utf8(c.file + std::wstring(L" x") + std::to_wstring(c.segments)));
    std::string want = dltest::SourceFile(c.file);
    std::wstring path = Local(c.file);
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "former file"));
    Object o;
    ASSERT_TRUE(o.Start(dltest::NginxUrl(c.file + query), kDigest, c.segments, path))
        << dltest::Utf8(o.Error());
    EXPECT_EQ(static_cast<int64_t>(want.size()), o->GetRemoteSize(o.get()));
    ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
    EXPECT_TRUE(Read(path) == want);
    EXPECT_EQ(static_cast<int64_t>(want.size()), o.Downloaded());
    EXPECT_FALSE(testsupport::FileExists(path + L".map"));
    std::vector<std::string> ranges = dltest::NginxRanges("/" + dltest::Utf8(c.file + query));
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ("-", ranges[0]);  // the size probe asks for the whole file
    ranges.erase(ranges.begin());
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::string> expected = ExpectedRanges(want.size(), c.segments);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ranges);
  }
}

TEST_F(Segmented, RequestsGoOutByteForByte) {
  Object o;
  std::wstring token = NewToken();
  std::wstring path = Local(L"req.bin");
  ASSERT_TRUE(o.Start(FaultUrl(token, L"ok", 4000), kDigest, 4, path));
  ASSERT_EQ(kBrannixCompleted, o.WaitEnd());
  EXPECT_TRUE(Read(path) == dltest::FaultBody(0, 4000));
  std::string sent = dltest::FaultRequests(token);
  std::string head = "GET /" + dltest::Utf8(token) + "/ok/4000 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string tail =
      "Accept: */*\r\n"
      "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.1)\r\n"
      "Connection: Keep-Alive\r\n"
      "\r\n";
  std::string probe = head + tail;
  ASSERT_EQ(0u, sent.find(probe));  // the probe comes first
  std::string rest = sent.substr(probe.size());
  for (int start : {0, 1000, 2000, 3000}) {
    std::string ranged = head + "Range:bytes=" + std::to_string(start) + "-\r\n" + tail;
    size_t at = rest.find(ranged);
    ASSERT_NE(std::string::npos, at) << start;
    rest.erase(at, ranged.size());
  }
  EXPECT_EQ("", rest);
}

struct FaultCase {
  const wchar_t* scenario;
  bool started;
  const wchar_t* error;
  const wchar_t* endError = L"";  // once the receivers are over
  bool keptRecord = false;        // bytes were received: the record file stays for a resume
};

// Answers that end the download before it starts or make its receivers fail.
TEST_F(Segmented, ServersThatDoNotServeRanges) {
  const FaultCase cases[] = {
      // Ranges answered with 200 OK: every receiver refuses it, and the start leaves no
      // record file behind.
      {L"range200", true, L"", L"服务器不支持分段下载."},
      {L"short", true, L"", L"接收数据时出错.", true},  // bodies cut short
      // 206 answers that are not the range asked for: only the first segment is taken.
      {L"partial", true, L"", L"HTTP应答无效."},           // no Content-Range
      {L"wrongrange", true, L"", L"HTTP应答无效.", true},  // always the range from 0
      {L"xrange", true, L"", L"HTTP应答无效."},   // "X-Content-Range" is no Content-Range
      // Another total size each time: the file counts as changed, and after the fresh
      // starts the download gives up.
      {L"badtotal", true, L"", L"服务器上的文件已更改."},
      {L"rangeclosehdr", true, L"", L"Socket连接已断开."},  // ranged answers end mid-header
      {L"rangegzip", true, L"", L"不支持的Content-Encoding: gzip."},
      {L"xlength", false, L"缺少Content-Length."},  // "X-Content-Length" is no Content-Length
      {L"missing", false, L"HTTP错误: 404."},
      {L"error500", false, L"HTTP错误: 500."},
      {L"nolength", false, L"缺少Content-Length."},
      {L"chunked", false, L"chunked应答, 文件大小未知."},
      {L"gzip", false, L"不支持的Content-Encoding: gzip."},
      {L"noend", false, L"HTTP应答头过长."},
      {L"huge", false, L"文件大小超出范围."},
      {L"negative", false, L"文件大小超出范围."},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(dltest::Utf8(c.scenario));
    Object o;
    std::wstring path = Local(L"fault.bin");
    EXPECT_EQ(c.started, o.Start(FaultUrl(NewToken(), c.scenario, 3000), kDigest, 3, path));
    // A receiver that fails at once may have left its text before the start's is read.
    const std::wstring afterStart = o.Error();
    EXPECT_TRUE(afterStart == c.error || (c.started && afterStart == c.endError))
        << "[" << dltest::Utf8(afterStart) << "]";
    if (c.started) {
      EXPECT_EQ(kBrannixFailed, o.WaitEnd());
      EXPECT_EQ(std::wstring(c.endError), o.Error());
      EXPECT_FALSE(testsupport::FileExists(path));
      DiskRecord record;
      EXPECT_EQ(c.keptRecord, dltest::ReadDiskRecord(path + L".map", &record));
      if (c.keptRecord) {
        EXPECT_EQ(3, record.count);
      }
      DeleteFileW((path + L".map").c_str());
    } else {
      EXPECT_EQ(kBrannixIdle, o.State());
      EXPECT_FALSE(testsupport::FileExists(path + L".map"));
    }
  }
}

TEST_F(Segmented, StallLongerThanTheReceiveTimeoutFails) {
  Object o;
  std::wstring path = Local(L"stall.bin");
  ASSERT_TRUE(o.Start(FaultUrl(NewToken(), L"stall", 3000), kDigest, 1, path));
  EXPECT_EQ(kBrannixFailed, o.WaitEnd(15000));
  EXPECT_EQ(1000, o.Downloaded());
  DiskRecord record;
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  EXPECT_EQ(1000, record.received[0]);
}

// Segments whose connection is refused get no receiver: the others finish, the download
// ends failed with connect's message (or, for a connection the closing listener had still
// taken and then reset, the send's), and a later continue fetches only what is missing.
TEST_F(Segmented, SegmentsWithoutAConnectionFailTheDownloadUntilContinued) {
  std::wstring token = NewToken();
  std::wstring path = Local(L"limited.bin");
  ASSERT_TRUE(dltest::ArmLimited(2));  // the probe and the first segment
  Object o;
  ASSERT_TRUE(o.Start(dltest::LimitedUrl(token, 3000), kDigest, 3, path));
  EXPECT_EQ(kBrannixFailed, o.WaitEnd());
  const std::wstring error = o.Error();
  EXPECT_TRUE(error == L"Failed to connect the object!,error no: 10061." ||
              error == L"Socket发送HTTP请求失败.")
      << dltest::Utf8(error);
  DiskRecord record;
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  EXPECT_EQ(1000, record.received[0]);
  EXPECT_EQ(0, record.received[1] + record.received[2]);

  ASSERT_TRUE(dltest::ArmLimited(3));  // one per segment, the complete one included
  ASSERT_TRUE(o->ContinueDownload(o.get()));
  ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
  EXPECT_TRUE(Read(path) == dltest::FaultBody(0, 3000));
  std::string sent = dltest::FaultRequests(token);
  EXPECT_EQ(std::string::npos, sent.find("Range:bytes=0-\r\n", sent.find("Range:bytes=0-\r\n") + 1))
      << "the complete segment was not asked for again";
}

TEST_F(Segmented, RefusedArguments) {
  Object o;
  for (int segments : {0, -1}) {
    EXPECT_FALSE(o.Start(dltest::NginxUrl(L"f10.bin"), kDigest, segments, Local(L"a.bin")));
    EXPECT_EQ(L"分段数无效.", o.Error());
  }
  EXPECT_FALSE(o.Start(L"http://127.0.0.1", kDigest, 1, Local(L"a.bin")));
  EXPECT_EQ(L"ServerIP或下载Url为空.", o.Error());
  // A label of 64 characters never resolves, and fails without a name server.
  EXPECT_FALSE(o.Start(L"http://" + std::wstring(64, L'n') + L".invalid/a", kDigest, 1,
                       Local(L"a.bin")));
  EXPECT_EQ(L"ServerIP或下载Url为空.", o.Error());
  int closedPort = testsupport::FreeLoopbackPort();
  EXPECT_FALSE(o.Start(L"http://127.0.0.1:" + std::to_wstring(closedPort) + L"/a", kDigest, 1,
                       Local(L"a.bin")));
  EXPECT_EQ(L"创建Socket失败.", o.Error());
  EXPECT_FALSE(testsupport::FileExists(Local(L"a.bin.map")));
  EXPECT_EQ(kBrannixIdle, o.State());
}

TEST_F(Segmented, RecordFileThatCannotBeCreatedNeverCompletes) {
  Object o;
  std::wstring path = Local(L"missing-folder\\a.bin");
  EXPECT_FALSE(o.Start(dltest::NginxUrl(L"f10.bin"), kDigest, 2, path));
  EXPECT_EQ(L"创建文件失败: " + path + L".map.", o.Error());
  dltest::Pump(700);
  EXPECT_EQ(kBrannixFailed, o.State());
  EXPECT_FALSE(o->ContinueDownload(o.get()));
  EXPECT_EQ(kBrannixFailed, o.State());
}

// Every segment the record left incomplete was asked for from start + received.
void ExpectResumedFromTheRecord(const DiskRecord& record, const std::vector<std::string>& ranges) {
  for (int k = 0; k < record.count; ++k) {
    if (record.received[k] >= record.length[k]) continue;
    std::string resumed = "bytes=" + std::to_string(record.start[k] + record.received[k]) + "-";
    EXPECT_NE(ranges.end(), std::find(ranges.begin(), ranges.end(), resumed)) << resumed;
  }
}

TEST_F(Segmented, StopAndContinueResumeWhereEachSegmentStood) {
  const std::wstring name = L"slow/slow.bin";
  const std::wstring query = L"?stop=" + std::to_wstring(GetCurrentProcessId());
  std::string want = dltest::SourceFile(name);
  std::wstring path = Local(L"slow.bin");
  Object o;
  ASSERT_TRUE(o.Start(dltest::NginxUrl(name + query), kDigest, 10, path));
  EXPECT_FALSE(o.Start(dltest::NginxUrl(name + query), kDigest, 10, path));  // busy
  ASSERT_TRUE(WaitFor(o, 300 * 1024));
  o->StopDownload(o.get());
  ASSERT_EQ(kBrannixStopped, o.WaitEnd());
  int64_t stoppedAt = o.Downloaded();
  EXPECT_LT(stoppedAt, static_cast<int64_t>(want.size()));
  DiskRecord record;
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  EXPECT_EQ(stoppedAt, record.Received());
  // kDigest's bytes, then the fingerprint of nginx's ETag in the formerly reserved field.
  const uint8_t digest[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, std::memcmp(digest, record.head, 16));
  uint32_t validator = 0;
  std::memcpy(&validator, record.head + 16, 4);
  EXPECT_NE(0u, validator);
  EXPECT_EQ(0, record.head[19]);  // 24 bits: a reader of a record shifted by a byte sees 0

  ASSERT_TRUE(o->ContinueDownload(o.get()));
  int64_t last = o.Downloaded();
  EXPECT_GE(last, stoppedAt);
  while (o.State() == kBrannixDownloading) {
    dltest::Pump(5);
    int64_t now = o.Downloaded();
    ASSERT_GE(now, last);  // never goes back
    last = now;
  }
  ASSERT_EQ(kBrannixCompleted, o.State()) << dltest::Utf8(o.Error());
  EXPECT_TRUE(Read(path) == want);
  EXPECT_FALSE(testsupport::FileExists(path + L".map"));

  std::vector<std::string> ranges = dltest::NginxRanges("/" + dltest::Utf8(name + query));
  ExpectResumedFromTheRecord(record, ranges);
}

// A host process ended mid-download; a new one continues from the record on disk.
TEST_F(Segmented, ResumeInANewProcessWithTheSameDigest) {
  const std::wstring name = L"slow/slow.bin";
  const std::wstring query = L"?resume=" + std::to_wstring(GetCurrentProcessId());
  std::string want = dltest::SourceFile(name);
  std::wstring path = Local(L"resumed.bin");
  std::wstring lower = L"00112233445566778899aabbccddeeff";
  std::wstring upper = L"00112233445566778899AABBCCDDEEFF";

  testsupport::ChildProcess host;
  ASSERT_TRUE(host.Start(testsupport::Quote(testsupport::BinDir() + L"brannixget.exe") +
                         L" --dll " + testsupport::Quote(dltest::VariantDll(L"brannix-loopback")) +
                         L" get " + dltest::NginxUrl(name + query) + L" " + lower + L" 10 " +
                         testsupport::Quote(path), L"", SW_HIDE));
  DiskRecord record;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return dltest::ReadDiskRecord(path + L".map", &record) && record.Received() > 200 * 1024; },
      20000));
  host.Terminate();
  ASSERT_TRUE(host.Wait(5000));
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  ASSERT_LT(record.Received(), static_cast<int64_t>(want.size()));

  Object o;
  ASSERT_TRUE(o.Start(dltest::NginxUrl(name + query + L"b"), upper, 3, path));
  EXPECT_GE(o.Downloaded(), record.Received());  // counts from the record, not from 0
  ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
  EXPECT_TRUE(Read(path) == want);
  EXPECT_FALSE(testsupport::FileExists(path + L".map"));
  // The record's own ten segments went on, each from start + received.
  std::vector<std::string> ranges = dltest::NginxRanges("/" + dltest::Utf8(name + query + L"b"));
  size_t incomplete = 0;
  for (int k = 0; k < 10; ++k) incomplete += record.received[k] < record.length[k];
  ASSERT_EQ(1u + incomplete, ranges.size());  // the probe, then one per incomplete segment
  ExpectResumedFromTheRecord(record, ranges);
}

// A record that claims every byte is in; each row damages one field, so a download that
// trusted it would "complete" with the junk of the file below. The first row damages
// nothing: that record is trusted, and the junk is the result.
TEST_F(Segmented, DamagedOrForeignRecordsStartFresh) {
  const std::wstring name = L"f1025.bin";
  std::string want = dltest::SourceFile(name);
  struct Row {
    const char* what;
    void (*damage)(std::string* file);
  };
  static auto put64 = [](char* at, int64_t v) { std::memcpy(at, &v, 8); };
  static auto put32 = [](char* at, int32_t v) { std::memcpy(at, &v, 4); };
  const Row rows[] = {
      {"valid (trusted)", nullptr},
      {"another digest", [](std::string* f) { (*f)[f->size() - 264] ^= 0x10; }},
      // The record keeps another validator than nginx gives the file now.
      {"another validator", [](std::string* f) { put32(&(*f)[f->size() - 264 + 16], 0x5EED); }},
      {"segment count 0", [](std::string* f) { put32(&(*f)[f->size() - 264 + 20], 0); }},
      {"segment count 11", [](std::string* f) { put32(&(*f)[f->size() - 264 + 20], 11); }},
      {"segment outside the file",
       [](std::string* f) { put64(&(*f)[f->size() - 264 + 24 + 24], 5000); }},
      {"received beyond length",
       [](std::string* f) { put64(&(*f)[f->size() - 264 + 40], 9999); }},
      {"file shorter than the record", [](std::string* f) { *f = f->substr(f->size() - 100); }},
      {"gap between the segments", [](std::string* f) { put64(&(*f)[f->size() - 264 + 48], 514); }},
      {"segments overlap", [](std::string* f) {
         put64(&(*f)[f->size() - 264 + 48], 512);
         put64(&(*f)[f->size() - 264 + 56], 513);
       }},
      {"data part longer than the server's file", [](std::string* f) { f->insert(0, "J"); }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::wstring path = Local(L"damaged.bin");
    // Junk data, then a record of 2 complete segments for the digest below.
    std::string file(want.size(), 'J');
    std::string record(264, '\0');
    uint8_t digest[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::memcpy(&record[0], digest, 16);
    put32(&record[20], 2);
    put64(&record[24], 0), put64(&record[32], 513), put64(&record[40], 513);
    put64(&record[48], 513), put64(&record[56], 512), put64(&record[64], 512);
    file += record;
    if (row.damage) row.damage(&file);
    ASSERT_TRUE(testsupport::WriteFileBytes(path + L".map", file));
    Object o;
    std::wstring query = L"?record=" + std::to_wstring(GetCurrentProcessId()) + L"x" +
                         std::to_wstring(++n);
    ASSERT_TRUE(o.Start(dltest::NginxUrl(name + query), kDigest, 3, path)) << dltest::Utf8(o.Error());
    ASSERT_EQ(kBrannixCompleted, o.WaitEnd());
    std::vector<std::string> ranges = dltest::NginxRanges("/" + dltest::Utf8(name + query));
    if (!row.damage) {
      EXPECT_TRUE(Read(path) == std::string(want.size(), 'J'));
      EXPECT_EQ(std::vector<std::string>{"-"}, ranges);  // the probe only
    } else {
      EXPECT_TRUE(Read(path) == want);
      EXPECT_EQ(4u, ranges.size());  // the probe, then three fresh segments
    }
  }
}

// Ranged requests the fault server has had for token.
size_t RangedRequests(const std::wstring& token) {
  std::string sent = dltest::FaultRequests(token);
  size_t n = 0;
  for (size_t at = sent.find("\r\nRange:"); at != std::string::npos; at = sent.find("\r\nRange:", at + 1)) ++n;
  return n;
}

// Receivers waiting for a header block that drips in a byte at a time hear a stop at once,
// and a ContinueDownload right after the stop (before any monitor tick) does not wait for
// them to finish their headers.
TEST_F(Segmented, StopIsHeardWhileReceiversReadTheirHeader) {
  std::wstring token = NewToken();
  Object o;
  ASSERT_TRUE(o.Start(FaultUrl(token, L"drip", 3000), kDigest, 3, Local(L"drip.bin")));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RangedRequests(token) == 3; }, 5000));
  dltest::Pump(400);  // past the pause before the header: the receivers now read it
  DWORD begin = GetTickCount();
  o->StopDownload(o.get());
  ASSERT_TRUE(o->ContinueDownload(o.get()));
  EXPECT_LT(GetTickCount() - begin, 1500u);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RangedRequests(token) == 6; }, 5000));
  dltest::Pump(400);
  begin = GetTickCount();
  o->StopDownload(o.get());
  EXPECT_EQ(kBrannixStopped, o.WaitEnd(5000));
  EXPECT_LT(GetTickCount() - begin, 1500u);  // the next monitor tick, not the drip's end
  EXPECT_EQ(L"", o.Error());  // a stop is no socket failure
}

// Two segmented downloads at once in one host thread, each judged by its own monitor; a
// ContinueDownload while one runs is refused and doubles none of its receivers.
TEST_F(Segmented, TwoDownloadsAtOnceEachByteExact) {
  const std::wstring names[2] = {L"big.bin", L"slow/slow.bin"};
  const std::wstring query = L"?two=" + std::to_wstring(GetCurrentProcessId());
  Object a, b;
  Object* objects[2] = {&a, &b};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(objects[k]->Start(dltest::NginxUrl(names[k] + query), kDigest, 10 - 6 * k,
                                  Local(L"two" + std::to_wstring(k) + L".bin")));
  }
  ASSERT_TRUE(WaitFor(b, 64 * 1024));
  EXPECT_FALSE(b->ContinueDownload(b.get()));
  DWORD begin = GetTickCount();
  while ((a.State() == kBrannixDownloading || b.State() == kBrannixDownloading) &&
         GetTickCount() - begin < 30000) {
    dltest::Pump(5);
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(kBrannixCompleted, objects[k]->State());
    EXPECT_TRUE(Read(Local(L"two" + std::to_wstring(k) + L".bin")) == dltest::SourceFile(names[k]));
    // The probe and one request per segment.
    EXPECT_EQ(1u + (10 - 6 * k), dltest::NginxRanges("/" + dltest::Utf8(names[k] + query)).size());
  }
}

// One receiver whose header drips in holds up none of the others (no network wait under
// the object's lock): their segments are complete while it still waits.
TEST_F(Segmented, SlowHeaderHoldsUpNoOtherReceiver) {
  const size_t size = 300000;
  Object o;
  std::wstring path = Local(L"dripfirst.bin");
  ASSERT_TRUE(o.Start(FaultUrl(NewToken(), L"dripfirst", size), kDigest, 3, path));
  EXPECT_TRUE(WaitFor(o, 200000)) << o.Downloaded();
  o->StopDownload(o.get());
  ASSERT_EQ(kBrannixFailed, o.WaitEnd());  // done and stopped mixed: failed, as documented
  DiskRecord record;
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  EXPECT_EQ(0, record.received[0]);
  EXPECT_EQ(100000, record.received[1]);
  EXPECT_EQ(100000, record.received[2]);
}

// A disk that fills up: the bytes that did not reach the file are not counted, the download
// fails with the record file's message instead of completing with holes, and what the
// record counts is in the file.
TEST_F(Segmented, FullDiskFailsAndCountsOnlyWrittenBytes) {
  std::wstring folder = dltest::FixtureDir() + L"full";
  ULARGE_INTEGER freeBytes, totalBytes;
  if (!GetDiskFreeSpaceExW(folder.c_str(), &freeBytes, &totalBytes, nullptr) ||
      totalBytes.QuadPart > 4 * 1024 * 1024) {
    GTEST_SKIP() << "no small file system mounted at the fixture's full/";
  }
  std::wstring path = folder + L"\\big.bin";
  std::string want = dltest::SourceFile(L"big.bin");
  Object o;
  ASSERT_TRUE(o.Start(dltest::NginxUrl(L"big.bin?full"), kDigest, 4, path)) << dltest::Utf8(o.Error());
  EXPECT_EQ(kBrannixFailed, o.WaitEnd());
  EXPECT_EQ(L"创建文件失败: " + path + L".map.", o.Error());
  DiskRecord record;
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  std::string onDisk = Read(path + L".map");
  EXPECT_GT(record.Received(), 0);
  EXPECT_LT(record.Received(), static_cast<int64_t>(want.size()));
  for (int k = 0; k < record.count; ++k) {
    SCOPED_TRACE(k);
    size_t from = static_cast<size_t>(record.start[k]);
    size_t n = static_cast<size_t>(record.received[k]);
    EXPECT_TRUE(onDisk.compare(from, n, want, from, n) == 0);
  }
  EXPECT_FALSE(testsupport::FileExists(path));
  DeleteFileW((path + L".map").c_str());
}

// A header block that drips in fails its receiver once the header time limit is over (a
// library whose limit is 2 s instead of 30), with a receive time-out's message.
TEST_F(Segmented, HeaderThatDripsFailsItsReceiverAtTheLimit) {
  HMODULE seams = LoadLibraryW(dltest::VariantDll(L"brannix-seams").c_str());
  ASSERT_NE(nullptr, seams);
  auto limit = reinterpret_cast<void(__stdcall*)(DWORD)>(
      reinterpret_cast<void*>(GetProcAddress(seams, "BrannixSeamHeaderLimit")));
  auto create = reinterpret_cast<BrannixCreateComponent>(
      reinterpret_cast<void*>(GetProcAddress(seams, "CreateComponent")));
  ASSERT_TRUE(limit && create);
  limit(2000);
  BrannixObject* o = nullptr;
  ASSERT_EQ(0, create(kBrannixIid, reinterpret_cast<void**>(&o)));
  std::wstring url = FaultUrl(NewToken(), L"drip", 3000);
  std::wstring path = Local(L"limit.bin");
  DWORD begin = GetTickCount();
  ASSERT_TRUE(o->vtbl->StartDownload(o, url.c_str(), kDigest, 1, path.c_str()));
  while (o->vtbl->GetState(o) == kBrannixDownloading && GetTickCount() - begin < 10000) {
    dltest::Pump(5);
  }
  DWORD took = GetTickCount() - begin;
  EXPECT_EQ(kBrannixFailed, o->vtbl->GetState(o));
  EXPECT_GE(took, 2000u);
  EXPECT_LT(took, 3500u);
  EXPECT_EQ(std::wstring(L"Socket错误: 10060."), o->vtbl->GetErrorText(o));
  limit(30000);
  o->vtbl->Release(o);
  o->vtbl->Release(o);
}

// Many downloads driven from one thread: once the process's 50 monitor slots are taken, a
// start fails with a message and leaves no record file, and a freed slot serves again.
TEST_F(Segmented, StartWithoutAMonitorSlotFailsCleanly) {
  std::vector<BrannixObject*> running;
  for (int k = 0; k < 50; ++k) {
    BrannixObject* o = nullptr;
    ASSERT_EQ(0, dltest::Factory()(kBrannixIid, reinterpret_cast<void**>(&o)));
    std::wstring url = FaultUrl(NewToken(), L"drip", 3000);
    std::wstring path = Local(L"slot" + std::to_wstring(k) + L".bin");
    running.push_back(o);
    ASSERT_TRUE(o->vtbl->StartDownload(o, url.c_str(), kDigest, 1, path.c_str())) << k;
  }
  std::wstring path = Local(L"noslot.bin");
  {
    Object o;
    EXPECT_FALSE(o.Start(dltest::NginxUrl(L"f1025.bin"), kDigest, 2, path));
    EXPECT_EQ(L"下载任务过多.", o.Error());
    EXPECT_EQ(kBrannixFailed, o.State());
    EXPECT_FALSE(testsupport::FileExists(path + L".map"));
  }
  BrannixObject* first = running.front();
  first->vtbl->StopDownload(first);
  // Its monitor judges it stopped and frees the slot.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    dltest::Pump(5);
    return first->vtbl->GetState(first) == kBrannixStopped;
  }, 3000));
  {
    Object o;
    ASSERT_TRUE(o.Start(dltest::NginxUrl(L"f1025.bin"), kDigest, 2, path)) << dltest::Utf8(o.Error());
    EXPECT_EQ(kBrannixCompleted, o.WaitEnd());
  }
  // The count is shared: the last of these releases brings it to 0 and destroys its object;
  // a release at 0 destroys the object it is called on.
  for (BrannixObject* o : running) {
    o->vtbl->Release(o);
    o->vtbl->Release(o);
  }
  running.pop_back();
  for (BrannixObject* o : running) EXPECT_EQ(0u, o->vtbl->Release(o));
}

// The record file vanished while the download stood stopped: the continue fails with the
// file's message, the download is failed (not "downloading" for good) and a new start works.
TEST_F(Segmented, ContinueWithoutItsRecordFileFailsAndAllowsANewStart) {
  std::wstring path = Local(L"gone.bin");
  Object o;
  ASSERT_TRUE(o.Start(dltest::NginxUrl(L"slow/slow.bin?gone"), kDigest, 4, path));
  ASSERT_TRUE(WaitFor(o, 64 * 1024));
  o->StopDownload(o.get());
  ASSERT_EQ(kBrannixStopped, o.WaitEnd());
  ASSERT_TRUE(DeleteFileW((path + L".map").c_str()));
  EXPECT_FALSE(o->ContinueDownload(o.get()));
  EXPECT_EQ(L"创建文件失败: " + path + L".map.", o.Error());
  EXPECT_EQ(kBrannixFailed, o.State());
  dltest::Pump(700);
  EXPECT_EQ(kBrannixFailed, o.State());
  ASSERT_TRUE(o.Start(dltest::NginxUrl(L"f1025.bin"), kDigest, 2, path));
  ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
  EXPECT_TRUE(Read(path) == dltest::SourceFile(L"f1025.bin"));
}

// Destroying the object mid-download waits for its receivers: afterwards nothing writes
// to the record file, and the record it left resumes to the right file.
TEST_F(Segmented, ReleaseMidDownloadLeavesAConsistentRecord) {
  const std::wstring name = L"slow/slow.bin";
  std::wstring url = dltest::NginxUrl(name + L"?release=" + std::to_wstring(GetCurrentProcessId()));
  std::wstring path = Local(L"released.bin");
  {
    Object o;
    ASSERT_TRUE(o.Start(url, kDigest, 10, path));
    ASSERT_TRUE(WaitFor(o, 100 * 1024));
    DWORD begin = GetTickCount();
    BrannixObject* raw = o.Detach();
    raw->vtbl->Release(raw);
    raw->vtbl->Release(raw);
    EXPECT_LT(GetTickCount() - begin, 3000u);
  }
  std::string first = Read(path + L".map");
  dltest::Pump(300);
  EXPECT_TRUE(first == Read(path + L".map"));
  Object again;
  ASSERT_TRUE(again.Start(url, kDigest, 10, path));
  EXPECT_GT(again.Downloaded(), 0);
  ASSERT_EQ(kBrannixCompleted, again.WaitEnd());
  EXPECT_TRUE(Read(path) == dltest::SourceFile(name));
}

// Range starts ("Range:bytes=<n>-") of the fault server's requests for token, sorted.
std::vector<int64_t> FaultRangeStarts(const std::wstring& token) {
  std::string sent = dltest::FaultRequests(token);
  std::vector<int64_t> starts;
  const std::string key = "\r\nRange:bytes=";
  for (size_t at = sent.find(key); at != std::string::npos; at = sent.find(key, at + 1)) {
    starts.push_back(std::atoll(sent.c_str() + at + key.size()));
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

// The record file holds the body at every byte its record counts as received.
void ExpectRecordedBytesOnDisk(const std::string& map, const DiskRecord& record) {
  for (int k = 0; k < record.count; ++k) {
    size_t start = static_cast<size_t>(record.start[k]);
    size_t received = static_cast<size_t>(record.received[k]);
    ASSERT_LE(start + received, map.size()) << k;
    EXPECT_TRUE(map.compare(start, received, dltest::FaultBody(start, start + received)) == 0)
        << "segment " << k;
  }
}

// Each segment's answer arrives in one burst that ends early: everything before the cut is
// written and recorded, a segment whose burst runs past its end takes exactly its length,
// and a new StartDownload asks for exactly the rest.
TEST_F(Segmented, BurstCutShortIsRecordedToTheByteAndResumed) {
  const size_t size = 300001;  // segments (0, 100001), (100001, 100001), (200002, 99999)
  std::wstring path = Local(L"cut.bin");
  Object o;
  ASSERT_TRUE(o.Start(FaultUrl(NewToken(), L"short", size), kDigest, 3, path));
  ASSERT_EQ(kBrannixFailed, o.WaitEnd());
  DiskRecord record;
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  ASSERT_EQ(3, record.count);
  std::vector<int64_t> resumeAt;
  for (int k = 0; k < 3; ++k) {
    // The server sends half of what lies from the range start to the end of the file.
    int64_t sent = (static_cast<int64_t>(size) - record.start[k]) / 2;
    EXPECT_EQ(std::min(record.length[k], sent), record.received[k]) << "segment " << k;
    if (record.received[k] < record.length[k]) resumeAt.push_back(record.start[k] + record.received[k]);
  }
  EXPECT_EQ(record.Received(), o.Downloaded());
  ExpectRecordedBytesOnDisk(Read(path + L".map"), record);

  std::wstring token = NewToken();
  Object again;
  ASSERT_TRUE(again.Start(FaultUrl(token, L"ok", size), kDigest, 3, path));
  ASSERT_EQ(kBrannixCompleted, again.WaitEnd()) << dltest::Utf8(again.Error());
  EXPECT_TRUE(Read(path) == dltest::FaultBody(0, size));
  EXPECT_EQ(resumeAt, FaultRangeStarts(token));
}

// A stop while the server pauses mid-body: the bytes that arrive after the stop are not
// written, the record matches the data, and continuing fetches them again.
TEST_F(Segmented, StopMidBodyResumesByteExact) {
  const size_t size = 300002;  // segments (0, 150001), (150001, 150001)
  std::wstring token = NewToken();
  std::wstring path = Local(L"pause.bin");
  Object o;
  ASSERT_TRUE(o.Start(FaultUrl(token, L"pause", size), kDigest, 2, path));
  ASSERT_TRUE(WaitFor(o, 200000));  // both first bursts of 100000 bytes are in
  o->StopDownload(o.get());
  ASSERT_EQ(kBrannixStopped, o.WaitEnd());
  EXPECT_EQ(200000, o.Downloaded());
  DiskRecord record;
  ASSERT_TRUE(dltest::ReadDiskRecord(path + L".map", &record));
  EXPECT_EQ(o.Downloaded(), record.Received());
  ExpectRecordedBytesOnDisk(Read(path + L".map"), record);

  ASSERT_TRUE(o->ContinueDownload(o.get()));
  ASSERT_EQ(kBrannixCompleted, o.WaitEnd()) << dltest::Utf8(o.Error());
  EXPECT_TRUE(Read(path) == dltest::FaultBody(0, size));
  std::vector<int64_t> expected = {0, 100000, 150001, 250001};
  EXPECT_EQ(expected, FaultRangeStarts(token));
}

}  // namespace
