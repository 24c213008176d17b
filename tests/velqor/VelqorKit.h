// Helpers of Velqor's window tests: real mouse input at screen positions, the installation
// folder's configuration files, screen pixels and the standard error box.
#pragma once
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace velqorkit {

inline void MouseTo(int x, int y, DWORD flags = 0) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
  in.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  SendInput(1, &in, sizeof in);
}

inline void MouseButton(DWORD flag) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flag;
  SendInput(1, &in, sizeof in);
}

// A left click at a point of a window's client area.
inline void ClickClient(HWND window, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(window, &p);
  MouseTo(p.x, p.y);
  Sleep(30);
  MouseButton(MOUSEEVENTF_LEFTDOWN);
  Sleep(30);
  MouseButton(MOUSEEVENTF_LEFTUP);
}

struct Rgb {
  int r, g, b;
};

inline Rgb PixelOf(const testsupport::Capture& c, int x, int y) {
  uint32_t p = c.At(x, y);
  return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
          static_cast<int>(p & 255)};
}

inline bool Near(Rgb a, Rgb b, int tolerance = 12) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// The skin's blue title band and the white body of the background picture.
constexpr Rgb kBandBlue = {0x1E, 0x7B, 0xD6};
constexpr Rgb kWhite = {0xFF, 0xFF, 0xFF};

// Pixels in a client rectangle that are not the white body: text or pictures drawn there.
inline int InkIn(const testsupport::Capture& c, int left, int top, int right, int bottom) {
  int ink = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (!Near(PixelOf(c, x, y), kWhite, 40)) ++ink;
    }
  }
  return ink;
}

// A configuration file with section [UpdateConfig]; a null version leaves the key out.
inline std::string UpdateConfigIni(const char* version, const std::string& more = "") {
  std::string text = "[UpdateConfig]\r\n";
  if (version) text += std::string("Version=") + version + "\r\n";
  return text + more;
}

struct WindowSearch {
  DWORD pid;
  const wchar_t* className;
  const wchar_t* caption;
  HWND found;
};

inline BOOL CALLBACK MatchWindow(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<WindowSearch*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  wchar_t name[64] = {}, text[128] = {};
  GetClassNameW(w, name, 64);
  GetWindowTextW(w, text, 128);
  if (owner == s->pid && IsWindowVisible(w) && (!s->className || name == std::wstring(s->className)) &&
      (!s->caption || text == std::wstring(s->caption))) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of a process by class and/or caption (null matches any).
inline HWND FindWindowOf(DWORD pid, const wchar_t* className, const wchar_t* caption) {
  WindowSearch s{pid, className, caption, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// What AnswerErrorBox met.
struct ErrorBox {
  bool shown = false;     // a box came
  bool answered = false;  // the real click on its OK button closed it
  std::wstring text;
  std::wstring caption;
};

// The standard error box of a process: waits for it, moves it out of the screen's centre
// (where the windows of tests run alongside open), saves a capture, reads its text and
// presses its OK button with the real mouse. A box the click did not close is closed by a
// message, so that the caller's modal loop ends either way.
inline ErrorBox AnswerErrorBox(DWORD pid, const std::wstring& captureName) {
  ErrorBox result;
  HWND box = nullptr;
  testsupport::WaitUntil([&] { return (box = FindWindowOf(pid, L"#32770", nullptr)) != nullptr; },
                         10000);
  if (!box) return result;
  result.shown = true;
  SetWindowPos(box, HWND_TOPMOST, 24, 300, 0, 0, SWP_NOSIZE);
  Sleep(200);  // painted
  testsupport::SaveWindowCapture(box, captureName);
  wchar_t text[512] = {}, title[128] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message's static text
  GetWindowTextW(box, title, 128);
  result.text = text;
  result.caption = title;
  RECT ok;
  GetWindowRect(GetDlgItem(box, IDOK), &ok);
  MouseTo((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
  Sleep(50);
  MouseButton(MOUSEEVENTF_LEFTDOWN);
  Sleep(30);
  MouseButton(MOUSEEVENTF_LEFTUP);
  result.answered = testsupport::WaitUntil([&] { return !IsWindow(box); }, 5000);
  if (!result.answered) PostMessageW(box, WM_COMMAND, IDOK, 0);
  return result;
}

// The hold server (hold_server.py, a ctest fixture): it stops a file in some step of its
// answer until the test releases it, and logs the paths it was asked for.
class HoldServer {
 public:
  HoldServer() {
    dir_ = testsupport::FixtureDirFromEnv(L"VELQOR_FIXTURE");
    if (dir_.empty()) return;
    std::string port;
    if (testsupport::ReadFileBytes(dir_ + L"hold.port", &port)) port_ = std::stoi(port);
    if (testsupport::ReadFileBytes(dir_ + L"stuck.port", &port)) stuck_ = std::stoi(port);
  }
  bool Ready() const { return port_ > 0 && stuck_ > 0; }
  // ServerName and UpdateFolder of a run against the server under this token.
  std::string ServerName(const char* scenario) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + scenario;
  }
  // A server that never accepts the connection.
  std::string StuckServerName() const { return "http://127.0.0.1:" + std::to_string(stuck_); }
  bool Release(const std::string& token) const {
    return testsupport::WriteFileBytes(dir_ + L"release\\" + testsupport::Widen(token), "go");
  }
  // Whether the server was asked for a path that ends in tail under token.
  bool Seen(const std::string& token, const std::string& tail) const {
    std::string log;
    if (!testsupport::ReadFileBytes(dir_ + L"seen\\" + testsupport::Widen(token), &log)) return false;
    return log.find(tail + "\n") != std::string::npos;
  }
  // What /files/<token>/<name> serves.
  bool Serve(const std::string& token, const std::wstring& name, const std::string& bytes) const {
    const std::wstring folder = dir_ + L"files\\" + testsupport::Widen(token) + L"\\";
    return testsupport::MakeDirs(folder) && testsupport::WriteFileBytes(folder + name, bytes);
  }

 private:
  std::wstring dir_;
  int port_ = 0;
  int stuck_ = 0;
};

}  // namespace velqorkit
