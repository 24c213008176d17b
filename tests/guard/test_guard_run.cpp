// Ostrel.exe end to end under Wine: an installation folder named in the prefix's registry,
// stand-in suite programs started from it and from elsewhere, stand-in registrants for
// 1000 to 1003 in the shared registry, and the built Sablink.dll copied into the folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GuardNames.h"
#include "MainForm.h"
#include "ProcessList.h"
#include "Registrants.h"
#include "Startup.h"
#include "SuiteFolder.h"

// The guard's globals, for the form created in this process.
extern "C" {
bool bKill = false;
TMainForm* MainForm = nullptr;
}
// Creating the form in this process fills this in, and the form test reads it back. Guards started
// as Ostrel.exe have globals of their own, so nothing set here reaches them.
std::wstring strInstallPath;

namespace {

using guardtest::Registrants;
using guardtest::SuiteFolder;
using testsupport::BinDir;
using testsupport::ChildProcess;
using testsupport::Quote;

using guardnames::kPrimaryApps;
using guardnames::kSecondaryApps;
using guardnames::kSetupKey;
using guardnames::kTolvaneKey;

// Any failure to open the key counts as absence, denied access included.
bool KeyExists(const wchar_t* path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

// HKLM\SOFTWARE\Tolvane\Setup as the test found it, put back at the end.
class SetupKey {
 public:
  // Must run before a test writes to the key, since what it reads here is what the destructor puts
  // back. If the key cannot be opened, hadSetup_ stays false and nothing is saved.
  SetupKey() : hadTolvane_(KeyExists(kTolvaneKey)) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return;
    }
    hadSetup_ = true;
    DWORD subKeys = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    // Only values are saved, while the destructor deletes the whole tree, so subkeys would be
    // lost.
    if (subKeys != 0) ADD_FAILURE() << "the Setup key has subkeys a test could not put back";
    for (DWORD i = 0;; ++i) {
      wchar_t name[16384];
      DWORD nameLen = 16384, type = 0, size = 0;
      // The first call asks for the name, type and data size only; the buffer is then allocated
      // and a second call fills it. The loop ends at the first index that yields no value.
      if (::RegEnumValueW(key, i, name, &nameLen, nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS) {
        break;
      }
      Saved v{std::wstring(name, nameLen), type, std::vector<BYTE>(size)};
      // The first call replaced nameLen with the length of the name without its terminator, so the
      // full capacity has to be set again.
      nameLen = 16384;
      ::RegEnumValueW(key, i, name, &nameLen, nullptr, &type, size ? v.data.data() : nullptr,
                      &size);
      saved_.push_back(std::move(v));
    }
    ::RegCloseKey(key);
  }
  // Deletes what the test left, then handles three starting states. If Setup existed, it is
  // recreated with its saved values. If neither key existed, the Tolvane parent that came into
  // being along with Setup is removed too. If only the parent existed, it stays.
  ~SetupKey() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSetupKey);
    if (hadSetup_) {
      HKEY key = nullptr;
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
      for (const Saved& v : saved_) {
        ::RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.empty() ? nullptr : v.data.data(),
                         static_cast<DWORD>(v.data.size()));
      }
      ::RegCloseKey(key);
    } else if (!hadTolvane_) {
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTolvaneKey);
    }
  }

  // Creates the key if it is missing, parent included, or opens the existing one. The byte count
  // includes the terminator: "C:\g\" has 5 characters and is stored as 12 bytes. A failed
  // assertion leaves only this function, not the calling test.
  static void SetInstallPath(const std::wstring& path) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              0);
    ASSERT_EQ(::RegSetValueExW(key, guardnames::kInstallPathValue, 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(path.c_str()),
                               static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              0);
    ::RegCloseKey(key);
  }
  static void Remove() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSetupKey); }

 private:
  struct Saved {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  bool hadTolvane_ = false;
  bool hadSetup_ = false;
  std::vector<Saved> saved_;
};

class GuardRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::FileExists(BinDir() + L"Ostrel.exe"));
    ASSERT_TRUE(registrants.Ready()) << "Sablink.dll from the build";
    // The guard loads the library from the installation folder, so the built one is copied there.
    // Tests that need it absent or replaced change this copy.
    ASSERT_TRUE(::CopyFileW(Registrants::Sablink().c_str(), (install / guardnames::kSablinkFile).c_str(),
                            FALSE));
    SetupKey::SetInstallPath(install.Path());
    for (uint32_t id : {1000u, 1001u, 1002u, 1003u}) ASSERT_TRUE(registrants.Start(id)) << id;
  }

  // Runs the guard with the text after its program name; its exit code.
  static DWORD RunGuard(const std::wstring& tail, const std::wstring& workDir = L"") {
    ChildProcess guard;
    // The tail is passed on unaltered, trailing spaces included, which the switch tests rely on.
    // An empty tail adds no separating space either.
    std::wstring cmd = Quote(BinDir() + L"Ostrel.exe") + (tail.empty() ? L"" : L" " + tail);
    if (!guard.Start(cmd, workDir)) {
      ADD_FAILURE() << "Ostrel.exe did not start";
      // Differs from the exit code 0 the tests expect, so a guard that did not start also fails
      // the caller's comparison.
      return ~0u;
    }
    DWORD code = ~0u;
    if (!guard.Wait(15000, &code)) ADD_FAILURE() << "the guard did not end by itself";
    return code;
  }

  // What 1000, 1001 and 1002 fetched (1003 is never notified).
  void ExpectNotified(bool notified) {
    // The registrants fetch and record in their own processes, so their records may be compared
    // only once they have settled.
    ASSERT_TRUE(registrants.Settle());
    // The numbers are written out and not taken from kNotifications, so a change to that table
    // alone cannot shift the expectation. A record reads "msg 1000 55 clean": word 0 is the id,
    // word 1 the code, and "clean" means the other 256 words were zero.
    const std::pair<uint32_t, uint32_t> table[] = {{1000, 55}, {1001, 88}, {1002, 104}};
    for (auto [id, code] : table) {
      SCOPED_TRACE(id);
      std::vector<std::string> expected;
      if (notified) {
        expected.push_back("msg " + std::to_string(id) + " " + std::to_string(code) + " clean");
      }
      // The whole list is compared, so a repeated message fails as surely as a missing one.
      EXPECT_EQ(registrants.Messages(id), expected);
    }
    EXPECT_TRUE(registrants.Messages(1003).empty());
  }

  SetupKey setupKey;
  SuiteFolder install{L"guard-install"};
  SuiteFolder elsewhere{L"guard-elsewhere"};
  Registrants registrants;
};

TEST_F(GuardRun, KillNotifiesOnceThenEndsEveryListedProgramOfTheFolder) {
  for (const wchar_t* app : kPrimaryApps) ASSERT_TRUE(install.Start(app)) << app;
  for (const wchar_t* app : kSecondaryApps) ASSERT_TRUE(install.Start(app)) << app;
  // These two carry listed names but run from another folder. Their survival shows that processes
  // are matched by full path and not by name alone.
  ASSERT_TRUE(elsewhere.Start(L"torvin.exe"));
  ASSERT_TRUE(elsewhere.Start(L"pesdral.exe"));

  EXPECT_EQ(RunGuard(L"-k"), 0u);
  ExpectNotified(true);
  for (const wchar_t* app : kPrimaryApps) EXPECT_TRUE(install.EndedByGuard(app)) << app;
  for (const wchar_t* app : kSecondaryApps) EXPECT_TRUE(install.EndedByGuard(app)) << app;
  EXPECT_TRUE(elsewhere.First(L"torvin.exe").Running());
  EXPECT_TRUE(elsewhere.First(L"pesdral.exe").Running());
}

// One primary program running from the folder is enough to hold back quit mode: no notification,
// no ending, and still exit code 0.
TEST_F(GuardRun, QuitWhileThePrimaryProgramRunsFromTheFolderDoesNothing) {
  ASSERT_TRUE(install.Start(L"ZaZid.exe"));
  ASSERT_TRUE(install.Start(L"pesdral.exe"));
  EXPECT_EQ(RunGuard(L"-quit"), 0u);
  ExpectNotified(false);
  EXPECT_TRUE(install.First(L"ZaZid.exe").Running());
  EXPECT_TRUE(install.First(L"pesdral.exe").Running());
}

TEST_F(GuardRun, QuitWhileAPrimaryNameRunsOnlyElsewhereEndsTheSecondaryPrograms) {
  // Placed but not started: the files exist in the folder while the processes of those names run
  // elsewhere. A primary program's file alone must not hold back quit mode.
  ASSERT_TRUE(install.Place(L"ZaZid.exe"));
  ASSERT_TRUE(install.Place(L"idrovel\\idrovel3.exe"));
  ASSERT_TRUE(elsewhere.Start(L"ZaZid.exe"));
  ASSERT_TRUE(elsewhere.Start(L"idrovel\\idrovel3.exe"));
  ASSERT_TRUE(install.Start(L"kelmot.exe"));
  ASSERT_TRUE(install.Start(L"dolvenRask.exe"));

  EXPECT_EQ(RunGuard(L"-quit"), 0u);
  ExpectNotified(true);
  EXPECT_TRUE(install.EndedByGuard(L"kelmot.exe"));
  EXPECT_TRUE(install.EndedByGuard(L"dolvenRask.exe"));
  EXPECT_TRUE(elsewhere.First(L"ZaZid.exe").Running());
  EXPECT_TRUE(elsewhere.First(L"idrovel\\idrovel3.exe").Running());
}

// Case is ignored, but the tail must match as a whole: "-k " has three characters and is refused.
// "-QUIT" can act here because no primary program is running from the folder.
TEST_F(GuardRun, OnlyAWholeSwitchInAnyCaseActs) {
  struct Case {
    const wchar_t* tail;
    bool acts;
  } cases[] = {
      {L"-K", true}, {L"-QUIT", true},  {L"-k ", false},     {L"/k", false},
      {L"/quit", false}, {L"-k -quit", false}, {L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Narrow(L"switch [" + std::wstring(c.tail) + L"]"));
    ASSERT_TRUE(install.Start(L"RiVeroVova.exe"));
    EXPECT_EQ(RunGuard(c.tail), 0u);
    ExpectNotified(c.acts);
    if (c.acts) {
      EXPECT_TRUE(install.EndedByGuard(L"RiVeroVova.exe"));
    } else {
      EXPECT_TRUE(install.First(L"RiVeroVova.exe").Running());
    }
    install.StopAll();
    // ExpectNotified compares whole lists, so messages from one round must not carry over into the
    // next.
    registrants.Forget();
  }
}

TEST_F(GuardRun, ASecondInstanceEndsAtOnce) {
  // The mutex is not owned, only held open: its existence is what tells the guard that another
  // instance runs. The handle must therefore stay open until RunGuard returns.
  HANDLE first = ::CreateMutexW(nullptr, FALSE, guardnames::kMutex);
  ASSERT_NE(first, nullptr);
  // CreateMutexW also succeeds when the name is already in use and reports that only through
  // GetLastError.
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
      << "no other guard may run now";
  ASSERT_TRUE(install.Start(L"mirrok.exe"));
  EXPECT_EQ(RunGuard(L"-k"), 0u);
  ::CloseHandle(first);
  ExpectNotified(false);
  EXPECT_TRUE(install.First(L"mirrok.exe").Running());
}

TEST_F(GuardRun, NoReadableFolderEndsTheGuardDuringCreation) {
  // Run from the folder itself: were the folder read as empty, the bare names of the files
  // here would match and end the stand-in.
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"the Setup key is missing", [] { SetupKey::Remove(); }},
      {"InstallPath is no text", [] {
         // Recreates the key that the case before removed; the text value is then overwritten with
         // a number of type REG_DWORD.
         SetupKey::SetInstallPath(L"");
         HKEY key = nullptr;
         ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_SET_VALUE, &key), 0);
         const DWORD number = 1;
         ::RegSetValueExW(key, guardnames::kInstallPathValue, 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof number);
         ::RegCloseKey(key);
       }},
  };
  ASSERT_TRUE(install.Start(L"fennik.exe"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_EQ(RunGuard(L"-k", install.Path()), 0u);
    ExpectNotified(false);
    EXPECT_TRUE(install.First(L"fennik.exe").Running());
  }
}

TEST_F(GuardRun, WithoutSablinkNothingIsNotifiedButTheEndingGoesAhead) {
  // Removes the copy made by SetUp, so the guard finds no library in the folder.
  ASSERT_TRUE(::DeleteFileW((install / guardnames::kSablinkFile).c_str()));
  ASSERT_TRUE(install.Start(L"Ombrin.exe"));
  ASSERT_TRUE(install.Start(L"Mendral.exe"));
  EXPECT_EQ(RunGuard(L"-k"), 0u);
  ExpectNotified(false);
  EXPECT_TRUE(install.EndedByGuard(L"Ombrin.exe"));
  EXPECT_TRUE(install.EndedByGuard(L"Mendral.exe"));
}

TEST_F(GuardRun, AnEmptyInstallPathMatchesBareNamesFromTheCurrentFolder) {
  // The files are tested in the guard's current folder (the installation folder here, with
  // Sablink.dll); the processes match by bare name wherever they run.
  SetupKey::SetInstallPath(L"");
  // With an empty path the guard looks for plain "gulvat.exe", which exists in its current folder,
  // so the process of that name running elsewhere is ended. "jorvas.exe" has no file there, and
  // its process is left alone.
  ASSERT_TRUE(install.Place(L"gulvat.exe"));
  ASSERT_TRUE(elsewhere.Start(L"gulvat.exe"));
  ASSERT_TRUE(elsewhere.Start(L"jorvas.exe"));  // no such file in the current folder
  EXPECT_EQ(RunGuard(L"-k", install.Path()), 0u);
  ExpectNotified(true);
  EXPECT_TRUE(elsewhere.EndedByGuard(L"gulvat.exe"));
  EXPECT_TRUE(elsewhere.First(L"jorvas.exe").Running());
}

TEST_F(GuardRun, NothingPastANulInTheInstallPathReachesAPath) {
  // Read whole, "<folder>x.exe" NUL "\" would make every formed path name x.exe itself:
  // an unlisted program ended and loaded as the library.
  ASSERT_TRUE(install.Start(L"x.exe"));
  // Cut at the NUL, the value ends in "x.exe" with no separator, so a listed name is glued on, as
  // in "C:\g\x.exeZaZid.exe", and no such file exists. The library is not found either, hence no
  // notification.
  std::wstring value = install.Path() + L"x.exe" + std::wstring(1, L'\0') + L"\\";
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_SET_VALUE, &key), 0);
  // The length comes from value.size(), which counts the NUL in the middle, so the part behind it
  // really is stored.
  ASSERT_EQ(::RegSetValueExW(key, guardnames::kInstallPathValue, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            0);
  ::RegCloseKey(key);
  EXPECT_EQ(RunGuard(L"-k"), 0u);
  ExpectNotified(false);
  EXPECT_TRUE(install.First(L"x.exe").Running());
}

TEST_F(GuardRun, AnInstallPathWithoutItsSeparatorFindsNothing) {
  // Path ends with a separator, which is cut off here. The guard joins without adding one: "C:\g"
  // and "Quellan.exe" give "C:\gQuellan.exe", which does not exist.
  std::wstring bare = install.Path().substr(0, install.Path().size() - 1);
  SetupKey::SetInstallPath(bare);
  ASSERT_TRUE(install.Start(L"Quellan.exe"));
  EXPECT_EQ(RunGuard(L"-k"), 0u);
  ExpectNotified(false);
  EXPECT_TRUE(install.First(L"Quellan.exe").Running());
}

TEST_F(GuardRun, NotifiesTheThreeRegistrantsInTableOrderAndCallsNothingElse) {
  // The guard loads a recording library from the folder, which forwards to the real one.
  ASSERT_TRUE(::CopyFileW(Registrants::Sablink().c_str(), (install / L"Sablink.real.dll").c_str(),
                          FALSE));
  // Replaces the library SetUp copied, which the FALSE argument allows. The real one must lie
  // beside it as Sablink.real.dll, where the recording library looks for it.
  ASSERT_TRUE(::CopyFileW((testsupport::TestBinDir() + L"guard_spy.dll").c_str(),
                          (install / guardnames::kSablinkFile).c_str(), FALSE));
  EXPECT_EQ(RunGuard(L"-k"), 0u);
  ExpectNotified(true);

  std::string calls;
  ASSERT_TRUE(testsupport::ReadFileBytes(install / L"Sablink.calls.txt", &calls));
  // The record is compared in full, so an additional call such as OpenShare or Release would fail
  // the test. Each id is first asked for, answers 1 as its registrant is alive, and is then posted
  // to.
  std::string expected = "CreateComponent\nAttachShare 1\n";
  for (auto [id, code] : guardnames::kNotifications) {
    expected += "IsAppAlive " + std::to_string(id) + " 1\n";
    expected += "PostAppMsg " + std::to_string(id) + " " + std::to_string(code) + "\n";
  }
  EXPECT_EQ(calls, expected);
}

TEST_F(GuardRun, KillEndsThePrimaryListBeforeTheSecondaryEachInRowOrder) {
  std::vector<const wchar_t*> order(std::begin(kPrimaryApps), std::end(kPrimaryApps));
  order.insert(order.end(), std::begin(kSecondaryApps), std::end(kSecondaryApps));
  // Started in reverse, so that neither start order nor snapshot order can pass for it.
  for (auto app = order.rbegin(); app != order.rend(); ++app) {
    ASSERT_TRUE(install.Start(*app)) << testsupport::Narrow(*app);
  }
  EXPECT_EQ(RunGuard(L"-k"), 0u);

  // The system stamps each process's end; the guard ends one program per snapshot walk,
  // so the stamps follow its order.
  std::vector<uint64_t> ends;
  for (const wchar_t* app : order) {
    SCOPED_TRACE(testsupport::Narrow(app));
    // Has to come before the times are read, because the exit time is defined only once the
    // process has ended. The handle still held by the child object keeps the times available
    // afterwards.
    ASSERT_TRUE(install.EndedByGuard(app));
    FILETIME created, exited, kernel, user;
    ASSERT_TRUE(::GetProcessTimes(install.First(app).Handle(), &created, &exited, &kernel, &user));
    // Joins the two halves into one number of 100-nanosecond units, so that stamps compare as
    // plain integers.
    ends.push_back((uint64_t{exited.dwHighDateTime} << 32) | exited.dwLowDateTime);
  }
  for (size_t i = 1; i < ends.size(); ++i) {
    // Equal stamps are allowed, since two programs may end within one tick of the clock. The check
    // after the loop rules out the case where all stamps are equal and the order would prove
    // nothing.
    EXPECT_LE(ends[i - 1], ends[i]) << testsupport::Narrow(order[i - 1]) << " ended after "
                                    << testsupport::Narrow(order[i]);
  }
  EXPECT_LT(ends.front(), ends.back()) << "the stamps must be fine enough to tell the order";
}

TEST_F(GuardRun, ChecksTheInstanceFirstThenProbesTheRegistryBeforeReadingTheSwitch) {
  // The probe writes and deletes a value of its key, which moves the key's last-write time
  // even though the key ends as it was.
  auto probeKeyWritten = [] {
    // If the key cannot be opened, the expectation fails and the stamp stays zero.
    HKEY key = nullptr;
    FILETIME written = {};
    EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, guardnames::kProbeKey, 0, KEY_READ, &key), 0);
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, &written);
    ::RegCloseKey(key);
    return (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  };

  HANDLE other = ::CreateMutexW(nullptr, FALSE, guardnames::kMutex);
  ASSERT_NE(other, nullptr);
  // The pause after this reading lets the clock move on, so a write by the guard would give a
  // visibly later stamp.
  uint64_t before = probeKeyWritten();
  ::Sleep(20);
  EXPECT_EQ(RunGuard(L"-k"), 0u);
  EXPECT_EQ(probeKeyWritten(), before) << "a second instance must end before the probe";
  ::CloseHandle(other);

  // Read afresh once the mutex is closed, so that only the second run can account for a change.
  before = probeKeyWritten();
  ::Sleep(20);
  // "/k" is not a valid switch, so the guard has nothing to do after the probe; a later stamp
  // shows that the probe does not depend on the switch.
  EXPECT_EQ(RunGuard(L"/k"), 0u);
  EXPECT_GT(probeKeyWritten(), before) << "the probe runs before the switch is judged";
  ExpectNotified(false);
}

// Creates the form directly in this process, without running Ostrel.exe, so that its fields, its
// window and its message queue can be inspected.
TEST(GuardForm, CreationHidesTheFormAttachesAndQueuesTheRun) {
  SetupKey setupKey;
  SuiteFolder install{L"guard-form"};
  Registrants registrants;
  ASSERT_TRUE(registrants.Ready());
  ASSERT_TRUE(registrants.Start(1000));
  std::wstring library = install / L"Sablink.dll";
  ASSERT_TRUE(::CopyFileW(Registrants::Sablink().c_str(), library.c_str(), FALSE));
  SetupKey::SetInstallPath(install.Path());

  TMainForm* form = NewForm<TMainForm>(nullptr);
  RECT r = {};
  ASSERT_TRUE(::GetWindowRect(form->Handle(), &r));
  // With a width of 1 the window covers only the column from -1 to 0, just left of the primary
  // screen.
  EXPECT_EQ(r.left, -1);
  EXPECT_EQ(r.right - r.left, 1);
  EXPECT_EQ(r.bottom - r.top, 1);
  EXPECT_EQ(::GetWindowLongW(form->Handle(), GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
  EXPECT_EQ(strInstallPath, install.Path());
  // Looked up by full path, so a library of the same name loaded from another folder would not
  // satisfy this.
  EXPECT_EQ(form->hShareDll, ::GetModuleHandleW(library.c_str())) << "loaded from the folder";
  ASSERT_NE(form->pShareObj, nullptr);
  EXPECT_TRUE(form->pShareObj->IsAppAlive(1000)) << "attached: a live registrant is seen";
  wchar_t caption[32] = {};
  ::GetWindowTextW(form->Handle(), caption, 32);
  EXPECT_STREQ(caption, guardnames::kFormCaption);

  MSG msg = {};
  // PM_REMOVE takes the message out of the queue, so the second look can find only a second
  // posting.
  ASSERT_TRUE(::PeekMessageW(&msg, form->Handle(), WM_GUARD_RUN, WM_GUARD_RUN, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  EXPECT_FALSE(::PeekMessageW(&msg, form->Handle(), WM_GUARD_RUN, WM_GUARD_RUN, PM_REMOVE))
      << "queued once";

  // The guard keeps both for good; this process tidies up.
  form->pShareObj->Release();
  // The share object is released and the form deleted before the library is freed, because the
  // object's code lives in that library.
  delete form;
  ::FreeLibrary(::GetModuleHandleW(library.c_str()));
}

TEST(GuardExports, BKillAndMainFormAreExportedAsData) {
  // Maps the program without resolving its imports or running its entry point, so the exported
  // variables still hold their initial values.
  HMODULE exe = ::LoadLibraryExW((BinDir() + L"Ostrel.exe").c_str(), nullptr,
                                 DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(exe, nullptr);
  auto* kill = reinterpret_cast<const unsigned char*>(::GetProcAddress(exe, "bKill"));
  auto* form = reinterpret_cast<void* const*>(::GetProcAddress(exe, "MainForm"));
  ASSERT_NE(kill, nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(*kill, 0) << "quit mode until a switch says otherwise";
  EXPECT_EQ(*form, nullptr);
  MEMORY_BASIC_INFORMATION info = {};
  ASSERT_NE(::VirtualQuery(kill, &info, sizeof info), 0u);
  // A writable page of a mapped image may report copy-on-write until it is first written to, so
  // either protection is accepted.
  EXPECT_TRUE(info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY)) << "data, not code";
  ::FreeLibrary(exe);
}

}  // namespace
