// The progress window in this process under Xvfb, drawn from the pictures held in the
// built Mendral.exe: layout, shape, captures at 0, 50 and 100 percent, the bar drawing and
// dragging.
#include <gtest/gtest.h>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "RepairView.h"
#include "TestSupport.h"

namespace {

using testsupport::Capture;

// Channels are plain ints, so a difference between two of them can go below zero before abs is
// taken.
struct Rgb {
  int r, g, b;
};

// Blue is in the lowest byte and the top byte is ignored: 0x1E6FC0 becomes (30, 111, 192).
Rgb FromBgra(uint32_t p) {
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
          static_cast<int>(p & 0xFF)};
}

// The largest difference in a single channel, not a sum: (224, 245, 255) against (200, 240, 255)
// gives 24. The tolerances in the tests are therefore per channel.
int Distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// A picture's pixel as drawn over an opaque background.
Rgb Over(Gdiplus::Bitmap& picture, int x, int y, Rgb under) {
  Gdiplus::Color c;
  picture.GetPixel(x, y, &c);
  // The decoded bitmap holds premultiplied pixels; GetPixel gives them straight.
  double a = c.GetA() / 255.0;
  // Each channel is mixed by the picture's opacity. A value of 200 with alpha 128 over 100 gives
  // 100.4 + 49.8, rounded to 150.
  return {static_cast<int>(std::lround(c.GetR() * a + under.r * (1 - a))),
          static_cast<int>(std::lround(c.GetG() * a + under.g * (1 - a))),
          static_cast<int>(std::lround(c.GetB() * a + under.b * (1 - a)))};
}

class RepairWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Gdiplus::GdiplusStartupInput input;
    // GDI+ has to be running before the first bitmap is made, so it starts once for the suite and
    // stops after the last test, when the fixtures' bitmaps are gone.
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    std::wstring exe = testsupport::BinDir() + L"Mendral.exe";
    // Mapped as data, the program's resources can be read without any of its code being run.
    mendral_ = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(mendral_, nullptr) << GetLastError();
  }
  static void TearDownTestSuite() {
    if (mendral_) FreeLibrary(mendral_);
    Gdiplus::GdiplusShutdown(gdiplus_);
  }

  void SetUp() override {
    // The tests load the pictures themselves and work out from them the colours the window should
    // show.
    panel_ = repair::LoadPngResource(mendral_, repair::kPanelPicture);
    track_ = repair::LoadPngResource(mendral_, repair::kTrackPicture);
    bar_ = repair::LoadPngResource(mendral_, repair::kBarPicture);
    ASSERT_TRUE(panel_ && track_ && bar_) << "Mendral.exe must hold R101, R102 and R103";
  }

  // Shows the window, then moves it to a corner where other tests' centred windows are not.
  void ShowAside(repair::RepairView& view) {
    view.Show(SW_SHOWNOACTIVATE);
    RECT r;
    GetWindowRect(view.Window(), &r);
    // Kept before the move below, because the position that Show chose can't be read from the
    // window afterwards.
    centred_ = r;
    SetWindowPos(view.Window(), HWND_TOPMOST, GetSystemMetrics(SM_CXSCREEN) - view.Width() - 8,
                 GetSystemMetrics(SM_CYSCREEN) - view.Height() - 8, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE);
    testsupport::PumpMessages(150);
  }

  Capture Shot(const repair::RepairView& view) {
    // Handles the waiting paint messages first; without this the capture could show the state
    // before the last change.
    testsupport::PumpMessages(50);
    Capture c;
    EXPECT_TRUE(testsupport::CaptureWindow(view.Window(), &c));
    return c;
  }

  // What the track looks like at (x, y) of the window with no fill over it.
  Rgb TrackAt(const repair::RepairView& view, int x, int y) {
    POINT o = view.BarOrigin();
    // Built from the bottom up: white, the panel, then the track. The point is given in window
    // coordinates, so the bar's origin is taken off for the track picture.
    return Over(*track_, x - o.x, y - o.y, Over(*panel_, x, y, {255, 255, 255}));
  }

  static ULONG_PTR gdiplus_;
  static HMODULE mendral_;
  std::unique_ptr<Gdiplus::Bitmap> panel_, track_, bar_;
  RECT centred_ = {};
};

ULONG_PTR RepairWindow::gdiplus_ = 0;
HMODULE RepairWindow::mendral_ = nullptr;

TEST_F(RepairWindow, ExecutableAsksForElevation) {
  // Type 24 is the resource type for manifests, and id 1 the one used for a program's own.
  HRSRC info = FindResourceW(mendral_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(info, nullptr) << "no application manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(mendral_, info)));
  // A resource has no terminating zero, so the string's length has to come from the resource's
  // size.
  std::string manifest(text, SizeofResource(mendral_, info));
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
}

TEST_F(RepairWindow, PicturesHaveTheirSizes) {
  EXPECT_EQ(panel_->GetWidth(), 331u);
  EXPECT_EQ(panel_->GetHeight(), 63u);
  for (auto* bitmap : {track_.get(), bar_.get()}) {
    EXPECT_EQ(bitmap->GetWidth(), 303u);
    EXPECT_EQ(bitmap->GetHeight(), 13u);
  }
}

TEST_F(RepairWindow, IsCreatedHiddenThenShownCentredOnTopAndRounded) {
  repair::RepairView view;
  ASSERT_TRUE(view.Create(GetModuleHandleW(nullptr), mendral_));
  HWND w = view.Window();
  EXPECT_EQ(view.Width(), 331);
  EXPECT_EQ(view.Height(), 63);
  EXPECT_EQ(view.BarOrigin().x, 14);
  EXPECT_EQ(view.BarOrigin().y, 35);
  EXPECT_EQ(view.TextOrigin().x, 14);
  EXPECT_EQ(view.TextOrigin().y, 12);
  EXPECT_FALSE(IsWindowVisible(w));

  wchar_t text[64] = {};
  GetClassNameW(w, text, 64);
  EXPECT_STREQ(text, L"TClassSvcMgr");
  GetWindowTextW(w, text, 64);
  EXPECT_STREQ(text, L"Mendral");
  EXPECT_EQ(GetClassLongW(w, GCL_STYLE) & (CS_HREDRAW | CS_VREDRAW),
            static_cast<DWORD>(CS_HREDRAW | CS_VREDRAW));
  LONG ex = GetWindowLongW(w, GWL_EXSTYLE);
  EXPECT_EQ(ex & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW), WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);

  ShowAside(view);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
  int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  // Uses the rectangle saved by ShowAside, as the window itself has been moved to the corner by
  // now.
  EXPECT_EQ(centred_.left, (sx - 331) / 2);
  EXPECT_EQ(centred_.top, (sy - 63) / 2);
  EXPECT_EQ(centred_.right - centred_.left, 331);
  EXPECT_EQ(centred_.bottom - centred_.top, 63);
  RECT client;
  GetClientRect(w, &client);
  // A client area as large as the whole window means there is no frame around it.
  EXPECT_EQ(client.right, 331);
  EXPECT_EQ(client.bottom, 63);

  // GetWindowRgn copies into a region that must already exist, hence the empty one.
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(w, shape), ERROR);
  // The right and bottom edges are one beyond the 331 by 63 window.
  HRGN expected = CreateRoundRectRgn(0, 0, 332, 64, 15, 15);
  // Same area (the server may keep the rectangles of a region in another order).
  HRGN difference = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(difference, shape, expected, RGN_XOR), NULLREGION);
  DeleteObject(difference);
  // The corner pixel is cut away while the middle of the top edge remains.
  EXPECT_FALSE(PtInRegion(shape, 0, 0));
  EXPECT_TRUE(PtInRegion(shape, 165, 0));
  DeleteObject(expected);
  DeleteObject(shape);
  EXPECT_TRUE(testsupport::SaveWindowCapture(w, L"mendral_window_shown.png"));
}

TEST_F(RepairWindow, BarFillIsTheWholePictureSqueezedToThePercentage) {
  repair::RepairView view;
  ASSERT_TRUE(view.Create(GetModuleHandleW(nullptr), mendral_));
  ShowAside(view);
  const int row = 41;  // the bar's middle row
  const int x0 = view.BarOrigin().x;

  // 0 %: panel, empty track and text only.
  Capture zero = Shot(view);
  ASSERT_TRUE(testsupport::SavePng(zero, testsupport::ArtifactDir() + L"mendral_window_0.png"));
  // Samples every seventh column and keeps eight pixels away from both ends of the 303-pixel bar.
  for (int x = x0 + 8; x < x0 + 295; x += 7) {
    SCOPED_TRACE(x);
    EXPECT_LE(Distance(FromBgra(zero.At(x, row)), TrackAt(view, x, row)), 8);
  }
  int textPixels = 0;
  for (int y = 12; y < 30; ++y) {
    for (int x = x0; x < x0 + 120; ++x) {
      // The tolerance of 40 lets in the smoothed edges of the letters as well as their full
      // colour.
      if (Distance(FromBgra(zero.At(x, y)), {224, 245, 255}) <= 40) ++textPixels;
    }
  }
  EXPECT_GT(textPixels, 20) << "the status text is drawn in (224, 245, 255)";

  // 50 %: 151.5 pixels carrying all of R103, squeezed (its right end shows at the fill's end).
  view.SetRepairProgress(50);
  Capture half = Shot(view);
  ASSERT_TRUE(testsupport::SavePng(half, testsupport::ArtifactDir() + L"mendral_window_50.png"));
  // At half width each column holds two of the picture's, so column k is compared with 2k + 1: k =
  // 146 with 293. Row 6 is the picture's middle, 41 - 35.
  for (int k = 4; k <= 146; k += 6) {
    SCOPED_TRACE(k);
    Rgb under = TrackAt(view, x0 + k, row);
    EXPECT_LE(Distance(FromBgra(half.At(x0 + k, row)), Over(*bar_, 2 * k + 1, 6, under)), 14);
  }
  // Coverage of each column, from where its colour lies between the track and the fill's end.
  Rgb end = Over(*bar_, 302, 6, {0, 0, 0});
  double covered = 0;
  for (int x = x0; x < x0 + 303; ++x) {
    Rgb track = TrackAt(view, x, row);
    Rgb got = FromBgra(half.At(x, row));
    // Left of column 140 the fill counts as complete. From there on the green value tells how far
    // a column has gone from the track's colour to the fill's end: 151 full columns and a half one
    // add up to 151.5.
    double t = x < x0 + 140 ? 1.0 : double(got.g - track.g) / double(end.g - track.g);
    covered += std::clamp(t, 0.0, 1.0);
  }
  EXPECT_NEAR(covered, 151.5, 0.75);

  // 100 %: the whole track is covered by the picture as it is.
  view.SetRepairProgress(100);
  Capture full = Shot(view);
  ASSERT_TRUE(testsupport::SavePng(full, testsupport::ArtifactDir() + L"mendral_window_100.png"));
  // At 100 % the picture is not squeezed, so each column is compared with the same column of the
  // picture.
  for (int x = x0 + 8; x < x0 + 295; x += 7) {
    SCOPED_TRACE(x);
    EXPECT_LE(Distance(FromBgra(full.At(x, row)), Over(*bar_, x - x0, 6, TrackAt(view, x, row))),
              10);
  }
}

TEST_F(RepairWindow, ProgressDrawsOnlyTheFillAndOnlyWhenItChanged) {
  repair::RepairView view;
  ASSERT_TRUE(view.Create(GetModuleHandleW(nullptr), mendral_));
  ShowAside(view);
  const int row = 41;
  const int x0 = view.BarOrigin().x;
  HWND w = view.Window();
  // Paints straight onto the window, behind the view's back. Red that is still there later shows
  // that the spot was not drawn again.
  auto mark = [&](RECT r) {
    HDC dc = GetDC(w);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &r, red);
    DeleteObject(red);
    ReleaseDC(w, dc);
  };
  mark({x0, 12, x0 + 60, 28});  // over the text
  view.SetRepairProgress(60);
  Capture c = Shot(view);
  EXPECT_EQ(FromBgra(c.At(x0 + 30, 20)).r, 255) << "the text was redrawn";
  EXPECT_EQ(FromBgra(c.At(x0 + 30, 20)).g, 0);
  // 60 % of 303 is 181.8 pixels. Column 175 lies inside the fill and shows the picture's column
  // 175 * 303 / 181 = 292; column 190, checked next, lies beyond it and shows the track.
  EXPECT_LE(Distance(FromBgra(c.At(x0 + 175, row)),
                     Over(*bar_, 175 * 303 / 181, 6, TrackAt(view, x0 + 175, row))),
            14);
  EXPECT_LE(Distance(FromBgra(c.At(x0 + 190, row)), TrackAt(view, x0 + 190, row)), 8);

  mark({x0 + 10, 36, x0 + 40, 46});  // over the fill
  // The same value a second time: the red mark over the fill has to survive.
  view.SetRepairProgress(60);
  c = Shot(view);
  EXPECT_EQ(FromBgra(c.At(x0 + 20, row)).r, 255) << "an unchanged value must not redraw";
  EXPECT_EQ(view.Percent(), 60);
}

TEST_F(RepairWindow, MissingPicturesLeaveAPlainWindowOfTheDocumentedSize) {
  repair::RepairView view;
  // This test program holds no PNG resources.
  ASSERT_TRUE(view.Create(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr)));
  EXPECT_EQ(view.Width(), 331);
  EXPECT_EQ(view.Height(), 63);
  EXPECT_EQ(view.BarOrigin().x, 14);
  ShowAside(view);
  view.SetRepairProgress(50);
  Capture c = Shot(view);
  // Without pictures the parts are plain colours. At 50 % the fill ends 151.5 pixels into the bar,
  // so 60 is in the fill and 250 in the track.
  EXPECT_LE(Distance(FromBgra(c.At(165, 5)), {0x1E, 0x6F, 0xC0}), 2);
  EXPECT_LE(Distance(FromBgra(c.At(14 + 60, 41)), {0x5C, 0xD2, 0xFF}), 2);
  EXPECT_LE(Distance(FromBgra(c.At(14 + 250, 41)), {0x0B, 0x3A, 0x70}), 2);
}

TEST_F(RepairWindow, LeftButtonDragsTheWindowRightButtonDoesNot) {
  repair::RepairView view;
  ASSERT_TRUE(view.Create(GetModuleHandleW(nullptr), mendral_));
  ShowAside(view);
  HWND w = view.Window();
  // Plays one press, move and release with the given button and returns how far the window went.
  // The start position is read anew on each call.
  auto drag = [&](DWORD down, DWORD up) {
    RECT r;
    GetWindowRect(w, &r);
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    auto move = [&](int x, int y, DWORD flags) {
      INPUT in = {};
      in.type = INPUT_MOUSE;
      // Absolute mouse input runs from 0 to 65535 across the screen, so the last pixel, sx - 1,
      // becomes 65535.
      in.mi.dx = (x * 65535) / (sx - 1);
      in.mi.dy = (y * 65535) / (sy - 1);
      in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
      SendInput(1, &in, sizeof in);
    };
    int x = r.left + 60, y = r.top + 20;
    // Input comes from another thread while this one runs the window's (modal) move loop.
    std::thread mouse([&] {
      // Generous pauses: on a busy machine the move loop takes a while to begin.
      move(x, y, 0);
      Sleep(150);
      move(x, y, down);
      Sleep(400);
      // Five moves of (-10, -8) add up to (-50, -40), the place where the button is let go and the
      // shift expected of the window.
      for (int i = 1; i <= 5; ++i) {
        move(x - 10 * i, y - 8 * i, 0);
        Sleep(80);
      }
      move(x - 50, y - 40, up);
    });
    // The mouse script sleeps for 150 + 400 + 5 * 80 = 950 ms; pumping for 1600 leaves room for
    // delays.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 1600) testsupport::PumpMessages(20);
    // The rectangle is read only after the last input has been sent and the messages left over are
    // handled.
    mouse.join();
    testsupport::PumpMessages(100);
    RECT after;
    GetWindowRect(w, &after);
    return POINT{after.left - r.left, after.top - r.top};
  };
  POINT right = drag(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  EXPECT_EQ(right.x, 0);
  EXPECT_EQ(right.y, 0);
  POINT left = drag(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(left.x, -50);
  EXPECT_EQ(left.y, -40);
}

}  // namespace
