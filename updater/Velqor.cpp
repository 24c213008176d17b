// Velqor.exe, the suite's updater: no command line, no single-instance check. It opens its
// one window and serves it until the window closes.
#include <windows.h>

#include <exception>

#include "AUpdate.h"
#include "Fetch.h"
#include "Msgbox.h"
#include "Resloader.h"

// The resource loader's instance is exported as data under its own name, like the windows;
// its unit stays free of the program's export marks.
__asm__(".section .drectve\n\t.ascii \" -export:\\\"Resloader\\\",data\"\n\t.text");

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The image an earlier run moved aside to place its new file has ended by now.
  velqor::RemoveMovedAsideImage();
  try {
    Application->Initialize();
    Application->SetMainFormOnTaskBar(true);
    Application->CreateForm(&AUpdateForm);
    Application->CreateForm(&MsgBoxForm);  // made, never shown by the updater itself
    Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
  // Closing the window cancelled a run still going: it ends at its next step (a request
  // aborted, a pause cut short, a half-written file removed), well within the wait.
  if (AUpdateForm) AUpdateForm->EndRun(5000);
  return 0;
}
