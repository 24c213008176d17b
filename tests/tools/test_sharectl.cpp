// sharectl.exe against the live segment: stand-in registrants in their own processes, one
// of them ended without leaving (stale), messages waiting in a mailbox. sharectl reports
// them and leaves every byte of the segment as it was, the stale record included.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "ToolsWin.h"

namespace {

using sharetest::MakeMessage;
using sharetest::Registrant;
using sharetest::SegmentView;
using toolstest::RunTool;
using toolstest::Tool;

class SharectlLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.Loaded());
    keeper_ = lib_.Create();
    ASSERT_NE(keeper_, nullptr);
    ASSERT_TRUE(keeper_->AttachShare());  // holds the segment for the whole test
    // The documented name, spelled out: a changed letter in the tool must fail here.
    mapping_ = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                L"Global\\RADA_SHARE_B2A46B01-2EAB-4D3A-BED1-6B011967465A");
    ASSERT_NE(mapping_, nullptr);
    view_ = std::make_unique<SegmentView>();
    ASSERT_TRUE(view_->Ok());
    view_->Reset();
  }
  void TearDown() override {
    if (view_ && view_->Ok()) view_->Reset();
    view_.reset();
    if (mapping_) CloseHandle(mapping_);
    if (keeper_) keeper_->Release();
  }
  bool Post(uint32_t target, const ShareMsg& msg) { return keeper_->PostAppMsg(target, &msg); }
  std::string Snapshot() const {
    return std::string(reinterpret_cast<const char*>(view_->Bytes()), 352256);
  }

  sharetest::ShareLibrary lib_{sharetest::LibraryPath()};
  ITShareObj* keeper_ = nullptr;
  HANDLE mapping_ = nullptr;
  std::unique_ptr<SegmentView> view_;
};

TEST_F(SharectlLive, ListsLiveAndStaleRecordsAndWritesNothing) {
  Registrant manager, gone, tray;
  ASSERT_TRUE(manager.Start(1000, L"--fetch none"));
  ASSERT_TRUE(gone.Start(1001, L"--leave"));
  EXPECT_EQ(gone.WaitExit(), 0u);
  ASSERT_TRUE(tray.Start(1002, L"--fetch none"));
  ASSERT_TRUE(Post(1000, MakeMessage(1000, 55, 7, 1)));
  ASSERT_TRUE(Post(1000, MakeMessage(1000, 88, 7, 2)));
  const int s0 = view_->Find(1000), s1 = view_->Find(1001), s2 = view_->Find(1002);
  ASSERT_EQ(s0, 0);
  ASSERT_EQ(s1, 1);
  ASSERT_EQ(s2, 2);
  const std::string before = Snapshot();

  std::string out;
  ASSERT_EQ(RunTool(Tool(L"sharectl.exe", L"list --messages"), &out), 0u) << out;
  auto row = [](int slot, uint32_t id, DWORD pid, const char* state, int pending,
                const std::wstring& event) {
    char line[160];
    std::snprintf(line, sizeof line, "%4d %10u %11lu %11d %-6s %7d  ", slot, id,
                  static_cast<unsigned long>(pid), 0, state, pending);
    return line + testsupport::Narrow(event) + "\n";
  };
  for (const std::string& line :
       {row(0, 1000, manager.Process().Pid(), "alive", 2, manager.Event()),
        row(1, 1001, gone.Process().Pid(), "stale", 0, gone.Event()),
        row(2, 1002, tray.Process().Pid(), "alive", 0, tray.Event()),
        std::string("buffer 0: 1000 55 7 1\n"), std::string("buffer 1: 1000 88 7 2\n"),
        std::string("3 records\n")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }

  ASSERT_EQ(RunTool(Tool(L"sharectl.exe", L"list --json"), &out), 0u) << out;
  EXPECT_NE(out.find("{\"slot\":1,\"id\":1001,\"value_a\":" + std::to_string(gone.Process().Pid()) +
                     ",\"value_b\":0,\"event\":\"" + testsupport::Narrow(gone.Event()) +
                     "\",\"state\":\"stale\",\"pending\":0}"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("messages"), std::string::npos) << out;
  ASSERT_EQ(RunTool(Tool(L"sharectl.exe", L"list --json --messages"), &out), 0u) << out;
  EXPECT_NE(out.find("\"state\":\"alive\",\"pending\":2,\"messages\":[{\"buffer\":0,\"words\":"
                     "[1000,55,7,1]},{\"buffer\":1,\"words\":[1000,88,7,2]}]}"),
            std::string::npos) << out;

  // Not a byte changed: the stale record is still there for the registry to wipe.
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_EQ(view_->Find(1001), 1);
  EXPECT_FALSE(keeper_->IsAppAlive(1001));  // the registry's own examination wipes it
  EXPECT_TRUE(view_->RecordIsZero(1));

  ASSERT_TRUE(Post(1000, MakeMessage(1000, sharetest::kQuitCode)));
  ASSERT_TRUE(Post(1002, MakeMessage(1002, sharetest::kQuitCode)));
}

}  // namespace
