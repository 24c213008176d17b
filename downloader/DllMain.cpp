// Library load and unload: the connectivity watcher lives exactly that long.
#include <windows.h>

#include "Netcheck.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    brannix::TNetStatus::Create();
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Only on FreeLibrary: at process exit the other threads are gone already.
    brannix::TNetStatus::Destroy();
  }
  return TRUE;
}
