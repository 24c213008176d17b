// TAUpdateForm: Velqor's one window. A borderless 460 x 209 window on a picture background
// whose blue title band drags it; minimise and close buttons, a state picture, the status,
// version and progress lines, a progress bar and the action button that starts the update
// run or closes the window. It owns the update run and shows what the run reports: the run
// reports on its worker thread, and every window change is applied on the UI thread, in
// order. Closing the window cancels a run that is going.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ImgBtn.h"
#include "UpdateRun.h"
#include "VelqorApi.h"
#include "http/HttpClient.h"
#include "ui/AntiFreeze.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TAUpdateForm;

// The update run's worker thread: one call of the window's AutoDlThreadAPP.
class AutoDlThread : public TThread {
 public:
  explicit AutoDlThread(TAUpdateForm* form) : FForm(form) {}

 protected:
  void Execute() override;

 private:
  TAUpdateForm* FForm;
};

class TAUpdateForm : public TForm, public velqor::IRunObserver, public velqor::IRunActions {
 public:
  explicit TAUpdateForm(TComponent* AOwner);
  ~TAUpdateForm() override;

  // Elements, from the bottom of the stacking order to the top. The form owns them.
  TImage* Image1;            // background, title band on top
  TImageButton* btnMin;
  TImageButton* btnClose;
  TImageButton* CheckImgB;   // the action button; its Tag is the mode
  TLabel* LdownName;         // progress line
  TLabel* LIsAuto;           // status line
  TLabel* Label2;            // title
  TLabel* Label1;            // version line
  TImage* Image2;            // state picture
  TProgressBar* ProgressBar1;
  THttpClient* IdHTTP1;  // the run's own client
  TAntiFreeze* IdAntiFreeze1;

  // Handlers.
  void FormCreate(TObject* Sender);
  void ImgBKMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void btnMinClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void CheckImgBClick(TObject* Sender);
  // The HTTP client's progress; raised on the thread that performs the request.
  void IdHTTP1WorkBegin(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCountMax);
  void IdHTTP1Work(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCount);

  // The update run, on the worker thread.
  void AutoDlThreadAPP();

  // Forwards to the run's fetch session, on the worker thread: one entry fetched and placed;
  // with the listing's SHA-256 the body must match it.
  bool DownLoadAPP(const std::wstring& name);
  bool DownLoadCheckedAPP(const std::wstring& name, const std::wstring& sha256);
  // IRunActions: the process operations the window publishes.
  bool ProcessEndAPP(const std::string& name);  // in the window's installation folder
  bool ProcessEndAPP(const std::string& name, const std::wstring& installFolder) override;
  bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show) override;
  // IRunObserver: the run's events, turned into window changes on the UI thread.
  void OnRunEvent(const velqor::RunEvent& event) override;
  void SetProgressLine(const std::wstring& text);
  void SetActionButton(const std::wstring& caption, int32_t mode);

  // ANSI text: ServerName + "/" + UpdateFolder, once the run has read them.
  const std::string& BaseUrl() const { return FRun->Session().BaseUrl(); }
  // The run's thread, kept once it is started (it frees itself; never read again).
  AutoDlThread* DlThread() const { return FAutoDlThread; }
  // From the press that starts the run until the run has returned.
  bool RunGoing() const { return FRunGoing; }
  // Cancels a run that is going and waits for it to return, at most ms; true when no run
  // is left going. Closing the window does the first; the program does both before it ends.
  bool EndRun(DWORD ms);

  // The platform's connectivity answer. The only seam of the window: where the platform
  // cannot produce an offline machine (Wine always answers yes), a test puts its own here.
  static BOOL(WINAPI* ConnectedState)(LPDWORD flags, DWORD reserved);

 private:
  std::unique_ptr<velqor::TUpdateRun> FRun;
  AutoDlThread* FAutoDlThread = nullptr;
  std::atomic<bool> FRunGoing{false};
};

// The program's window, created at start as the main window.
extern "C" VELQOR_API TAUpdateForm* AUpdateForm;
