// Stand-in for a suite program: copied under a listed name, it just runs until it is ended.
// It gives up by itself after a few minutes, so that a failed test leaves nothing behind.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ::Sleep(180000);
  return 3;
}
