// Mendral.exe as a user meets it: copied into a temporary installation folder beside the
// stand-in service programs and run against Wine's real service manager.
#include <gtest/gtest.h>

#include <vector>

#include "ServiceKit.h"

namespace {

using servicekit::kRvsafety;
using servicekit::kSafe;
using testsupport::ChildProcess;
using testsupport::Quote;

// Taken from repairnames, so the tests create and open the kernel objects under the shared names
// and not under copies of them.
constexpr const wchar_t* kMutex = repairnames::kMutex;
constexpr const wchar_t* kStopEvent = repairnames::kSafeStopEvent;

// Carries the wanted process id into the EnumWindows callback and the matches back out, through
// its LPARAM.
struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

// Returning TRUE keeps the enumeration going; FALSE would stop it at the first window and lose the
// rest.
BOOL CALLBACK CollectWindow(HWND w, LPARAM p) {
  auto* search = reinterpret_cast<WindowSearch*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (owner == search->pid) search->found.push_back(w);
  return TRUE;
}

// Gives top-level windows only, visible or not. Controls inside a dialog are not among them and
// have to be walked with GetWindow.
std::vector<HWND> WindowsOf(DWORD pid) {
  WindowSearch search{pid, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}

std::wstring TextOf(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

// With visible false a hidden window matches too. Null means no match at this moment, so callers
// that expect a window poll.
HWND FindWindowOf(DWORD pid, const wchar_t* className, bool visible) {
  for (HWND w : WindowsOf(pid)) {
    if (ClassOf(w) == className && (!visible || IsWindowVisible(w))) return w;
  }
  return nullptr;
}

// How many pixels of the icon control differ from the system icon drawn on the dialog's
// face colour; the box's icon is its own process's, so it is compared by its pixels.
size_t IconDifference(HWND iconControl, LPCWSTR systemIcon) {
  testsupport::Capture shown;
  // SIZE_MAX marks a failed capture, so a failure can't be taken for a perfect match of 0.
  if (!testsupport::CaptureWindow(iconControl, &shown)) return SIZE_MAX;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, shown.width, shown.height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all = {0, 0, shown.width, shown.height};
  // The background goes down first because the icon's transparent parts let it show through, as
  // they do in the dialog.
  FillRect(dc, &all, GetSysColorBrush(COLOR_3DFACE));
  DrawIconEx(dc, 0, 0, LoadIconW(nullptr, systemIcon), 0, 0, 0, nullptr, DI_NORMAL);
  testsupport::Capture drawn;
  bool ok = testsupport::CaptureDC(dc, 0, 0, shown.width, shown.height, &drawn);
  // The bitmap has to leave the device context before it can be deleted, so the old one is
  // selected back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  if (!ok) return SIZE_MAX;
  size_t differing = 0;
  for (size_t i = 0; i < shown.pixels.size(); ++i) {
    // The mask drops the top byte, which is no part of the colour. Each differing pixel adds 1.
    differing += (shown.pixels[i] & 0xFFFFFF) != (drawn.pixels[i] & 0xFFFFFF);
  }
  return differing;
}

// Watches a run until it ends; tells whether any window of it was ever visible.
bool EndsWithoutVisibleWindow(const ChildProcess& child, DWORD timeoutMs, DWORD* exitCode) {
  bool seen = false;
  DWORD start = GetTickCount();
  // The unsigned subtraction stays right even when GetTickCount wraps round to zero during the
  // wait.
  while (child.Running() && GetTickCount() - start < timeoutMs) {
    for (HWND w : WindowsOf(child.Pid())) seen = seen || IsWindowVisible(w);
    Sleep(5);
  }
  // The loop ends either because the child is gone or because time ran out. A wait of zero tells
  // the two apart and fetches the exit code.
  EXPECT_TRUE(child.Wait(0, exitCode)) << "still running";
  return !seen;
}

class MendralProgram : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(install.AddMendral()); }

  // The program's path is quoted so that a space in the temporary folder's name can't split it;
  // the switches follow after one space.
  bool Run(ChildProcess* child, const std::wstring& switches) {
    std::wstring line = Quote(install.Mendral());
    if (!switches.empty()) line += L" " + switches;
    return child->Start(line, install.dir.Path());
  }

  // Both services installed from the folder and running.
  void InstallRunningServices() {
    // A failed ASSERT leaves only this helper, so the calling test has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
    ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
    ASSERT_TRUE(servicekit::Create(kSafe, Quote(install.dir / L"RIVeroVova.exe")));
    ASSERT_TRUE(servicekit::Create(kRvsafety, Quote(install.dir / L"rvsafety.exe")));
    ASSERT_TRUE(servicekit::Start(kSafe));
    ASSERT_TRUE(servicekit::Start(kRvsafety));
  }

  servicekit::Install install;
  // Declared after install and therefore destroyed before it: the services go while the folder
  // with their programs still exists.
  servicekit::ServicesClean clean;
};

TEST_F(MendralProgram, RepairsBothServicesWhileItsWindowShows) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
  // The rvsafety installer waits for this event, holding the run in step 2.
  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, L"mendral_test_hold");
  ASSERT_NE(hold, nullptr);
  // A child gets a copy of the environment when it is started, so the variable is set just before
  // and removed straight after; later children don't see it.
  SetEnvironmentVariableW(L"LUMETRA_RVSAFETY_HOLD", L"mendral_test_hold");
  ChildProcess child;
  bool started = Run(&child, L"");
  SetEnvironmentVariableW(L"LUMETRA_RVSAFETY_HOLD", nullptr);
  ASSERT_TRUE(started);

  HWND window = nullptr;
  // The predicate stores the handle as it polls, so the window found last is at hand for the
  // checks below.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return (window = FindWindowOf(child.Pid(), L"TClassSvcMgr", true)) != nullptr; },
      10000));
  EXPECT_TRUE(servicekit::WaitForState(kSafe, SERVICE_RUNNING, 10000)) << "step 1";
  if (window) {
    EXPECT_EQ(TextOf(window), L"Mendral");
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT r;
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 331) / 2);
    EXPECT_EQ(r.right - r.left, 331);
    EXPECT_EQ(r.bottom - r.top, 63);
    // Step 2 runs at 95 % and more: within a few ticks the fill reaches past 90 % of the
    // 303-pixel bar that starts at (14, 35) (the fill is light, the empty track dark).
    const int x = 14 + 303 * 9 / 10, y = 35 + 13 / 2;
    // x is 14 + 272 = 286 and y is 35 + 6 = 41. At 95 % the fill is about 288 pixels wide and ends
    // near 302, so the point lies inside it. The shift by 8 picks the green byte.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          testsupport::Capture c;
          return testsupport::CaptureWindow(window, &c) && ((c.At(x, y) >> 8) & 0xFF) > 140;
        },
        5000))
        << "the bar does not show step 2's progress";
    EXPECT_TRUE(testsupport::SaveWindowCapture(window, L"mendral_run_step2.png"));
  }
  // Lets the held installer go on. Until here the run could not finish, which kept the window up
  // for the checks above.
  SetEvent(hold);
  // Starts at 1 so that an exit code that was never written can't pass for success.
  DWORD code = 1;
  EXPECT_TRUE(child.Wait(15000, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(hold);

  servicekit::Config config;
  ASSERT_TRUE(servicekit::QueryConfig(kSafe, &config));
  EXPECT_EQ(config.binaryPath, Quote(install.dir / L"RIVeroVova.exe"));
  EXPECT_EQ(servicekit::State(kSafe), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(servicekit::WaitForState(kRvsafety, SERVICE_RUNNING, 10000));
}

// With rvsafety.exe missing step 2 ends silently: no message, the program ends as after
// success.
TEST_F(MendralProgram, HiddenRunShowsNoWindowAndStillRepairs) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  // The order matters: the first pass has rvsafety.exe, and its clean-up deletes the file for the
  // second.
  for (bool withRvsafety : {true, false}) {
    SCOPED_TRACE(withRvsafety ? "rvsafety.exe present" : "rvsafety.exe missing");
    if (withRvsafety) {
      ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
    }
    ChildProcess child;
    ASSERT_TRUE(Run(&child, L"-hide"));
    DWORD code = 1;
    EXPECT_TRUE(EndsWithoutVisibleWindow(child, 15000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(servicekit::State(kSafe), static_cast<DWORD>(SERVICE_RUNNING));
    if (withRvsafety) {
      EXPECT_TRUE(servicekit::WaitForState(kRvsafety, SERVICE_RUNNING, 10000));
    } else {
      EXPECT_FALSE(servicekit::Exists(kRvsafety));
    }
    // Both services are removed so that the second pass again has to create the safe service.
    servicekit::Remove(kSafe);
    servicekit::Remove(kRvsafety);
    DeleteFileW((install.dir / L"rvsafety.exe").c_str());
  }
}

// The message of code -3, shown with the window visible or hidden; OK ends the program.
TEST_F(MendralProgram, MissingServiceProgramIsReportedInAMessageBox) {
  for (const wchar_t* switches : {L"", L"-hide"}) {
    SCOPED_TRACE(testsupport::Narrow(switches));
    ChildProcess child;
    ASSERT_TRUE(Run(&child, switches));
    HWND box = nullptr;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (box = FindWindowOf(child.Pid(), L"#32770", true)) != nullptr; }, 10000));
    EXPECT_EQ(TextOf(box), repairnames::kMessageCaption);
    std::vector<std::wstring> texts;
    std::vector<HWND> buttons;
    // GW_CHILD gives the first control and GW_HWNDNEXT its siblings. Static controls without text
    // are passed over, so texts holds the message alone.
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (ClassOf(c) == L"Button" && IsWindowVisible(c)) buttons.push_back(c);
      if (ClassOf(c) == L"Static" && !TextOf(c).empty()) texts.push_back(TextOf(c));
    }
    EXPECT_EQ(texts, std::vector<std::wstring>{L"找不到服务程序，请重新安装Corvane！"});
    HWND icon = nullptr;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // The type of a static control is a number in the low style bits, not a flag, so it is
      // masked out and compared as a whole.
      if (ClassOf(c) == L"Static" && IsWindowVisible(c) &&
          (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        icon = c;
      }
    }
    ASSERT_NE(icon, nullptr) << "the box shows an icon";
    // Polled because the box can be visible before its icon is painted.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return IconDifference(icon, IDI_INFORMATION) == 0; },
                                       3000))
        << "the information icon";
    // Shows that the pixel comparison can tell one system icon from another.
    EXPECT_GT(IconDifference(icon, IDI_WARNING), 50u) << "and not another one";
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(GetDlgCtrlID(buttons[0]), IDOK);
    EXPECT_EQ(FindWindowOf(child.Pid(), L"TClassSvcMgr", true), nullptr)
        << "the window hides before the message";
    EXPECT_TRUE(child.Running()) << "the program waits for the user";
    // Sends what a click on OK would send. It is posted, so the test doesn't wait inside the other
    // process's message handling.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(buttons[0]));
    DWORD code = 1;
    EXPECT_TRUE(child.Wait(10000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(servicekit::Exists(kSafe));
  }
}

TEST_F(MendralProgram, UninstallStopsAndRemovesTheSafeServiceOnly) {
  for (const wchar_t* switches : {L"-uninstall", L"-hide -uninstall"}) {
    SCOPED_TRACE(testsupport::Narrow(switches));
    // Each pass installs both services anew: the run removes the safe one and the end of the loop
    // the other.
    ASSERT_NO_FATAL_FAILURE(InstallRunningServices());
    DWORD rvsafetyPid = servicekit::ProcessId(kRvsafety);
    // Opened before the run because the handle keeps the event alive after the service that made
    // it has ended; its state can then still be read.
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, kStopEvent);
    ASSERT_NE(stop, nullptr) << "the stand-in service makes its stop event";
    ChildProcess child;
    ASSERT_TRUE(Run(&child, switches));
    DWORD code = 1;
    EXPECT_TRUE(EndsWithoutVisibleWindow(child, 10000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0) << "the stop event was set";
    CloseHandle(stop);
    // A service marked for deletion disappears only when it has stopped and its last handle is
    // closed, hence the polling.
    EXPECT_TRUE(testsupport::WaitUntil([] { return !servicekit::Exists(kSafe); }, 10000));
    EXPECT_EQ(servicekit::State(kRvsafety), static_cast<DWORD>(SERVICE_RUNNING));
    // The same process id shows that the service was never restarted, which its running state
    // alone would not.
    EXPECT_EQ(servicekit::ProcessId(kRvsafety), rvsafetyPid);
    servicekit::Remove(kRvsafety);
  }
}

TEST_F(MendralProgram, SecondInstanceEndsAtOnceWithoutWindow) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  HANDLE first = CreateMutexW(nullptr, FALSE, kMutex);  // as a running Mendral holds it
  ASSERT_NE(first, nullptr);
  // That error would mean the mutex existed before the test, so that another instance was already
  // running.
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ChildProcess child;
  ASSERT_TRUE(Run(&child, L""));
  DWORD code = 1;
  EXPECT_TRUE(child.Wait(5000, &code));
  EXPECT_EQ(code, 0u);
  // The named mutex exists as long as a handle to it is open, so this one is closed only after the
  // child has ended.
  CloseHandle(first);
  EXPECT_FALSE(servicekit::Exists(kSafe)) << "nothing was repaired";
}

}  // namespace
