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

  EXPECT_TRUE(velqor::ProcessEndAPP("DoZozi.exe", box.Install()));

  for (const auto* child : box.Started(L"DoZozi.exe")) {
    EXPECT_EQ(ExitCodeAfter(*child, 5000), kEndedCode);
  }
  EXPECT_EQ(ExitCodeAfter(*box.Started(L"other\\dozozi.exe")[0], 300), STILL_ACTIVE);
  EXPECT_EQ(ExitCodeAfter(*box.Started(L"sub\\DoZozi.EXE")[0], 0), STILL_ACTIVE);
}

TEST(ProcessEnd, NoMatchIsYesAndTheCallerIsNeverEnded) {
  Sandbox box;
  ASSERT_TRUE(box.Start(L"ZaZid.exe"));
  EXPECT_TRUE(velqor::ProcessEndAPP("logo.gif", box.Install()));
  EXPECT_TRUE(velqor::ProcessEndAPP("ZaZid.ex", box.Install()));
  EXPECT_TRUE(velqor::ProcessEndAPP("", box.Install()));
  EXPECT_EQ(ExitCodeAfter(*box.Started(L"ZaZid.exe")[0], 300), STILL_ACTIVE);

  // This very test program: a listing that names the updater's own file must not end
  // the run that is placing it.
  char self[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string own = self;
  own = own.substr(own.rfind('\\') + 1);
  EXPECT_TRUE(velqor::ProcessEndAPP(own, box.Install()));
  SUCCEED() << "still running after ending " << own;
}

// Strangers' processes: a listing names an image, and the run ends it only where the
// installation keeps it. A program of the same name anywhere else is another's.
TEST(ProcessEnd, StrangersProcessesOfTheSameNameAreLeftAlone) {
  Sandbox box;
  ASSERT_TRUE(box.Start(L"victim.exe"));
  ASSERT_TRUE(box.Start(L"idrovel\\victim.exe")) << "a subfolder of the installation";
  const std::wstring strangers[] = {
      box.Root() + L"Elsewhere\\victim.exe",
      // Begins with the installation folder's text, but is another folder.
      box.Root() + L"Velqor Suite Old\\victim.exe",
      box.Root() + L"victim.exe",
  };
  for (const std::wstring& path : strangers) ASSERT_TRUE(box.StartAt(path)) << testsupport::Narrow(path);

  EXPECT_TRUE(velqor::ProcessEndAPP("victim.exe", box.Install()));

  EXPECT_EQ(ExitCodeAfter(*box.Started(L"victim.exe")[0], 5000), kEndedCode);
  EXPECT_EQ(ExitCodeAfter(*box.Started(L"idrovel\\victim.exe")[0], 5000), kEndedCode);
  for (const std::wstring& path : strangers) {
    EXPECT_EQ(ExitCodeAfter(*box.Started(path)[0], 300), STILL_ACTIVE) << testsupport::Narrow(path);
  }
}

// The installation folder as the caller spells it: other letter case, no trailing
// separator, its 8.3 alias where the file system makes one. Its programs are still its own.
TEST(ProcessEnd, TheInstallationFolderMatchesInAnySpelling) {
  Sandbox box;
  std::wstring upper = box.Install();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
  std::wstring bare = box.Install();
  bare.pop_back();
  wchar_t shortForm[MAX_PATH] = {};
  ::GetShortPathNameW(box.Install().c_str(), shortForm, MAX_PATH);
  std::vector<std::wstring> spellings = {upper, bare};
  if (*shortForm && box.Install() != shortForm) spellings.push_back(shortForm);
  for (const std::wstring& folder : spellings) {
    SCOPED_TRACE(testsupport::Narrow(folder));
    ASSERT_TRUE(box.Start(L"DoZozi.exe"));
    EXPECT_TRUE(velqor::ProcessEndAPP("DoZozi.exe", folder));
    EXPECT_EQ(ExitCodeAfter(*box.Started(L"DoZozi.exe").back(), 5000), kEndedCode);
    box.EndStarted();
  }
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
