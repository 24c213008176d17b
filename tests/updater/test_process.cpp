// Ending programs by image name and starting a program, with real stand-in processes run
// from a sandbox installation folder whose path has a blank in it.
#include <gtest/gtest.h>

#include "ProcessControl.h"
#include "Sandbox.h"

namespace {

using updatertest::Sandbox;
using updatertest::StartRecord;

constexpr DWORD kEndedCode = 0xFFFFFFF7;

std::wstring WithSeparator(std::wstring folder) {
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return folder;
}

DWORD ExitCodeAfter(const testsupport::ChildProcess& child, DWORD waitMs) {
  DWORD code = 0;
  return child.Wait(waitMs, &code) ? code : STILL_ACTIVE;
}

TEST(ProcessEnd, EndsEveryInstanceOfTheExactNameOnly) {
  Sandbox box;
  ASSERT_TRUE(box.Start(L"DoZozi.exe"));
  ASSERT_TRUE(box.Start(L"DoZozi.exe"));
  // Other letter case, in a folder of its own (the file system ignores case).
  ASSERT_TRUE(box.Start(L"other\\dozozi.exe"));
  ASSERT_TRUE(box.Start(L"sub\\DoZozi.EXE"));

  EXPECT_TRUE(velqor::ProcessEndAPP("DoZozi.exe"));

  for (const auto* child : box.Started(L"DoZozi.exe")) {
    EXPECT_EQ(ExitCodeAfter(*child, 5000), kEndedCode);
  }
  EXPECT_EQ(ExitCodeAfter(*box.Started(L"other\\dozozi.exe")[0], 300), STILL_ACTIVE);
  EXPECT_EQ(ExitCodeAfter(*box.Started(L"sub\\DoZozi.EXE")[0], 0), STILL_ACTIVE);
}

TEST(ProcessEnd, NoMatchIsYesAndTheCallerIsNeverEnded) {
  Sandbox box;
  ASSERT_TRUE(box.Start(L"ZaZid.exe"));
  EXPECT_TRUE(velqor::ProcessEndAPP("logo.gif"));
  EXPECT_TRUE(velqor::ProcessEndAPP("ZaZid.ex"));
  EXPECT_TRUE(velqor::ProcessEndAPP(""));
  EXPECT_EQ(ExitCodeAfter(*box.Started(L"ZaZid.exe")[0], 300), STILL_ACTIVE);

  // This very test program: a listing that names the updater's own file must not end
  // the run that is placing it.
  char self[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string own = self;
  own = own.substr(own.rfind('\\') + 1);
  EXPECT_TRUE(velqor::ProcessEndAPP(own));
  SUCCEED() << "still running after ending " << own;
}

TEST(RunFile, QuotesThePathWithBlanksAndAddsParameters) {
  Sandbox box;
  ASSERT_TRUE(box.Place(L"ZaZid.exe"));
  // Unquoted, the system would take "<root>\Velqor.exe" for the program.
  ASSERT_TRUE(testsupport::FileExists(box.Root() + L"Velqor Suite\\ZaZid.exe"));
  ASSERT_TRUE(::CopyFileW(updatertest::StandIn().c_str(), (box.Root() + L"Velqor.exe").c_str(),
                          FALSE));
  const std::wstring path = box / L"ZaZid.exe";
  wchar_t cwd[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, cwd);

  ASSERT_TRUE(velqor::RunFile(path, L"", true));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return box.Starts(L"ZaZid.exe").size() == 1; }, 10000));
  ASSERT_TRUE(velqor::RunFile(path, L"-k now", false));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return box.Starts(L"ZaZid.exe").size() == 2; }, 10000));

  std::vector<StartRecord> starts = box.Starts(L"ZaZid.exe");
  EXPECT_EQ(starts[0].commandLine, L"\"" + path + L"\"");
  EXPECT_EQ(starts[0].flags & STARTF_USESHOWWINDOW, 0u) << "shown: the program's own default";
  EXPECT_EQ(WithSeparator(starts[0].cwd), WithSeparator(cwd)) << "the caller's current folder";
  EXPECT_EQ(starts[1].commandLine, L"\"" + path + L"\" -k now");
  EXPECT_EQ(starts[1].flags & STARTF_USESHOWWINDOW, DWORD(STARTF_USESHOWWINDOW));
  EXPECT_EQ(starts[1].show, SW_HIDE);
  std::vector<StartRecord> decoy = Sandbox::ReadStarts(box.Root() + L"Velqor.exe.started");
  for (const StartRecord& r : decoy) Sandbox::EndPid(r.pid);
  EXPECT_TRUE(decoy.empty());
}

TEST(RunFile, AMissingProgramIsNo) {
  Sandbox box;
  EXPECT_FALSE(velqor::RunFile(box / L"ZaZid.exe", L"", true));
}

}  // namespace
