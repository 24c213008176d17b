// Stand-in for a "RIVeroVova.exe" that cannot run as a service: it ends before it ever
// connects to the service manager, so every start of it fails.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 1; }
