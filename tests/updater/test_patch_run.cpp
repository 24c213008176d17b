// Update runs whose listing offers patches, against nginx on loopback: when the run takes a
// patch at all, and that every failure of a patch ends in the whole file, in the same run.
// Patches that rebuild real files come from the Linux publish (tools_release_e2e_tests);
// here a patch that is no patch does for every rule that decides before or after applying.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Sandbox.h"
#include "Servers.h"

namespace {

using updatertest::Ini;
using updatertest::RunRecorder;
using updatertest::RunUpdate;
using updatertest::Sandbox;
using updatertest::Servers;
using updatertest::Token;
using Calls = std::vector<std::wstring>;

// SHA-256 test vectors (FIPS 180-2, appendix B.1 and B.2).
const char kAbc[] = "abc";
const char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kLong[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kLongSha256[] = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";

std::string Content(const std::wstring& path) {
  std::string bytes = "<missing>";
  testsupport::ReadFileBytes(path, &bytes);
  return bytes;
}

// The request lines nginx logged for token ("<uri> <status>"), in order.
std::vector<std::string> Requests(const Servers& servers, const std::string& token) {
  std::string log;
  testsupport::ReadFileBytes(servers.Dir() + L"nginx\\access.log", &log);
  std::vector<std::string> out;
  size_t at = 0, end;
  while ((end = log.find('\n', at)) != std::string::npos) {
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, token.size() + 2, "/" + token + "/") != 0) continue;
    out.push_back(line.substr(0, line.find(" range=")));
  }
  return out;
}

class PatchRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(servers.Ready()) << "UPDATER_FIXTURE servers not up"; }
  void ServeFrom(const std::string& base) {
    box.WriteState("[UpdateConfig]\r\nVersion=1.0\r\nServerName=" +
                   base.substr(0, base.rfind('/')) + "\r\nUpdateFolder=" +
                   base.substr(base.rfind('/') + 1) + "\r\n");
  }
  Servers servers;
  Sandbox box;
};

// One entry, x.dll, whose whole file is kLong; the installed x.dll holds kAbc unless a row
// says otherwise. The patch x.dll.p is listed for the base kAbc with the size and digest
// of what is served as x.dll.pt (kAbc, which no patch is), unless a row changes or leaves
// out a line.
TEST_F(PatchRun, EveryPatchThatCannotBeUsedEndsInTheWholeFile) {
  struct Line {
    std::string section, line;
  };
  const std::vector<Line> standard = {
      {"FilesHash", std::string("Value1=") + kLongSha256},
      {"FilesPatchNum", "Value1=1"},
      {"FilesPatchBase", std::string("Value1.1=") + kAbcSha256},
      {"FilesPatchName", "Value1.1=x.dll.p"},
      {"FilesPatchSize", "Value1.1=3"},
      {"FilesPatchHash", std::string("Value1.1=") + kAbcSha256},
      {"FilesSize", "Value1=" + std::to_string(sizeof kLong - 1)},
  };
  const struct Row {
    const char* what;
    const char* installed;  // nullptr: no file there
    bool served;            // x.dll.pt on the server
    Line changed;           // this section's line instead of the standard one; "" leaves it out
    bool patchAsked;
  } rows[] = {
      {"a patch that does not apply", kAbc, true, {}, true},
      {"a 404 for the patch", kAbc, false, {}, true},
      {"a patch of another size than listed", kAbc, true, {"FilesPatchSize", "Value1.1=4"}, true},
      {"a patch of another digest than listed", kAbc, true,
       {"FilesPatchHash", std::string("Value1.1=") + kLongSha256}, true},
      {"an installed file of other content", "abd", true, {}, false},
      {"no installed file", nullptr, true, {}, false},
      {"no size of the entry", kAbc, true, {"FilesSize", ""}, false},
      {"a size of the entry that is no number", kAbc, true, {"FilesSize", "Value1=56 bytes"}, false},
      {"no digest of the entry", kAbc, true, {"FilesHash", ""}, false},
      {"a patch count that is no number", kAbc, true, {"FilesPatchNum", "Value1=one"}, false},
      {"a patch without its digest line", kAbc, true, {"FilesPatchHash", ""}, false},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string token = Token(("patch" + std::to_string(++n)).c_str());
    ASSERT_TRUE(servers.Publish(token, L"x.dllt", kLong));
    if (r.served) {
      ASSERT_TRUE(servers.Publish(token, L"x.dll.pt", kAbc));
    }
    ::DeleteFileW((box / L"x.dll").c_str());
    if (r.installed) {
      ASSERT_TRUE(testsupport::WriteFileBytes(box / L"x.dll", r.installed));
    }
    std::string listing = "[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=1\r\n"
                          "[FilesVersion]\r\nValue1=3\r\n[FilesValue]\r\nValue1=x.dll\r\n";
    for (const Line& l : standard) {
      const std::string line = l.section == r.changed.section ? r.changed.line : l.line;
      if (!line.empty()) listing += "[" + l.section + "]\r\n" + line + "\r\n";
    }
    box.WriteListing(listing);
    ServeFrom(servers.NginxBase(token));
    RunRecorder host;
    RunUpdate(box.Install(), host);
    EXPECT_EQ(host.calls.back(), L"run " + (box / L"ZaZid.exe") + L"||shown");
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), L"ended Done"), host.calls.end());
    EXPECT_EQ(Content(box / L"x.dll"), kLong);
    EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value1"), L"3");
    std::vector<std::string> asked;
    if (r.patchAsked) asked.push_back("/" + token + "/x.dll.pt " + (r.served ? "200" : "404"));
    asked.push_back("/" + token + "/x.dllt 200");
    EXPECT_EQ(Requests(servers, token), asked);
  }
}

// A cancel while the patch arrives ends the run: no whole file is fetched after it.
TEST_F(PatchRun, ACancelDuringThePatchFetchesNothingMore) {
  const std::string token = Token("patchcancel");
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"x.dll", kAbc));
  box.WriteListing(std::string("[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=1\r\n"
                               "[FilesVersion]\r\nValue1=3\r\n[FilesValue]\r\nValue1=x.dll\r\n"
                               "[FilesHash]\r\nValue1=") + kLongSha256 +
                   "\r\n[FilesPatchNum]\r\nValue1=1\r\n[FilesPatchBase]\r\nValue1.1=" + kAbcSha256 +
                   "\r\n[FilesPatchName]\r\nValue1.1=x.dll.p\r\n[FilesPatchSize]\r\nValue1.1=4096\r\n"
                   "[FilesPatchHash]\r\nValue1.1=" + kAbcSha256 + "\r\n[FilesSize]\r\nValue1=56\r\n");
  ServeFrom(servers.FaultBase("stall", token));
  velqor::FetchOptions options;
  options.pauseMs = 5000;
  options.timeoutMs = 60000;
  RunRecorder recorder;
  velqor::TUpdateRun run(box.Install(), recorder, recorder, options);
  std::thread canceller([&] {
    Sleep(400);
    run.Cancel();
  });
  const DWORD started = GetTickCount();
  run.Execute();
  canceller.join();
  EXPECT_LT(GetTickCount() - started, 2000u);
  EXPECT_EQ(recorder.calls.back(), L"ended Cancelled");
  const std::string requests = servers.Requests(token);
  EXPECT_NE(requests.find("GET /stall/" + token + "/x.dll.pt HTTP/1.1"), std::string::npos) << requests;
  EXPECT_EQ(requests.find("x.dllt"), std::string::npos) << requests;
  EXPECT_EQ(Content(box / L"x.dll"), kAbc);
  EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value1"), L"<none>");
}

}  // namespace
