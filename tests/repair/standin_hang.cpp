// Stand-in for an "rvsafety.exe" whose installer hangs: run with "-install" it installs
// nothing and does not end until the test sets the event "LumetraRepairTest.HangRelease"
// (or a minute has passed).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, L"LumetraRepairTest.HangRelease");
  ::WaitForSingleObject(release, 60000);
  return 0;
}
