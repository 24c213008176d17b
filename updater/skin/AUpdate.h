// TAUpdateForm: Velqor's one window. A borderless 460 x 209 window on a picture background
// whose blue title band drags it; minimise and close buttons, a state picture, the status,
// version and progress lines, a progress bar and the action button that starts the update
// run or closes the window. It is the update run's host: the run calls it on its worker
// thread, and every window change it asks for is applied on the UI thread, in order.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ImgBtn.h"
#include "UpdateHost.h"
#include "VelqorApi.h"
#include "http/HttpClient.h"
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

class TAUpdateForm : public TForm, public IUpdateHost {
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
  THttpClient* IdHTTP1;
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

  // IUpdateHost, called by the run on its worker thread.
  bool ProcessEndAPP(const std::string& name) override;
  bool DownLoadAPP(const std::wstring& name) override;
  // The listing names the file's SHA-256: placed only when the body matches.
  bool DownLoadCheckedAPP(const std::wstring& name, const std::wstring& sha256) override;
  bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show) override;
  void SetBaseUrl(const std::string& url) override { FBaseUrl = url; }
  void SetProgressLine(const std::wstring& text) override;
  void SetActionButton(const std::wstring& caption, int32_t mode) override;

  const std::string& BaseUrl() const { return FBaseUrl; }
  // The run's thread, kept once it is started (it frees itself; never read again).
  AutoDlThread* DlThread() const { return FAutoDlThread; }
  // From the press that starts the run until the run has returned.
  bool RunGoing() const { return FRunGoing; }

  // The platform's connectivity answer. The only seam of the window: where the platform
  // cannot produce an offline machine (Wine always answers yes), a test puts its own here.
  static BOOL(WINAPI* ConnectedState)(LPDWORD flags, DWORD reserved);

 private:
  std::string FBaseUrl;  // ANSI text: ServerName + "/" + UpdateFolder
  AutoDlThread* FAutoDlThread = nullptr;
  std::atomic<bool> FRunGoing{false};
};

// The program's window, created at start as the main window.
extern "C" VELQOR_API TAUpdateForm* AUpdateForm;
