// The updater window in this process, on the X server, driven by real mouse input. This test
// program is built into its own folder (build/velqor-window/) with Data\Resource.dat beside
// it, so that folder is the installation folder the window reads. Captures of every state go
// to build/artifacts/velqor_*.png.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <thread>

#include "AUpdate.h"
#include "Resloader.h"
#include "TestSupport.h"
#include "VelqorKit.h"
#include "ui/Forms.h"

namespace {

using namespace velqorkit;
using testsupport::Capture;

constexpr Rgb kGreen = {0x2E, 0xA4, 0x5C};  // the state picture of a current suite

// Has the signature of the platform's connection query, so it can be put into
// TAUpdateForm::ConnectedState. It reports no flags and no connection, whatever the real state of
// the network.
BOOL WINAPI Offline(LPDWORD flags, DWORD) {
  if (flags) *flags = 0;
  return FALSE;
}

// Runs the message queue before each look at pred, because painting, mouse input and events posted
// by the worker only take effect when this thread handles its messages. With a pred that is always
// false it serves as a timed pump: Until([] { return false; }, 60) handles messages for about 60
// ms.
bool Until(const std::function<bool()>& pred, DWORD timeoutMs = 5000) {
  return testsupport::WaitUntil([&] {
    Application->ProcessMessages();
    return pred();
  }, timeoutMs);
}

// Owns one window at a time through form_. The window reads its ini files while it is being
// created, so a test writes them first, then calls Open, then looks at controls or captures. Tests
// that go through several rows call Discard between them and start again with new files.
class VelqorWindow : public testing::Test {
 protected:
  static std::wstring Folder() { return testsupport::TestBinDir(); }

  void SetUp() override {
    ASSERT_TRUE(testsupport::FileExists(Folder() + L"Data\\Resource.dat"));
    ASSERT_TRUE(Resloader && TResoureLoader::PackageLoaded());
    // Clears what an interrupted earlier run may have left, so a file a test does not write is
    // really absent. The result is ignored because a missing file is the normal case.
    for (const wchar_t* f : {L"VersionFile.ini", L"UpdateConfig.ini", L"version.ini"}) {
      DeleteFileW((Folder() + L"Data\\" + f).c_str());
    }
  }

  void TearDown() override {
    // ConnectedState is static and would carry a replacement into the next test. gtest runs
    // TearDown after a failed ASSERT too, so the restoring and deleting belong here and not at the
    // end of a test.
    TAUpdateForm::ConnectedState = platform_;
    Discard();
    for (const wchar_t* f : {L"VersionFile.ini", L"UpdateConfig.ini", L"version.ini"}) {
      DeleteFileW((Folder() + L"Data\\" + f).c_str());
    }
  }

  void Discard() {
    // A second call does nothing, so TearDown may follow a test that has already discarded its
    // last window.
    if (!form_) return;
    delete form_;
    form_ = nullptr;
    // The global must not keep pointing at the deleted form while the pump below handles the
    // messages still queued.
    AUpdateForm = nullptr;
    Until([] { return false; }, 20);
  }

  static void WriteConfig(const wchar_t* name, const std::string& text) {
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test goes
    // on.
    ASSERT_TRUE(testsupport::WriteFileBytes(Folder() + L"Data\\" + name, text));
  }
  // The latest version goes into VersionFile.ini and the installed one into UpdateConfig.ini. A
  // null installed version stands for a file without that key.
  static void WriteVersions(const char* latest, const char* installed) {
    WriteConfig(L"VersionFile.ini", UpdateConfigIni(latest));
    WriteConfig(L"UpdateConfig.ini", UpdateConfigIni(installed));
  }

  // Creates the window (its start-up check runs), shows it and waits until it is painted.
  TAUpdateForm* Open() {
    form_ = NewForm<TAUpdateForm>(nullptr);
    AUpdateForm = form_;
    return ShowAside();
  }
  // Separate from Open for the test that has to create the form itself while another thread
  // answers a box. Pixel (5, 25) lies in the title band, so its blue shows that the background has
  // been drawn.
  TAUpdateForm* ShowAside() {
    form_->Show();
    HWND h = form_->Handle();
    EXPECT_TRUE(Until([&] { return Near(Pixel(5, 25), kBandBlue); })) << "never painted";
    // Must be read before the move below, since the layout test checks where the window opened by
    // itself.
    GetWindowRect(h, &opened_);
    // Away from the screen's centre, where the windows of tests run alongside open.
    SetWindowPos(h, HWND_TOPMOST, 24, 40, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    Until([] { return false; }, 30);
    return form_;
  }

  Capture Shot() {
    // Gives outstanding paint messages time to be handled, so the capture shows the state just set
    // and not the one before.
    Until([] { return false; }, 60);
    Capture c;
    EXPECT_TRUE(testsupport::CaptureWindow(form_->Handle(), &c));
    return c;
  }
  Rgb Pixel(int x, int y) {
    Capture c;
    // A failed capture gives a colour outside the 0 to 255 range and no test failure, because
    // ShowAside polls this while the window may not be ready.
    if (!testsupport::CaptureWindow(form_->Handle(), &c)) return {-1, -1, -1};
    return PixelOf(c, x, y);
  }
  void Save(const std::wstring& name) { testsupport::SaveWindowCapture(form_->Handle(), name); }

  TAUpdateForm* form_ = nullptr;
  RECT opened_ = {};  // where the window opened
  // Read when the fixture object is built, which gtest does anew for each test before SetUp, so it
  // holds the value from before the test replaced it.
  decltype(TAUpdateForm::ConnectedState) platform_ = TAUpdateForm::ConnectedState;
};

TEST_F(VelqorWindow, LayoutFontsAndBackground) {
  WriteVersions("2.1", "2.1");
  TAUpdateForm* f = Open();
  HWND h = f->Handle();

  wchar_t caption[64] = {};
  GetWindowTextW(h, caption, 64);
  EXPECT_STREQ(caption, L"AUpdateForm");
  // The window has no system frame, so client and window coordinates share an origin. Other tests
  // rely on this when they add client offsets to Left() and Top().
  EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME | WS_BORDER), 0);
  RECT client;
  GetClientRect(h, &client);
  EXPECT_EQ(client.right, 460);
  EXPECT_EQ(client.bottom, 209);
  // Integer division drops the half pixel: on a 1024 by 768 screen the expected corner is (282,
  // 279), the second from 559 / 2.
  EXPECT_EQ(opened_.left, (GetSystemMetrics(SM_CXSCREEN) - 460) / 2) << "centred";
  EXPECT_EQ(opened_.top, (GetSystemMetrics(SM_CYSCREEN) - 209) / 2);
  EXPECT_EQ(f->Font()->Name(), L"Tahoma");
  EXPECT_EQ(f->Font()->Height(), -11);

  struct Row {
    const char* name;
    TControl* control;
    int left, top, width, height;  // -1: sized to its text
  };
  // The order of the rows matters, as it is compared with the order of the child controls further
  // down. Image1 is larger than the 460 by 209 client area and is cut off by it. btnClose ends
  // flush with the right edge, 414 + 46 = 460, and btnMin reaches one column into it, 369 + 46 =
  // 415.
  const Row rows[] = {
      {"Image1", f->Image1, 0, 0, 505, 325},
      {"btnMin", f->btnMin, 369, 0, 46, 20},
      {"btnClose", f->btnClose, 414, 0, 46, 20},
      {"CheckImgB", f->CheckImgB, 354, 153, 75, 25},
      {"LdownName", f->LdownName, 140, 150, -1, -1},
      {"LIsAuto", f->LIsAuto, 140, 72, -1, -1},
      {"Label2", f->Label2, 8, 8, -1, -1},
      {"Label1", f->Label1, 140, 99, -1, -1},
      {"Image2", f->Image2, 40, 65, 80, 80},
      {"ProgressBar1", f->ProgressBar1, 140, 122, 221, 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.control->Left(), r.left);
    EXPECT_EQ(r.control->Top(), r.top);
    if (r.width >= 0) {
      EXPECT_EQ(r.control->Width(), r.width);
    }
    if (r.height >= 0) {
      EXPECT_EQ(r.control->Height(), r.height);
    }
  }
  // Labels take the size of their text in their font (the heights follow the font that
  // stands in for the named one).
  for (TLabel* label : {f->Label2, f->LIsAuto, f->Label1}) {
    SCOPED_TRACE(testsupport::Narrow(label->Caption()));
    HDC dc = GetDC(nullptr);
    // Measures with the label's own font handle, so the expected size holds whichever face the
    // system picked. The old font goes back before the release because the DC belongs to the
    // system.
    HGDIOBJ old = SelectObject(dc, label->Font()->Handle());
    SIZE size = {};
    GetTextExtentPoint32W(dc, label->Caption().c_str(), static_cast<int>(label->Caption().size()),
                          &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(label->Width(), size.cx);
    EXPECT_EQ(label->Height(), size.cy);
  }
  // Bottom to top: the children in the order of the table.
  ASSERT_EQ(f->ControlCount(), static_cast<int>(std::size(rows)));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(f->Controls(static_cast<int>(i)), rows[i].control);
  }

  struct FontRow {
    const char* name;
    TFont* font;
    const wchar_t* face;
    int height;
    TFontStyles style;
    TColor color;
  };
  // A negative height gives the character height without the internal leading, which is how
  // Windows font heights are read.
  const FontRow fonts[] = {
      {"LIsAuto", f->LIsAuto->Font(), L"微软雅黑", -16, fsBold, clWindowText},
      {"Label2", f->Label2->Font(), L"Tahoma", -11, 0, clWhite},
      {"Label1", f->Label1->Font(), L"Tahoma", -14, 0, clWindowText},
      {"LdownName", f->LdownName->Font(), L"Tahoma", -11, 0, clWindowText},
  };
  for (const FontRow& r : fonts) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.font->Name(), r.face);
    EXPECT_EQ(r.font->Height(), r.height);
    EXPECT_EQ(r.font->Style(), r.style);
    EXPECT_EQ(r.font->Color(), r.color);
  }
  EXPECT_EQ(f->Label2->Caption(), L"Lumetra更新");
  EXPECT_TRUE(f->LdownName->Caption().empty());
  EXPECT_FALSE(f->ProgressBar1->Visible());
  wchar_t barClass[64] = {};
  GetClassNameW(f->ProgressBar1->Handle(), barClass, 64);
  EXPECT_STREQ(barClass, PROGRESS_CLASSW) << "the system's progress bar";

  // The three buttons show the hand over them, and their pointed-at picture.
  struct Hover {
    const char* name;
    TImageButton* button;
  } buttons[] = {{"btnMin", f->btnMin}, {"btnClose", f->btnClose}, {"CheckImgB", f->CheckImgB}};
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  for (const Hover& b : buttons) {
    SCOPED_TRACE(b.name);
    // The middle of the button in client coordinates, turned into screen coordinates for the
    // mouse. For btnMin that is 369 + 23 = 392 and 0 + 10 = 10.
    POINT p = {b.button->Left() + b.button->Width() / 2, b.button->Top() + b.button->Height() / 2};
    ClientToScreen(h, &p);
    MouseTo(p.x, p.y);
    // The wait also lets this thread handle its cursor messages, on which the GetCursor result
    // below depends.
    EXPECT_TRUE(Until([&] { return b.button->Status() == IMGBTN_HOT; }));
    EXPECT_EQ(GetCursor(), hand);
  }
  // A spot on the empty body, left of CheckImgB (which starts at 354) and below it (it ends at
  // 178), so the last button pointed at has to drop its hot picture.
  MouseTo(f->Left() + 200, f->Top() + 190);
  EXPECT_TRUE(Until([&] { return f->CheckImgB->Status() == IMGBTN_NORMAL; }));
  EXPECT_NE(GetCursor(), hand);

  // The background: 30 rows of title band, then the white body, under transparent labels.
  Capture c = Shot();
  EXPECT_TRUE(Near(PixelOf(c, 200, 0), kBandBlue));
  EXPECT_TRUE(Near(PixelOf(c, 200, 28), kBandBlue));
  EXPECT_TRUE(Near(PixelOf(c, 200, 30), kWhite));
  EXPECT_TRUE(Near(PixelOf(c, 459, 208), kWhite));
  EXPECT_TRUE(Near(PixelOf(c, f->Label2->Left() + f->Label2->Width() + 2, 10), kBandBlue))
      << "no label background on the band";
  int whiteOnBand = 0;
  // Counts near-white pixels in the 13 rows from the label's top. The wide tolerance of 60 takes
  // in the smoothed edges of the letters, which blend into the blue.
  for (int y = 8; y < 21; ++y)
    for (int x = 8; x < 8 + f->Label2->Width(); ++x) whiteOnBand += Near(PixelOf(c, x, y), kWhite, 60);
  EXPECT_GT(whiteOnBand, 20) << "the white title on the band";
}

// One start-up case: the two versions written, then what the window must show. mode is the
// expected Tag of the action button, and a null capture means no picture is saved.
struct StartRow {
  const char* latest;
  const char* installed;
  const wchar_t* status;
  const wchar_t* button;
  int mode;
  Rgb picture;
  const wchar_t* capture;
};

TEST_F(VelqorWindow, StartUpComparesTheVersionsAsNumbers) {
  // The last two rows tell a numeric comparison from one by dotted parts. 1.10 is the number 1.1,
  // less than 1.9, so nothing is offered, although part 10 is above part 9. 3 is above 2.95 and is
  // offered. Equal versions count as current.
  const StartRow rows[] = {
      {"2.5", "2.1", L"发现新版本", L"更新", 1, kBandBlue, L"velqor_update_offered.png"},
      {"2.1", "2.1", L"恭喜，您的Lumetra已是最新版本", L"确定", 2, kGreen, L"velqor_current.png"},
      {"1.10", "1.9", L"恭喜，您的Lumetra已是最新版本", L"确定", 2, kGreen, nullptr},
      {"3", "2.95", L"发现新版本", L"更新", 1, kBandBlue, nullptr},
  };
  for (const StartRow& r : rows) {
    SCOPED_TRACE(std::string(r.latest) + " over " + r.installed);
    WriteVersions(r.latest, r.installed);
    TAUpdateForm* f = Open();
    EXPECT_EQ(f->LIsAuto->Caption(), r.status);
    EXPECT_EQ(f->Label1->Caption(), L"本机版本：" + testsupport::Widen(r.installed) +
                                        L" , 最新版本：" + testsupport::Widen(r.latest));
    EXPECT_EQ(f->CheckImgB->Caption(), r.button);
    EXPECT_EQ(f->CheckImgB->Tag(), r.mode);
    EXPECT_TRUE(f->CheckImgB->Visible());
    EXPECT_FALSE(f->ProgressBar1->Visible());
    EXPECT_TRUE(f->LdownName->Caption().empty());
    Capture c = Shot();
    // Image2 covers x 40 to 119 and y 65 to 144, so this point is ten pixels inside its left edge
    // at half its height.
    EXPECT_TRUE(Near(PixelOf(c, 50, 105), r.picture)) << "state picture";
    EXPECT_GT(InkIn(c, 140, 72, 400, 94), 50) << "status line drawn";
    EXPECT_GT(InkIn(c, 140, 99, 400, 116), 50) << "version line drawn";
    if (r.capture) Save(r.capture);
    // The next row needs a new window, since the versions are compared while the form is being
    // created.
    Discard();
  }
}

TEST_F(VelqorWindow, OfflineShowsItsTextAndReadsNothing) {
  // These versions would offer an update if they were read, so the empty version line below shows
  // that the check stopped before the configuration.
  WriteVersions("2.5", "2.1");
  // Has to be in place before Open, because the check runs during creation.
  TAUpdateForm::ConnectedState = &Offline;
  TAUpdateForm* f = Open();
  EXPECT_EQ(f->LIsAuto->Caption(), L"连接更新服务器失败，请连接网络后再试！");
  EXPECT_TRUE(f->Label1->Caption().empty()) << "the configuration was read";
  EXPECT_FALSE(f->CheckImgB->Visible());
  EXPECT_TRUE(f->Image2->Picture()->Empty());
  EXPECT_FALSE(f->btnClose->NormalPicture()->Empty()) << "pictures come first";
  Capture c = Shot();
  EXPECT_TRUE(Near(PixelOf(c, 50, 105), kWhite)) << "no state picture";
  // The rectangle is exactly the button's own area, 354 + 75 = 429 by 153 + 25 = 178, so a single
  // drawn pixel in it fails the test.
  EXPECT_EQ(InkIn(c, 354, 153, 429, 178), 0) << "no action button";
  Save(L"velqor_offline.png");
}

TEST_F(VelqorWindow, AVersionThatDoesNotConvertShowsTheErrorBoxThenWhatGotDone) {
  struct Row {
    const char* latest;
    const char* installed;  // null: the key is missing
    const wchar_t* named;   // the text the box names
    const wchar_t* capture;
  } rows[] = {
      {"2.1", nullptr, L"''", L"velqor_convert_error_box.png"},
      {"2.x", "abc", L"'2.x'", nullptr},  // the latest is converted first
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.latest);
    WriteVersions(r.latest, r.installed);
    ErrorBox box;
    // The box holds up the form's creation on this thread, so a second thread must find it and
    // press OK. box is written there and read here only after the join.
    std::thread answer([&] {
      box = AnswerErrorBox(GetCurrentProcessId(), r.capture ? r.capture : L"velqor_box.png");
    });
    TAUpdateForm* f = NewForm<TAUpdateForm>(nullptr);  // returns once the box is answered
    answer.join();
    // Handed to the fixture before the first ASSERT, so TearDown deletes the form even if no box
    // was seen.
    form_ = f;
    ASSERT_TRUE(box.shown) << "no error box";
    EXPECT_TRUE(box.answered) << "its OK button did not close it";
    EXPECT_NE(box.text.find(r.named), std::wstring::npos) << testsupport::Narrow(box.text);
    ShowAside();
    // The version line is filled in although the conversion failed, while the status, the picture
    // and the button stay unset. That marks the point at which the start-up check broke off.
    EXPECT_EQ(f->Label1->Caption(), L"本机版本：" + testsupport::Widen(r.installed ? r.installed : "") +
                                        L" , 最新版本：" + testsupport::Widen(r.latest));
    EXPECT_TRUE(f->LIsAuto->Caption().empty());
    EXPECT_TRUE(f->Image2->Picture()->Empty());
    EXPECT_FALSE(f->CheckImgB->Visible());
    if (r.capture) Save(L"velqor_convert_error.png");
    Discard();
  }
}

// Sends press and release in one call as system input, so the key goes to whichever window has the
// focus and a modal loop sees it like a real one.
void PressKey(WORD key) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = key;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// Watches this thread's messages for the start of the system's move loop.
HANDLE gMoveLoop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
// A WH_CALLWNDPROC hook sees sent messages before the window procedure does. The event is a
// manual-reset one: it stays set after the mouse thread's wait, so the test can ask again at the
// end whether the loop began.
LRESULT CALLBACK WatchMoveLoop(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<CWPSTRUCT*>(lp);
  if (code == HC_ACTION && msg->message == WM_ENTERSIZEMOVE) SetEvent(gMoveLoop);
  return CallNextHookEx(nullptr, code, wp, lp);
}

TEST_F(VelqorWindow, TheTitleBandDragsWithAnyButtonDownToRow29) {
  WriteVersions("2.1", "2.1");
  TAUpdateForm* f = Open();
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchMoveLoop, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  // Row 29 is the last of the 30 band rows and row 30 the first of the white body, so the two
  // left-button cases sit on either side of the edge.
  struct Row {
    int y;
    DWORD down, up;
    bool drags;
  } rows[] = {
      {29, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, true},
      {29, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, true},
      {30, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, false},
      {0, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "y " << r.y << (r.down == MOUSEEVENTF_LEFTDOWN ? " left" : " right"));
    // The event would otherwise still be set from the row before, and a press that starts no drag
    // would look like one.
    ResetEvent(gMoveLoop);
    const int left = f->Left(), top = f->Top();
    const int x = left + 200, y = top + r.y;
    MouseTo(x, y);
    Until([] { return false; }, 60);
    // The input comes from another thread while this one sits in the move loop.
    std::atomic<bool> done{false};
    std::thread mouse([&] {
      MouseButton(r.down);
      // Moves made before the move loop runs would be no drag; a press lower down gets time.
      if (!r.drags || WaitForSingleObject(gMoveLoop, 5000) != WAIT_OBJECT_0) Sleep(200);
      // The move is made in two steps that add up to (40, 30), the offset expected of the window
      // after a drag.
      MouseTo(x + 20, y + 15);
      Sleep(40);
      MouseTo(x + 40, y + 30);
      Sleep(40);
      MouseButton(r.up);
      // Wine's move loop ends only at a left release or a key; a right-button drag is put
      // down with Enter, as a user there would have to.
      if (r.drags && r.up == MOUSEEVENTF_RIGHTUP) PressKey(VK_RETURN);
      done = true;
    });
    // The pump has to run while the other thread works: it hands the press to the window, and
    // during a drag the system's move loop runs inside it until the release or Enter.
    Until([&] { return done.load(); });
    mouse.join();
    Until([] { return false; }, 100);
    // A timeout of zero only reads the event, so this also fails when a press on row 30 did start
    // the move loop.
    EXPECT_EQ(WaitForSingleObject(gMoveLoop, 0) == WAIT_OBJECT_0, r.drags);
    if (r.drags) {
      EXPECT_TRUE(Until([&] { return f->Left() == left + 40 && f->Top() == top + 30; }))
          << f->Left() - left << "," << f->Top() - top;
    } else {
      EXPECT_EQ(f->Left(), left);
      EXPECT_EQ(f->Top(), top);
    }
  }
  UnhookWindowsHookEx(hook);
}

TEST_F(VelqorWindow, ProgressEventsOfTheWorkerReachTheBarOnTheUiThreadInOrder) {
  WriteVersions("2.1", "2.1");
  TAUpdateForm* f = Open();
  std::thread worker([&] {
    // The handlers are called directly from a second thread, as a download would call them. The
    // sizes exceed 32 bits on purpose: 0x100000123 must come out as 0x123 and 0x200000050 as 0x50.
    f->IdHTTP1WorkBegin(f->IdHTTP1, wmRead, 0x100000123LL);  // low 32 bits: 0x123
    f->IdHTTP1Work(f->IdHTTP1, wmRead, 10);
    f->IdHTTP1Work(f->IdHTTP1, wmRead, 0x200000050LL);
  });
  worker.join();
  // No message has been handled since the worker ran, so the bar must still have its starting
  // maximum. The pump on the next line is what lets the changes in.
  EXPECT_EQ(f->ProgressBar1->Max(), 100) << "changed on the worker thread";
  Until([] { return false; }, 50);
  EXPECT_EQ(f->ProgressBar1->Min(), 0);
  EXPECT_EQ(f->ProgressBar1->Max(), 0x123);
  // The position is that of the last event, not the 10 sent before it, which shows that the events
  // were applied in the order they were sent.
  EXPECT_EQ(f->ProgressBar1->Position(), 0x50);
  HWND bar = f->ProgressBar1->Handle();
  // With FALSE as wParam, PBM_GETRANGE returns the upper limit. Asking the native control as well
  // shows that the values reached it and not just the wrapper's properties.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 0x123);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0x50);

  // A new file starts the bar again from zero.
  std::thread next([&] { f->IdHTTP1WorkBegin(f->IdHTTP1, wmRead, 4000); });
  next.join();
  Until([] { return false; }, 50);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 4000);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
}

constexpr int kHoldSize = 262144;  // the hold server's body: byte i is i % 251

// Adds a real download run to the window fixture. WriteRun points the configuration at the hold
// server, Press starts the run, and KeepThread takes a handle by which the end of the worker can
// be awaited. token_ ties the server's folder, the held response and its release to this one test.
class VelqorRun : public VelqorWindow {
 protected:
  void SetUp() override {
    VelqorWindow::SetUp();
    ASSERT_TRUE(server_.Ready()) << "VELQOR_FIXTURE names no running hold server";
    // Process id and tick count together keep the folders of different runs on the server apart.
    token_ = "run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    DeleteFileW((Folder() + L"Data\\velqor-held.dat").c_str());
  }
  void TearDown() override {
    // The release comes first, because a worker still waiting for the held half of the file could
    // not end. The wait then pumps messages, so the worker can finish whatever it needs from this
    // thread, and only after that does the base class delete the window.
    server_.Release(token_);
    if (thread_) {  // the run must be over before its window goes
      Until([&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }, 20000);
      CloseHandle(thread_);
    }
    Until([] { return false; }, 50);
    DeleteFileW((Folder() + L"Data\\velqor-held.dat").c_str());
    VelqorWindow::TearDown();
  }

  // One newer entry, velqor-held.dat, served under scenario.
  void WriteRun(const char* scenario) {
    // The server side lists entry 1 at version 1.2 and the installed side below has it at 1.0, so
    // exactly this file is due. The overall versions, 2.5 over 2.1, make the window offer the
    // update.
    WriteConfig(L"VersionFile.ini",
                UpdateConfigIni("2.5") + "[VelqorNum]\r\nNum=1\r\n[FilesVersion]\r\nValue1=1.2\r\n"
                                         "[FilesValue]\r\nValue1=velqor-held.dat\r\n");
    WriteConfig(L"UpdateConfig.ini",
                UpdateConfigIni("2.1", "ServerName=" + server_.ServerName(scenario) +
                                           "\r\nUpdateFolder=" + token_ + "\r\n") +
                    "[FilesVersion]\r\nValue1=1.0\r\n");
  }

  // Presses the action button with the real mouse: onto it from beside it, pressed once
  // it shows the pointer is there, released once it shows the press.
  void Press() {
    TImageButton* button = form_->CheckImgB;
    // The centre of CheckImgB, 354 + 37 and 153 + 12. Sixty pixels further left is x 331, outside
    // the button, so the pointer really enters it.
    POINT p = {391, 165};
    ClientToScreen(form_->Handle(), &p);
    MouseTo(p.x - 60, p.y);
    Until([&] { return button->Status() == IMGBTN_NORMAL; }, 1000);
    MouseTo(p.x, p.y);
    EXPECT_TRUE(Until([&] { return button->Status() == IMGBTN_HOT; })) << "pointer not over it";
    MouseButton(MOUSEEVENTF_LEFTDOWN);
    EXPECT_TRUE(Until([&] { return button->Status() == IMGBTN_DOWN; })) << "press not seen";
    MouseButton(MOUSEEVENTF_LEFTUP);
  }
  void KeepThread() {
    // Opens a handle of its own from the thread id, so it stays valid for waiting even if the form
    // lets go of its thread object. Only the first success counts. If the form has no thread any
    // more, thread_ stays null and TearDown skips its wait.
    if (!thread_ && form_->DlThread()) {
      thread_ = OpenThread(SYNCHRONIZE, FALSE, form_->DlThread()->ThreadID());
    }
  }

  static std::wstring Ini(const wchar_t* file, const wchar_t* section, const wchar_t* key) {
    wchar_t value[256] = {};
    // The default text tells a missing file or key apart from one with an empty value.
    GetPrivateProfileStringW(section, key, L"<none>", value, 256,
                             (Folder() + L"Data\\" + file).c_str());
    return value;
  }

  HoldServer server_;
  std::string token_;
  HANDLE thread_ = nullptr;
};

TEST_F(VelqorRun, TheButtonStartsTheRunTheBarFollowsTheFileAndTheRunEndsDone) {
  WriteRun("hold");
  TAUpdateForm* f = Open();
  ASSERT_EQ(f->CheckImgB->Tag(), 1);
  Press();
  // The Tag going from 1 to 2 is the sign that the press was taken, so the thread is looked for
  // only after it.
  ASSERT_TRUE(Until([&] { return f->CheckImgB->Tag() == 2; }));
  KeepThread();
  EXPECT_EQ(f->CheckImgB->Caption(), L"取消");
  EXPECT_TRUE(f->ProgressBar1->Visible());
  EXPECT_FALSE(f->IdAntiFreeze1->OnlyWhenIdle());
  EXPECT_NE(f->DlThread(), nullptr);
  EXPECT_TRUE(f->RunGoing());

  // Running: held in the middle of the file, the bar at what has arrived.
  HWND bar = f->ProgressBar1->Handle();
  // The server stops after half the body, 131072 of 262144 bytes, until it is released. The run
  // therefore stands still here, and the checks that follow do not race with the download.
  ASSERT_TRUE(Until([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == kHoldSize / 2; }, 10000))
      << SendMessageW(bar, PBM_GETPOS, 0, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), kHoldSize);
  EXPECT_EQ(f->LdownName->Caption(), L"正在下载 velqor-held.dat");
  EXPECT_TRUE(IsWindowVisible(bar));
  Save(L"velqor_running.png");
  EXPECT_FALSE(testsupport::FileExists(Folder() + L"Data\\velqor-held.dat"))
      << "written before the body was complete";

  ASSERT_TRUE(server_.Release(token_));
  ASSERT_TRUE(Until([&] { return f->LdownName->Caption() == L"更新完成"; }, 15000))
      << testsupport::Narrow(f->LdownName->Caption());
  EXPECT_TRUE(Until([&] { return f->CheckImgB->Caption() == L"关闭"; }));
  EXPECT_EQ(f->CheckImgB->Tag(), 2);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), kHoldSize);
  Save(L"velqor_done.png");
  std::string placed;
  ASSERT_TRUE(testsupport::ReadFileBytes(Folder() + L"Data\\velqor-held.dat", &placed));
  ASSERT_EQ(placed.size(), static_cast<size_t>(kHoldSize));
  // Byte 1000 of the pattern is 1000 - 3 * 251 = 247.
  EXPECT_EQ(static_cast<unsigned char>(placed[1000]), 1000 % 251);
  EXPECT_EQ(Ini(L"UpdateConfig.ini", L"FilesVersion", L"Value1"), L"1.2");
  // The overall version, version.ini and ServerName are read only after the worker has ended, so
  // its last writes are in the files by then.
  ASSERT_TRUE(Until([&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }, 10000));
  EXPECT_FALSE(f->RunGoing());
  EXPECT_EQ(Ini(L"UpdateConfig.ini", L"UpdateConfig", L"Version"), L"2.5");
  EXPECT_EQ(Ini(L"version.ini", L"800-13", L"Ver"), L"2.5");
  // WriteRun put the hold server's name under this key. After a completed run it must hold the
  // address built from the UPDATE_HOST_SETTING literal.
  EXPECT_EQ(Ini(L"UpdateConfig.ini", L"UpdateConfig", L"ServerName"),
            L"http://" UPDATE_HOST_SETTING L":9081/qel-mrtv/pnlx-nuk");

  // The second press closes the window.
  Press();
  EXPECT_TRUE(Until([&] { return !f->Visible(); }));
}

TEST_F(VelqorRun, AFileTheServerDoesNotHaveEndsFailedAndKeepsTheOldVersion) {
  WriteRun("missing");
  TAUpdateForm* f = Open();
  Press();
  ASSERT_TRUE(Until([&] { return f->CheckImgB->Tag() == 2; }));
  KeepThread();
  ASSERT_TRUE(Until([&] { return f->LdownName->Caption() == L"更新失败，请关闭后重试"; }, 15000))
      << testsupport::Narrow(f->LdownName->Caption());
  ASSERT_TRUE(Until([&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }, 10000));
  // Lets anything the worker posted just before it ended arrive, so the button is judged in its
  // final state.
  Until([] { return false; }, 50);
  EXPECT_EQ(f->CheckImgB->Caption(), L"取消");
  EXPECT_EQ(f->CheckImgB->Tag(), 2);
  EXPECT_TRUE(f->ProgressBar1->Visible());
  EXPECT_EQ(Ini(L"UpdateConfig.ini", L"UpdateConfig", L"Version"), L"2.1");
  EXPECT_EQ(Ini(L"UpdateConfig.ini", L"FilesVersion", L"Value1"), L"1.0");
  EXPECT_EQ(Ini(L"version.ini", L"800-13", L"Ver"), L"<none>");
  EXPECT_FALSE(testsupport::FileExists(Folder() + L"Data\\velqor-held.dat"));
  Save(L"velqor_failed.png");
}

// The window's published download with a digest carries it to the run: only a body of the
// listed SHA-256 is placed.
TEST_F(VelqorRun, TheCheckedDownloadPlacesOnlyABodyOfTheGivenDigest) {
  const std::string body = "checked body\n";
  const std::wstring digest = L"01136F9E61DB9B9DF8BF351AA31D62A186633DCA37DDF0EFA2444254552C9D52";
  // The server holds each file under its name with one more t at the end, while the run places it
  // under the plain name.
  ASSERT_TRUE(server_.Serve(token_, L"velqor-held.datt", "placed by the run"));
  ASSERT_TRUE(server_.Serve(token_, L"velqor-checked.datt", body));
  const std::wstring placed = Folder() + L"Data\\velqor-checked.dat";
  DeleteFileW(placed.c_str());
  WriteRun("files");
  TAUpdateForm* f = Open();
  Press();  // the run sets the session's base URL, then ends
  ASSERT_TRUE(Until([&] { return f->LdownName->Caption() == L"更新完成"; }, 15000))
      << testsupport::Narrow(f->LdownName->Caption());
  KeepThread();
  // The direct downloads below start only when the run is over, so the two do not use the session
  // at the same time.
  ASSERT_TRUE(Until([&] { return !f->RunGoing(); }, 10000));

  std::wstring other = digest;
  // One changed hex digit keeps the length and form of the digest, so the refusal can only come
  // from the comparison. The wrong digest has to be tried first: after the right one the file
  // would exist, and its absence could not be checked.
  other[0] = L'1';
  EXPECT_FALSE(f->DownLoadCheckedAPP(L"velqor-checked.dat", other));
  EXPECT_FALSE(testsupport::FileExists(placed));
  EXPECT_TRUE(f->DownLoadCheckedAPP(L"velqor-checked.dat", digest));
  std::string got;
  EXPECT_TRUE(testsupport::ReadFileBytes(placed, &got));
  EXPECT_EQ(got, body);
  // The fixture's TearDown does not know this file name, so the test removes it itself.
  DeleteFileW(placed.c_str());
}

}  // namespace
