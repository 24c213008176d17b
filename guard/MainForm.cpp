#include "MainForm.h"

#include <exception>
#include <memory>

#include "ProcessList.h"
#include "runtime/Registry.h"
#include "win/Files.h"

namespace {

constexpr wchar_t kSetupKey[] = L"SOFTWARE\\Tolvane\\Setup";

[[noreturn]] void EndNow() {
  ::TerminateProcess(::GetCurrentProcess(), 0);
  ::ExitProcess(0);  // not reached
}

// The framework shows an exception that leaves a handler and then serves messages on; for
// the guard that would be an invisible program that never ends. Show it the same way, then
// end as on every other path.
[[noreturn]] void ShowAndEnd() {
  Application->HandleException(std::current_exception());
  EndNow();
}

}  // namespace

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
  SetName(L"MainForm");
  SetBorderStyle(bsNone);
  SetCaption(L"MainForm");
  SetClientWidth(94);
  SetClientHeight(36);
  SetColor(clBtnFace);
  Font()->SetName(L"Tahoma");
  Font()->SetHeight(-11);
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
}

void TMainForm::WndProc(TMessage& Message) {
  if (Message.Msg == WM_GUARD_RUN) {
    GuardRun(Message);
    return;
  }
  TForm::WndProc(Message);
}

void TMainForm::FormCreate(TObject* Sender) {
  try {
    ReadFolderAndAttach();
  } catch (...) {
    ShowAndEnd();
  }
}

void TMainForm::ReadFolderAndAttach() {
  // The framework shows the main form; this one must not be seen.
  SetWidth(1);
  SetHeight(1);
  SetLeft(-1);

  {
    auto registry = std::make_unique<TRegistry>(KEY_READ);
    registry->SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry->OpenKeyReadOnly(kSetupKey)) EndNow();
    try {
      strInstallPath = registry->ReadString(L"InstallPath");
    } catch (const ERegistryException&) {
      // A value that is no text names no folder: end as with a missing key, silently,
      // rather than put up an error box in a program nobody sees.
      EndNow();
    }
    registry->CloseKey();
  }

  std::wstring library = strInstallPath + L"Sablink.dll";
  if (win::IsFile(library)) {
    // Load exactly the file found (a bare name, from an empty folder value, is taken
    // relative to the current folder), never one the library search order picks.
    wchar_t full[MAX_PATH];
    DWORD n = ::GetFullPathNameW(library.c_str(), MAX_PATH, full, nullptr);
    if (n > 0 && n < MAX_PATH) hShareDll = ::LoadLibraryW(full);
    if (hShareDll) {
      auto create = reinterpret_cast<CreateComponentProc>(
          ::GetProcAddress(hShareDll, "CreateComponent"));
      void* object = nullptr;
      if (create) create(sablink::kShareObjIid, &object);
      pShareObj = static_cast<ITShareObj*>(object);
      if (pShareObj) pShareObj->AttachShare();
    }
  }

  ::PostMessageW(Handle(), WM_GUARD_RUN, 0, 0);
}

void TMainForm::GuardRun(TMessage& Message) {
  try {
    if (bKill || !guard::AnyPrimaryAppRunning(strInstallPath)) {
      NotifyApp(1000, 55);
      NotifyApp(1001, 88);
      NotifyApp(1002, 104);
      guard::EndSuiteApps(strInstallPath, bKill);
    }
  } catch (...) {
    ShowAndEnd();
  }
  EndNow();
}

void TMainForm::NotifyApp(uint32_t id, uint32_t code) {
  if (!pShareObj || !pShareObj->IsAppAlive(id)) return;
  ShareMsg message = {};
  message.aWords[0] = id;
  message.aWords[1] = code;
  pShareObj->PostAppMsg(id, &message);
}
