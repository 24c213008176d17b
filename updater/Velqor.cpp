// Velqor.exe, the suite's updater: no command line, no single-instance check. It opens its
// one window and serves it until the window closes.
#include <windows.h>

#include <exception>

#include "AUpdate.h"
#include "Msgbox.h"
#include "Resloader.h"

// The resource loader's instance is exported as data under its own name, like the windows;
// its unit stays free of the program's export marks.
__asm__(".section .drectve\n\t.ascii \" -export:\\\"Resloader\\\",data\"\n\t.text");

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    Application->Initialize();
    Application->SetMainFormOnTaskBar(true);
    Application->CreateForm(&AUpdateForm);
    Application->CreateForm(&MsgBoxForm);  // made, never shown by the updater itself
    Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
  // A run still going when the window closes is abandoned where it stands: the process ends
  // at once, with no teardown of objects the worker uses and no lock the worker may hold.
  if (AUpdateForm && AUpdateForm->RunGoing()) ::TerminateProcess(::GetCurrentProcess(), 0);
  return 0;
}
