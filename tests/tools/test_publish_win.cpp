// publish.exe and mapinfo.exe on Windows: a release built from a suite folder with Chinese
// names, its listing read back through the private-profile functions, its files fetched
// from nginx the way the updater asks for them; a changed file bumped and only it newer.
// Records that Brannix.dll wrote and damaged copies of them read by mapinfo.exe, and
// Brannix's own verdict on the same files.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolsWin.h"

namespace {

using testsupport::Quote;
using toolstest::HttpAnswer;
using toolstest::RunTool;
using toolstest::Tool;

std::wstring Profile(const std::wstring& file, const wchar_t* section, const std::wstring& key) {
  wchar_t value[512] = {};
  GetPrivateProfileStringW(section, key.c_str(), L"<none>", value, 512, file.c_str());
  return value;
}

std::wstring Www() { return toolstest::FixtureDir() + L"www\\"; }

std::wstring BaseUrl(const std::wstring& folder) {
  return L"http://127.0.0.1:" + std::to_wstring(toolstest::NginxPort()) + L"/" + folder;
}

struct SuiteFile {
  std::wstring path;  // in the suite folder
  std::wstring name;  // its listing name
  std::string bytes;
};

class PublishOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(toolstest::NginxPort(), 0) << "no nginx fixture";
    testsupport::RemoveTree(Www() + L"rel1");
    testsupport::RemoveTree(Www() + L"rel2");
    for (const wchar_t* d : {L"suite", L"suite\\idrovel", L"suite\\ressrc", L"suite\\Data"}) {
      ASSERT_TRUE(temp_.MakeDir(d));
    }
    for (const SuiteFile& f : files_) ASSERT_TRUE(temp_.Write(f.path, f.bytes));
  }
  void TearDown() override {
    testsupport::RemoveTree(Www() + L"rel1");
    testsupport::RemoveTree(Www() + L"rel2");
  }

  // Index of the listing entry named name, 0 when none.
  int EntryOf(const std::wstring& listing, const std::wstring& name) {
    int n = _wtoi(Profile(listing, L"VelqorNum", L"Num").c_str());
    for (int i = 1; i <= n; ++i) {
      if (Profile(listing, L"FilesValue", L"Value" + std::to_wstring(i)) == name) return i;
    }
    return 0;
  }

  testsupport::TempDir temp_{L"publish"};
  std::vector<SuiteFile> files_ = {
      {L"suite\\ZaZid.exe", L"ZaZid.exe", "manager program, version one"},
      {L"suite\\idrovel\\idrovel3.exe", L"idrovel\\idrovel3.exe", std::string(70000, 'i')},
      {L"suite\\ressrc\\\u76AE\u80A4.gif", L"\u76AE\u80A4.gif", "GIF89a pretend picture"},
      {L"suite\\Data\\\u914D\u7F6E.xml", L"\u914D\u7F6E.xml", "<config/>"},
  };
};

TEST_F(PublishOnWindows, ListingReadByProfileFunctionsAndFilesServedAsTheUpdaterAsks) {
  std::string out;
  ASSERT_EQ(RunTool(Tool(L"publish.exe", L"build --from " + Quote(temp_ / L"suite") +
                                             L" --version 2.4 --out " + Quote(Www() + L"rel1")),
                    &out), 0u) << out;
  // A Windows folder holds no name with a backslash: the subfolder file is there in folders
  // only, and the tool says what that asks of the server.
  EXPECT_NE(out.find("a Windows folder cannot hold a file name with '\\', so this release has its "
                     "subfolder files in folders only"), std::string::npos) << out;
  const std::wstring listing = Www() + L"rel1\\VersionFile.ini";
  EXPECT_EQ(Profile(listing, L"UpdateConfig", L"Version"), L"2.4");
  EXPECT_EQ(Profile(listing, L"VelqorNum", L"Num"), L"4");
  for (const SuiteFile& f : files_) {
    SCOPED_TRACE(testsupport::Narrow(f.name));
    int i = EntryOf(listing, f.name);
    ASSERT_NE(i, 0) << out;
    const std::wstring key = L"Value" + std::to_wstring(i);
    EXPECT_EQ(Profile(listing, L"FilesVersion", key), L"2.4");
    EXPECT_EQ(testsupport::Narrow(Profile(listing, L"FilesHash", key)),
              toolstest::Sha256Cng(f.bytes));

    // The updater's request: base + "/" + name + "t", the listing's '\' kept. WinHTTP
    // sends it as %5C and Chinese as UTF-8; WinINet turns '\' into '/' (ASCII names only:
    // it sends other characters through the ANSI code page).
    const std::wstring url = BaseUrl(L"rel1") + L"/" + f.name + L"t";
    HttpAnswer answer;
    ASSERT_TRUE(toolstest::FetchWinHttp(url, &answer));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, f.bytes);
    EXPECT_EQ(answer.contentLength, std::to_string(f.bytes.size()));
    EXPECT_EQ(answer.contentEncoding, "");
    if (f.name.find_first_of(L"\u76AE\u914D") == std::wstring::npos) {
      ASSERT_TRUE(toolstest::FetchWinInet(url, &answer));
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, f.bytes);
    }
  }
  ASSERT_EQ(RunTool(Tool(L"publish.exe", L"verify --listing " + Quote(listing) + L" --server " +
                                             Quote(Www() + L"rel1")), &out), 0u) << out;

  // idrovel3.exe changes: only its entry gets the new version, and only it is newer for a
  // client that holds release 1 (versions compared as numbers, entry by entry).
  const std::string changed = std::string(70000, 'j');
  ASSERT_TRUE(temp_.Write(L"suite\\idrovel\\idrovel3.exe", changed));
  ASSERT_EQ(RunTool(Tool(L"publish.exe", L"build --from " + Quote(temp_ / L"suite") +
                                             L" --previous " + Quote(listing) +
                                             L" --version 2.5 --out " + Quote(Www() + L"rel2")),
                    &out), 0u) << out;
  const std::wstring next = Www() + L"rel2\\VersionFile.ini";
  EXPECT_EQ(Profile(next, L"UpdateConfig", L"Version"), L"2.5");
  int newer = 0;
  for (int i = 1; i <= 4; ++i) {
    const std::wstring key = L"Value" + std::to_wstring(i);
    EXPECT_EQ(Profile(next, L"FilesValue", key), Profile(listing, L"FilesValue", key));
    if (wcstod(Profile(next, L"FilesVersion", key).c_str(), nullptr) >
        wcstod(Profile(listing, L"FilesVersion", key).c_str(), nullptr)) {
      EXPECT_EQ(newer, 0);
      newer = i;
    }
  }
  ASSERT_EQ(newer, EntryOf(next, L"idrovel\\idrovel3.exe"));
  HttpAnswer answer;
  ASSERT_TRUE(toolstest::FetchWinHttp(BaseUrl(L"rel2") + L"/idrovel\\idrovel3.exet", &answer));
  EXPECT_EQ(answer.body, changed);
  EXPECT_EQ(testsupport::Narrow(Profile(next, L"FilesHash", L"Value" + std::to_wstring(newer))),
            toolstest::Sha256Cng(changed));
  ASSERT_EQ(RunTool(Tool(L"publish.exe", L"diff " + Quote(listing) + L" " + Quote(next)), &out), 0u);
  EXPECT_NE(out.find("    " + std::to_string(newer) + "  2.4        2.5     installation folder  "
                     "idrovel\\idrovel3.exe\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("1 file to fetch"), std::string::npos) << out;
}

TEST(ToolsOnWindows, UsageAndExitCodes) {
  const struct {
    const wchar_t* tool;
    const wchar_t* args;
    DWORD status;
    const char* text;
  } cases[] = {
      {L"publish.exe", L"--help", 0, "publish verify --listing"},
      {L"publish.exe", L"", 2, "usage:"},
      {L"publish.exe", L"diff Z:\\no\\such.ini Z:\\no\\other.ini", 1, "such.ini' does not exist"},
      {L"mapinfo.exe", L"--help", 0, "usage: mapinfo FILE.map"},
      {L"mapinfo.exe", L"a.map b.map", 2, "one file at a time"},
      {L"sharectl.exe", L"--help", 0, "usage: sharectl list"},
      {L"sharectl.exe", L"show", 2, "'show' is not understood"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testsupport::Narrow(std::wstring(c.tool) + L" " + c.args));
    std::string out;
    EXPECT_EQ(RunTool(Tool(c.tool, c.args), &out), c.status) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

// ---- mapinfo on records Brannix wrote ------------------------------------------------------

constexpr wchar_t kDigest[] = L"0123456789abcdef0123456789ABCDEF";

struct Segment {
  int64_t start, length, received;
};

bool ReadRecord(const std::wstring& map, int32_t* count, std::vector<Segment>* segments) {
  std::string bytes;
  if (!testsupport::ReadFileBytes(map, &bytes) || bytes.size() < 264) return false;
  const char* r = bytes.data() + bytes.size() - 264;
  std::memcpy(count, r + 20, 4);
  segments->clear();
  for (int k = 0; k < *count && k < 10; ++k) {
    Segment s;
    std::memcpy(&s.start, r + 24 + 24 * k, 8);
    std::memcpy(&s.length, r + 32 + 24 * k, 8);
    std::memcpy(&s.received, r + 40 + 24 * k, 8);
    segments->push_back(s);
  }
  return true;
}

// brannixget: "started=1 remote=N downloaded=D ..." -> D, the record's bytes taken over.
long long StartedWith(const std::string& out) {
  size_t at = out.find("started=1 remote=");
  if (at == std::string::npos) return -1;
  at = out.find("downloaded=", at);
  return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + 11);
}

std::wstring Get(const std::wstring& local, long long stopAt) {
  return Tool(L"brannixget.exe",
              L"--dll " + Quote(testsupport::TestBinDir() + L"brannix-loopback\\Brannix.dll") +
                  L" get " + BaseUrl(L"slow/rec.bin") + L" " + kDigest + L" 4 " + Quote(local) +
                  L" --stop-at " + std::to_wstring(stopAt));
}

TEST(MapinfoOnWindows, RecordsBrannixWroteAndDamagedCopies) {
  ASSERT_NE(toolstest::NginxPort(), 0) << "no nginx fixture";
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  ASSERT_TRUE(testsupport::WriteFileBytes(Www() + L"slow\\rec.bin", data));
  testsupport::TempDir temp(L"mapinfo");
  const std::wstring local = temp / L"rec.bin", map = local + L".map";

  // A download stopped part-way (64 KB/s per connection: no segment completes).
  std::string out;
  EXPECT_EQ(RunTool(Get(local, 100000), &out), 1u) << out;
  ASSERT_NE(out.find("stopped downloaded="), std::string::npos) << out;
  int32_t count = 0;
  std::vector<Segment> segments;
  ASSERT_TRUE(ReadRecord(map, &count, &segments));
  ASSERT_EQ(count, 4);

  ASSERT_EQ(RunTool(Tool(L"mapinfo.exe", Quote(map) + L" --digest " + kDigest), &out), 0u) << out;
  EXPECT_NE(out.find("digest     0123456789ABCDEF0123456789ABCDEF\n"), std::string::npos) << out;
  EXPECT_NE(out.find("segments   4\n"), std::string::npos) << out;
  long long received = 0;
  for (int k = 0; k < 4; ++k) {
    char line[128];
    std::snprintf(line, sizeof line, "%9d %14lld %14lld %14lld ", k,
                  static_cast<long long>(segments[k].start),
                  static_cast<long long>(segments[k].length),
                  static_cast<long long>(segments[k].received));
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    received += segments[k].received;
  }
  EXPECT_GE(received, 100000);
  EXPECT_LT(received, 1 << 20);
  EXPECT_NE(out.find("total      " + std::to_string(received) + " of 1048576 bytes"),
            std::string::npos) << out;
  EXPECT_NE(out.find("accepted   yes"), std::string::npos) << out;
  ASSERT_EQ(RunTool(Tool(L"mapinfo.exe", Quote(map) + L" --json"), &out), 0u) << out;
  EXPECT_NE(out.find("\"segment_count\":4,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"received\":" + std::to_string(received) + ",\"percent\":"),
            std::string::npos) << out;
  EXPECT_EQ(RunTool(Tool(L"mapinfo.exe", Quote(map) + L" --digest 00000000000000000000000000000000"),
                    &out), 1u);
  EXPECT_NE(out.find("differs from the given text"), std::string::npos) << out;

  // Damaged copies: the record shifted by a lost last byte, a segment with more bytes than
  // its length.
  std::string bytes;
  ASSERT_TRUE(testsupport::ReadFileBytes(map, &bytes));
  ASSERT_TRUE(testsupport::WriteFileBytes(temp / L"cut.bin.map", bytes.substr(0, bytes.size() - 1)));
  std::string over = bytes;
  int64_t tooMany = segments[0].length + 1;
  std::memcpy(&over[over.size() - 264 + 40], &tooMany, 8);
  ASSERT_TRUE(testsupport::WriteFileBytes(temp / L"over.bin.map", over));
  const struct {
    const wchar_t* file;
    const char* reason;
  } damaged[] = {
      {L"cut.bin.map", "is no record file: its last 264 bytes are no resume record (segment "
                       "count 1024 is outside 1 to 10)"},
      {L"over.bin.map", "accepted   NO: segment 0: more bytes received than its length"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(testsupport::Narrow(d.file));
    EXPECT_EQ(RunTool(Tool(L"mapinfo.exe", Quote(temp / d.file)), &out), 1u) << out;
    EXPECT_NE(out.find(d.reason), std::string::npos) << out;
  }

  // Brannix agrees: it resumes the good record with exactly the bytes mapinfo counted, and
  // starts the damaged ones afresh.
  // (The figure is read just after the start returns, when the receivers may already have
  // taken a first chunk of at most 64 KiB each: a resume starts at the record's count, a
  // fresh start below it.)
  const long long chunks = 4 * 65536;
  ASSERT_EQ(RunTool(Get(local, received + 1), &out), 1u) << out;
  EXPECT_GE(StartedWith(out), received) << out;
  EXPECT_LE(StartedWith(out), received + chunks) << out;
  for (const wchar_t* name : {L"cut.bin", L"over.bin"}) {
    ASSERT_EQ(RunTool(Get(temp / name, 1), &out), 1u) << out;
    EXPECT_GE(StartedWith(out), 0) << out;
    EXPECT_LT(StartedWith(out), received) << out;
  }
}

}  // namespace
