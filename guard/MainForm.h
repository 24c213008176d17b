// The guard's invisible main form and the one run it performs.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "ITShareObj.h"
#include "ui/Forms.h"

// Posted by the form to itself once it is created; handled once, from the message loop.
constexpr UINT WM_GUARD_RUN = WM_USER + 106;
static_assert(WM_GUARD_RUN == 1130, "the guard's private message");

class TMainForm : public TForm {
 public:
  explicit TMainForm(TComponent* AOwner);

  void WndProc(TMessage& Message) override;

  // Reads the installation folder, loads Sablink from it and attaches to the shared
  // registry, then queues the run.
  void FormCreate(TObject* Sender);
  // Notifies and ends the suite programs as the mode says, then ends the process.
  void GuardRun(TMessage& Message);
  // Posts (id, code) to a registered and living program; nothing otherwise.
  void NotifyApp(uint32_t id, uint32_t code);

 private:
  void ReadFolderAndAttach();

 public:

  // Owned for the process's whole life: neither is released or unloaded.
  HMODULE hShareDll = nullptr;
  ITShareObj* pShareObj = nullptr;
};

// Set once during start-up: 1 in kill mode ("-k"), 0 in quit mode ("-quit").
extern "C" bool bKill;
extern "C" TMainForm* MainForm;
// The installation folder from the registry, as stored (with its trailing separator).
extern std::wstring strInstallPath;
