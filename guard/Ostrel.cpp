// Ostrel.exe: started by suite programs with "-k" or "-quit" to stop the suite.
#include <windows.h>

#include <exception>

#include "GuardSwitch.h"
#include "MainForm.h"
#include "Startup.h"
#include "win/Process.h"

// Exported as data by name, for the suite programs that look at a running guard.
extern "C" {
__declspec(dllexport) bool bKill = false;
__declspec(dllexport) TMainForm* MainForm = nullptr;
}
std::wstring strInstallPath;

static_assert(sizeof(bKill) == 1, "bKill is one byte");

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Kept open for the whole run: it is what makes every later start end at once.
  win::UniqueKernelHandle instance = win::ClaimSingleInstance(guard::kMutexName);
  if (!instance) return 0;
  if (!guard::ProbeWriteAccess()) return 0;
  std::u16string_view commandLine(reinterpret_cast<const char16_t*>(::GetCommandLineW()));
  guard::GuardMode mode = guard::ParseSwitch(guard::CommandTail(commandLine));
  if (mode == guard::GuardMode::None) return 0;
  bKill = mode == guard::GuardMode::Kill;
  win::EnablePrivilege(SE_DEBUG_NAME, TOKEN_ALL_ACCESS);  // a refusal is ignored

  try {
    Application->Initialize();
    Application->SetMainFormOnTaskBar(true);
    Application->CreateForm(&MainForm);
    Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
  return 0;
}
