// Finding and ending suite programs by the path of their executable, with real stand-in
// processes in temporary folders.
#include <gtest/gtest.h>

#include "GuardNames.h"
#include "ProcessList.h"
#include "SuiteFolder.h"

namespace {

using guard::AnyPrimaryAppRunning;
using guard::EndProcessByPath;
using guard::EndSuiteApps;
using guard::FindProcessByPath;
using guardtest::SuiteFolder;
using guardtest::Upper;

// One folder has the program running, the other only has the file placed, so a match on the name
// alone would show up as a wrong non-zero result.
TEST(FindProcessByPath, MatchesTheFullPathInAnyCaseAndOnlyThere) {
  SuiteFolder here, elsewhere;
  ASSERT_TRUE(here.Start(L"ZaZid.exe"));
  ASSERT_TRUE(elsewhere.Place(L"ZaZid.exe"));
  DWORD pid = here.First(L"ZaZid.exe").Pid();

  EXPECT_EQ(FindProcessByPath(here / L"ZaZid.exe"), pid);
  EXPECT_EQ(FindProcessByPath(Upper(here / L"ZaZid.exe")), pid);
  EXPECT_EQ(FindProcessByPath(elsewhere / L"ZaZid.exe"), 0u) << "same name, other folder";
  // Only the ".exe" is missing here, so a comparison that stops at the end of the shorter text
  // would wrongly match.
  EXPECT_EQ(FindProcessByPath(here.Path() + L"ZaZid"), 0u) << "a prefix is no match";
}

TEST(FindProcessByPath, BareNameMatchesWhereverTheProgramRuns) {
  SuiteFolder folder;
  // A name no other process in the prefix has.
  std::wstring name = L"guardbare" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(folder.Start(name));
  EXPECT_EQ(FindProcessByPath(Upper(name)), folder.First(name).Pid());
}

// The ASSERT_NE before the end matters: without it the final 0 could also mean that the program
// had never been found.
TEST(FindProcessByPath, AnEndedProgramIsNoLongerFound) {
  SuiteFolder folder;
  ASSERT_TRUE(folder.Start(L"ravd.exe"));
  std::wstring path = folder / L"ravd.exe";
  ASSERT_NE(FindProcessByPath(path), 0u);
  EndProcessByPath(path);
  EXPECT_TRUE(folder.EndedByGuard(L"ravd.exe"));
  EXPECT_EQ(FindProcessByPath(path), 0u);
  EndProcessByPath(path);  // nothing left to end: nothing happens
}

TEST(EndProcessByPath, EndsOnlyTheFirstOfTwoFromOnePath) {
  SuiteFolder folder;
  ASSERT_TRUE(folder.Start(L"Celvix.exe"));
  ASSERT_TRUE(folder.Start(L"Celvix.exe"));
  auto both = folder.Started(L"Celvix.exe");
  std::wstring path = folder / L"Celvix.exe";
  // Which of the two instances comes first depends on the order of the process list, so the test
  // asks for it and derives from the answer which one must end and which must stay.
  DWORD first = FindProcessByPath(path);
  ASSERT_TRUE(first == both[0]->Pid() || first == both[1]->Pid()) << first;
  const testsupport::ChildProcess* ended = first == both[0]->Pid() ? both[0] : both[1];
  const testsupport::ChildProcess* other = ended == both[0] ? both[1] : both[0];

  EndProcessByPath(path);
  // Starts at 1 so that the 0 expected below can only come from Wait.
  DWORD code = 1;
  ASSERT_TRUE(ended->Wait(5000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(other->Wait(300)) << "the second instance must survive one call";
  EXPECT_EQ(FindProcessByPath(path), other->Pid());
}

// First the right name runs in the wrong folder and a secondary program in the right one, which
// must give false. Only then does a primary program start in the installation folder, so the
// change to true is due to that program alone.
TEST(SuiteApps, PrimaryRunningLooksOnlyInTheInstallationFolder) {
  SuiteFolder install, elsewhere;
  ASSERT_TRUE(elsewhere.Start(L"ZaZid.exe"));
  ASSERT_TRUE(install.Start(L"DoZozi.exe"));
  EXPECT_FALSE(AnyPrimaryAppRunning(install.Path())) << "primary only elsewhere, secondary here";
  ASSERT_TRUE(install.Start(L"idrovel\\idrovel3.exe"));
  EXPECT_TRUE(AnyPrimaryAppRunning(install.Path())) << "the last row, in its subfolder";
}

// Every listed program running from the folder, plus one of a listed name elsewhere.
class EndSuiteAppsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on the whole
  // set having been started.
  void SetUp() override {
    for (const wchar_t* app : guardnames::kPrimaryApps) ASSERT_TRUE(install.Start(app)) << app;
    for (const wchar_t* app : guardnames::kSecondaryApps) ASSERT_TRUE(install.Start(app)) << app;
    ASSERT_TRUE(elsewhere.Start(L"Mendral.exe"));
    ASSERT_TRUE(elsewhere.Start(L"halvex.exe"));
  }
  // Takes a range of pointers so that both name lists can be passed whatever their lengths. The
  // trace names the entry that fails.
  void ExpectEnded(const wchar_t* const* begin, const wchar_t* const* end, bool ended) {
    for (auto app = begin; app != end; ++app) {
      SCOPED_TRACE(*app);
      if (ended) {
        EXPECT_TRUE(install.EndedByGuard(*app));
      } else {
        EXPECT_TRUE(install.First(*app).Running());
      }
    }
  }
  void ExpectElsewhereSurvives() {
    EXPECT_TRUE(elsewhere.First(L"Mendral.exe").Running());
    EXPECT_TRUE(elsewhere.First(L"halvex.exe").Running());
  }
  SuiteFolder install, elsewhere{L"guard-else"};
};

// The programs that must end are checked before the survivors, so a survivor is looked at when the
// call has already had its effect on the others.
TEST_F(EndSuiteAppsTest, QuitModeEndsOnlyTheSecondaryList) {
  EndSuiteApps(install.Path(), false);
  ExpectEnded(std::begin(guardnames::kSecondaryApps), std::end(guardnames::kSecondaryApps), true);
  ExpectEnded(std::begin(guardnames::kPrimaryApps), std::end(guardnames::kPrimaryApps), false);
  ExpectElsewhereSurvives();
}

TEST_F(EndSuiteAppsTest, KillModeEndsBothLists) {
  EndSuiteApps(install.Path(), true);
  ExpectEnded(std::begin(guardnames::kPrimaryApps), std::end(guardnames::kPrimaryApps), true);
  ExpectEnded(std::begin(guardnames::kSecondaryApps), std::end(guardnames::kSecondaryApps), true);
  ExpectElsewhereSurvives();
}

TEST(SuiteApps, AProgramWhoseFileIsNotInTheFolderIsLeftAlone) {
  // Without its file in the folder an entry is skipped, even when the path would match a
  // running program: here by bare name, as with an empty installation folder, from a
  // current folder that holds no listed file.
  SuiteFolder folder;
  testsupport::TempDir empty(L"guard-cwd");
  ASSERT_TRUE(folder.Start(L"kelmot.exe"));
  wchar_t cwd[MAX_PATH];
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  // The current folder belongs to the whole process, so it is set back before the check and no
  // ASSERT stands in between that could leave early. Windows also refuses to remove a folder that
  // is some process's current one, which would keep the temporary folder from going away.
  ASSERT_TRUE(::SetCurrentDirectoryW(empty.Path().c_str()));
  EndSuiteApps(L"", true);
  ::SetCurrentDirectoryW(cwd);
  EXPECT_TRUE(folder.First(L"kelmot.exe").Running());
}

}  // namespace
