// The test harness itself: what every later suite leans on must work under Wine and Xvfb.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace testsupport;

TEST(Harness, TempDirIsMadeAndRemovedWithItsContent) {
  // Lives outside the inner block so that the path can still be checked after TempDir's destructor
  // has run.
  std::wstring path;
  {
    TempDir dir;
    path = dir.Path();
    ASSERT_TRUE(FileExists(path));
    // The length 3 is given because a std::string made from the bare literal would end at the null
    // after "a".
    ASSERT_TRUE(dir.Write(L"sub\\deeper\\file.bin", std::string("a\0b", 3)));
    std::string back;
    ASSERT_TRUE(ReadFileBytes(dir / L"sub\\deeper\\file.bin", &back));
    EXPECT_EQ(back, std::string("a\0b", 3));
  }
  EXPECT_FALSE(FileExists(path));
}

TEST(Harness, ChildProcessReportsItsExitCode) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(L"cmd.exe /c exit 7", L"", SW_HIDE));
  DWORD code = 0;
  ASSERT_TRUE(child.Wait(30000, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_FALSE(child.Running());

  ChildProcess missing;
  EXPECT_FALSE(missing.Start(L"\"C:\\no\\such\\program.exe\""));
}

TEST(Harness, FreeLoopbackPortCanBeBound) {
  int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  WSADATA wsa;
  // Winsock calls fail until WSAStartup has succeeded, so it comes before socket, and WSACleanup
  // closes the pair.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << WSAGetLastError();
  closesocket(s);
  WSACleanup();
}

namespace {
LRESULT CALLBACK PaintRed(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint also clears the window's update region; without it Windows would send WM_PAINT
    // again and again.
    HDC dc = BeginPaint(w, &ps);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r;
    GetClientRect(w, &r);
    FillRect(dc, &r, red);
    DeleteObject(red);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}
}  // namespace

TEST(Harness, WindowCaptureShowsWhatIsOnScreenAndSavesAsPng) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = PaintRed;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"HarnessRed";
  ASSERT_TRUE(RegisterClassW(&wc));
  // In the screen's far corner, where no other test of a parallel run puts its windows.
  HWND w = CreateWindowExW(WS_EX_TOPMOST, L"HarnessRed", L"", WS_POPUP | WS_VISIBLE, 8, 984,
                           64, 32, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  // UpdateWindow has the window painted at once instead of when the queue runs empty. The pumping
  // after it leaves time for the picture to reach the screen before the capture.
  UpdateWindow(w);
  PumpMessages(200);

  Capture c;
  ASSERT_TRUE(CaptureWindow(w, &c));
  EXPECT_EQ(c.width, 64);
  EXPECT_EQ(c.height, 32);
  // The mask drops the top byte. Red is 0xFF0000 in the capture, while the RGB macro used for the
  // brush gives 0x0000FF, so swapped channels would fail here.
  EXPECT_EQ(c.At(32, 16) & 0xFFFFFF, 0xFF0000u) << std::hex << c.At(32, 16);

  ASSERT_TRUE(SaveWindowCapture(w, L"harness-red.png"));
  std::string png;
  ASSERT_TRUE(ReadFileBytes(ArtifactDir() + L"harness-red.png", &png));
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  DestroyWindow(w);
  // Comes after DestroyWindow, because a class cannot be unregistered while a window of it exists.
  UnregisterClassW(L"HarnessRed", wc.hInstance);
}
