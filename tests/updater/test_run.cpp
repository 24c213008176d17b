// The update run over a sandbox installation: the order of its calls, what it writes to
// the three INI files and when it stops without a word. Runs that fetch files are in
// test_fetch.cpp.
#include <gtest/gtest.h>

#include "Sandbox.h"
#include "UpdateRun.h"

namespace {

using updatertest::Ini;
using updatertest::RunRecorder;
using updatertest::RunUpdate;
using updatertest::Sandbox;
using updatertest::WriteRefusal;
using Calls = std::vector<std::wstring>;

// The pieces join at compile time, so UPDATE_HOST_SETTING has to be a string literal. A finished
// run leaves this text in ServerName, even where UpdateConfig.ini named another server before.
const std::wstring kDefaultServer =
    L"http://" UPDATE_HOST_SETTING L":9081/qel-mrtv/pnlx-nuk";
// The run makes these three calls in this order for each entry it begins, before it looks at the
// entry's versions.
const Calls kEndSuite = {L"end ZaZid.exe", L"end RIVeroVova.exe", L"end DoZozi.exe"};

// Expected calls are built as one list and compared whole, so an extra, missing or misplaced call
// fails the test.
Calls Concat(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The tail of a finished run: the end is reported first, and only then is the manager started.
Calls Done(const Sandbox& box) {
  return {L"ended Done", L"run " + (box / L"ZaZid.exe") + L"||shown"};
}

// Three entries are counted, and none is newer: 0.0 and 0 both equal the installed 0.0, and the
// absent Value2 does not stop the run either. The suite is still ended once per entry, hence three
// times kEndSuite.
TEST(UpdateRun, NothingNewerEndsTheSuiteForEveryEntryAndFinishes) {
  Sandbox box;
  for (const wchar_t* app : {L"ZaZid.exe", L"RIVeroVova.exe", L"DoZozi.exe"}) {
    ASSERT_TRUE(box.Start(app)) << app;
  }
  // No UpdateConfig.ini at all: every installed entry reads "0.0".
  box.WriteListing(
      "[UpdateConfig]\r\nVersion=2.5\r\n[VelqorNum]\r\nNum=3\r\n"
      "[FilesVersion]\r\nValue1=0.0\r\nValue3=0\r\n[FilesValue]\r\nValue1=a.exe\r\n");
  // A finished run deletes this file, and a stopped one leaves it, so its presence afterwards
  // tells the two apart.
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"Data\\zqcommdb.db3", "db"));

  RunRecorder host;
  RunUpdate(box.Install(), host);

  // The address is the server name, a slash and the update folder. Both are empty without
  // UpdateConfig.ini, which leaves "/".
  EXPECT_EQ(host.calls, Concat({{L"url /"}, kEndSuite, kEndSuite, kEndSuite, Done(box)}));
  for (const wchar_t* app : {L"ZaZid.exe", L"RIVeroVova.exe", L"DoZozi.exe"}) {
    DWORD code = 0;
    EXPECT_TRUE(box.Started(app)[0]->Wait(5000, &code)) << app;
    EXPECT_EQ(code, 0xFFFFFFF7u) << app;
  }
  EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"2.5");
  EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ServerName"), kDefaultServer);
  EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"UpdateFolder"), L"<none>");
  EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value1"), L"<none>") << "nothing was fetched";
  EXPECT_EQ(Ini(box.VersionIni(), L"800-13", L"Ver"), L"2.5");
  EXPECT_FALSE(testsupport::FileExists(box / L"Data\\zqcommdb.db3"));
  // The manager is started again from its quoted path in a folder with a blank.
  ASSERT_TRUE(host.RunResult);
  // The first start is the test's own from the top, the second is the run's. The start record is
  // written by the new process, so it has to be waited for.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return box.Starts(L"ZaZid.exe").size() == 2; }, 10000));
  EXPECT_EQ(box.Starts(L"ZaZid.exe")[1].commandLine, L"\"" + (box / L"ZaZid.exe") + L"\"");
}

// An empty, zero or negative count means no entries, and the run goes straight to its closing
// steps. A text that is no integer stops it before anything is written.
TEST(UpdateRun, EntryCountEmptyOrNotPositiveFinishesAndNonIntegerStops) {
  const struct {
    const char* num;
    bool finishes;
  } rows[] = {{"", true}, {"0", true}, {"-3", true}, {"x", false}, {"1.5", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "Num=[" << row.num << "]");
    Sandbox box;
    // Version 9.0 would be newer than anything installed, but with no positive count the entry is
    // never reached, so no call to end the suite is expected.
    box.WriteListing(std::string("[UpdateConfig]\r\nVersion=3.0\r\n[VelqorNum]\r\nNum=") +
                     row.num + "\r\n[FilesVersion]\r\nValue1=9.0\r\n");
    box.WriteState(
        "[UpdateConfig]\r\nVersion=1.0\r\nServerName=http://127.0.0.1:1/srv\r\n"
        "UpdateFolder=u7\r\n");
    ASSERT_TRUE(testsupport::WriteFileBytes(box / L"Data\\zqcommdb.db3", "db"));

    RunRecorder host;
    RunUpdate(box.Install(), host);

    if (row.finishes) {
      EXPECT_EQ(host.calls, Concat({{L"url http://127.0.0.1:1/srv/u7"}, Done(box)}));
      EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"3.0");
      // The server recorded before is replaced by the default, although this run used the recorded
      // one for its address.
      EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ServerName"), kDefaultServer);
      EXPECT_EQ(Ini(box.VersionIni(), L"800-13", L"Ver"), L"3.0");
      EXPECT_FALSE(testsupport::FileExists(box / L"Data\\zqcommdb.db3"));
    } else {
      // A stopped run reports Stopped, does not start the manager and leaves both INI files and
      // the database as they were.
      EXPECT_EQ(host.calls, (Calls{L"url http://127.0.0.1:1/srv/u7", L"ended Stopped"}));
      EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"1.0");
      EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ServerName"), L"http://127.0.0.1:1/srv");
      EXPECT_FALSE(testsupport::FileExists(box.VersionIni()));
      EXPECT_TRUE(testsupport::FileExists(box / L"Data\\zqcommdb.db3"));
    }
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"UpdateFolder"), L"u7");
  }
}

TEST(UpdateRun, AnEntryVersionThatIsNoNumberStopsAtThatEntry) {
  const struct {
    const char* files;  // [FilesVersion] of the listing
    const char* state;  // [FilesVersion] of UpdateConfig.ini
    // Counts the entry that fails too, because the suite is ended before its versions are
    // converted.
    int entriesStarted;
  } rows[] = {
      {"Value1=1.0.0.5\r\nValue2=9\r\n", "", 1},
      {"Value1=0.5\r\nValue2=2.0\r\n", "Value1=0.5\r\nValue2=abc\r\n", 2},
      {"Value1=0.5\r\nValue2=\r\n", "Value1=0.5\r\n", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "listing " << row.files << " installed " << row.state);
    Sandbox box;
    box.WriteListing(std::string("[UpdateConfig]\r\nVersion=3.0\r\n[VelqorNum]\r\nNum=3\r\n"
                                 "[FilesVersion]\r\n") + row.files);
    box.WriteState(std::string("[UpdateConfig]\r\nVersion=1.0\r\n[FilesVersion]\r\n") + row.state);

    RunRecorder host;
    RunUpdate(box.Install(), host);

    Calls expected = {L"url /"};
    // Num is 3, so a run that skipped the bad entry and went on would show a further round here.
    for (int i = 0; i < row.entriesStarted; ++i) expected = Concat({expected, kEndSuite});
    expected.push_back(L"ended Stopped");
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"1.0");
    EXPECT_FALSE(testsupport::FileExists(box.VersionIni()));
  }
}

// The two blocks pin the order of the closing writes: Version in UpdateConfig.ini, then Ver in
// version.ini, and after these ServerName and the deletion of the database. With no entries, the
// run reaches them directly.
TEST(UpdateRun, ARefusedWriteStopsTheRunWhereItStands) {
  {
    SCOPED_TRACE("UpdateConfig.ini refuses writes");
    Sandbox box;
    box.WriteListing("[UpdateConfig]\r\nVersion=3.0\r\n[VelqorNum]\r\nNum=0\r\n");
    box.WriteState("[UpdateConfig]\r\nVersion=1.0\r\nServerName=http://127.0.0.1:1\r\n");
    ASSERT_TRUE(testsupport::WriteFileBytes(box / L"Data\\zqcommdb.db3", "db"));
    RunRecorder host;
    {
      // The inner block ends the refusal before the checks below read the same file.
      WriteRefusal refusal(box.State());
      ASSERT_TRUE(refusal.Held());
      RunUpdate(box.Install(), host);
    }
    EXPECT_EQ(host.calls, (Calls{L"url http://127.0.0.1:1/", L"ended Stopped"}))
        << "stopped: the window stays Running";
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"1.0");
    EXPECT_FALSE(testsupport::FileExists(box.VersionIni()));
    EXPECT_TRUE(testsupport::FileExists(box / L"Data\\zqcommdb.db3"));
  }
  {
    SCOPED_TRACE("version.ini refuses writes: the suite version is already recorded");
    Sandbox box;
    box.WriteListing("[UpdateConfig]\r\nVersion=3.0\r\n[VelqorNum]\r\nNum=0\r\n");
    box.WriteState("[UpdateConfig]\r\nVersion=1.0\r\nServerName=http://127.0.0.1:1\r\n");
    ASSERT_TRUE(testsupport::WriteFileBytes(box.VersionIni(), "[800-13]\r\nVer=1.0\r\n"));
    ASSERT_TRUE(testsupport::WriteFileBytes(box / L"Data\\zqcommdb.db3", "db"));
    RunRecorder host;
    {
      WriteRefusal refusal(box.VersionIni());
      RunUpdate(box.Install(), host);
    }
    EXPECT_EQ(host.calls, (Calls{L"url http://127.0.0.1:1/", L"ended Stopped"}));
    // The first write stays and is not rolled back when the second fails, while ServerName below
    // still has its old value.
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"3.0");
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ServerName"), L"http://127.0.0.1:1");
    EXPECT_EQ(Ini(box.VersionIni(), L"800-13", L"Ver"), L"1.0");
    EXPECT_TRUE(testsupport::FileExists(box / L"Data\\zqcommdb.db3"));
  }
}

// Deleting the database and starting the manager are the two steps whose failure does not turn
// Done into Stopped.
TEST(UpdateRun, AHeldDatabaseFileAndAMissingManagerAreIgnored) {
  Sandbox box;
  // Without a [VelqorNum] section the count reads as empty, which means no entries.
  box.WriteListing("[UpdateConfig]\r\nVersion=3.0\r\n");
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"Data\\zqcommdb.db3", "db"));
  // Share mode 0 makes any deletion fail with a sharing violation until the handle is closed.
  HANDLE held = ::CreateFileW((box / L"Data\\zqcommdb.db3").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  RunRecorder host;
  RunUpdate(box.Install(), host);
  ::CloseHandle(held);
  EXPECT_EQ(host.calls, Concat({{L"url /"}, Done(box)}));
  // The start was tried and failed, but Done had already been reported.
  EXPECT_FALSE(host.RunResult);
  EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ServerName"), kDefaultServer);
  EXPECT_TRUE(testsupport::FileExists(box / L"Data\\zqcommdb.db3"));
}

}  // namespace
