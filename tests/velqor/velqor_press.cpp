// A user's hand for the demo: finds Velqor's window by its caption and acts on it with real
// input, or watches its progress bar.
//   velqor_press.exe click X Y     left click at client point (X, Y) of the window
//   velqor_press.exe midfile       waits until the progress bar stands inside a file
//   velqor_press.exe gone          waits until no window has the caption any more
// Exit code 0 when done, 1 when the window did not come (or go) within 20 seconds.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kCaption[] = L"AUpdateForm";

HWND FindVelqor() {
  HWND w = FindWindowW(nullptr, kCaption);
  return w && IsWindowVisible(w) ? w : nullptr;
}

template <typename Pred>
bool Within(DWORD ms, Pred pred) {
  DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(10);
  }
  return true;
}

void Mouse(int x, int y, DWORD flags) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
  in.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  SendInput(1, &in, sizeof in);
}

int Click(int x, int y) {
  HWND w = nullptr;
  if (!Within(20000, [&] { return (w = FindVelqor()) != nullptr; })) return 1;
  POINT p = {x, y};
  ClientToScreen(w, &p);
  Mouse(p.x, p.y, 0);
  Sleep(150);  // hovered, as a hand would be
  Mouse(p.x, p.y, MOUSEEVENTF_LEFTDOWN);
  Sleep(60);
  Mouse(p.x, p.y, MOUSEEVENTF_LEFTUP);
  return 0;
}

int MidFile() {
  HWND w = nullptr, bar = nullptr;
  LRESULT pos = 0, max = 0;
  bool ok = Within(20000, [&] {
    if (!w) w = FindVelqor();
    if (w && !bar) bar = FindWindowExW(w, nullptr, PROGRESS_CLASSW, nullptr);
    if (!bar || !IsWindowVisible(bar)) return false;
    pos = SendMessageW(bar, PBM_GETPOS, 0, 0);
    max = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    return pos > max / 4 && pos < max * 3 / 4;
  });
  if (ok) std::printf("progress bar at %ld of %ld\n", static_cast<long>(pos), static_cast<long>(max));
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"click" && argc == 4) return Click(_wtoi(argv[2]), _wtoi(argv[3]));
  if (what == L"midfile") return MidFile();
  if (what == L"gone") return Within(20000, [] { return FindVelqor() == nullptr; }) ? 0 : 1;
  std::fprintf(stderr, "usage: velqor_press.exe click X Y | midfile | gone\n");
  return 2;
}
