// Forms and the application object with its message loop.
#pragma once
#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "Controls.h"

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow };
enum TPosition { poDesigned, poScreenCenter, poDesktopCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL, mrAbort = IDABORT,
                       mrRetry = IDRETRY, mrIgnore = IDIGNORE, mrYes = IDYES, mrNo = IDNO;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// Posted to a form by Release; the form frees itself when it arrives.
constexpr UINT CM_RELEASE = WM_APP + 0x3F01;

// A top-level window. Its Left, Top, Width and Height are the window's outer rectangle on
// the screen; ClientWidth and ClientHeight its inside. Forms start hidden. The main form
// (the first made by Application->CreateForm) owns the task-bar button; other forms are
// owned by it and have none.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition value) { FPosition = value; }
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool value) { FKeyPreview = value; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult value) { FModalResult = value; }
  bool Modal() const { return FModal; }

  TRect ClientRect() const override;
  void SetClientWidth(int value);
  void SetClientHeight(int value);
  // The canvas OnPaint draws on.
  TCanvas* Canvas() { return &FCanvas; }

  void SetVisible(bool value) override;
  void Show();
  void Hide() { SetVisible(false); }
  // CloseQuery, OnClose, then by the action: hide (the default), minimise or free. Closing
  // the main form ends the application; closing a modal form ends ShowModal with mrCancel
  // unless a result was set.
  void Close();
  // Shows the form with every other window of the thread disabled, serves messages until
  // ModalResult is set (or the application ends: mrCancel), hides it and returns the result.
  TModalResult ShowModal();
  // Frees the form once the messages already queued have been served.
  void Release();
  // Runs the creation handler; Application->CreateForm and NewForm call it right after
  // construction.
  virtual void DoCreate();

  TNotifyEvent OnCreate, OnShow, OnHide, OnPaint;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  void WndProc(TMessage& Message) override;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void PaintOwn(HDC dc) override;
  bool IsTopLevel() const override { return true; }

 public:
  bool PreviewsKeys() const override { return FKeyPreview; }
  TForm* AsForm() const override { return const_cast<TForm*>(this); }

 protected:
  void TextChanged() override;

 private:
  bool CloseModal();
  void FrameSize(int* dx, int* dy) const;

  TFormBorderStyle FBorderStyle = bsSizeable;
  TPosition FPosition = poDesigned;
  bool FKeyPreview = false;
  bool FModal = false;
  bool FShownOnce = false;
  TModalResult FModalResult = mrNone;
  TCanvas FCanvas;
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  void Initialize();
  bool MainFormOnTaskBar() const { return FMainFormOnTaskBar; }
  void SetMainFormOnTaskBar(bool value) { FMainFormOnTaskBar = value; }
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool value) { FShowMainForm = value; }
  const std::wstring& Title() const { return FTitle; }
  void SetTitle(const std::wstring& value) { FTitle = value; }

  // Makes a form owned by the application and runs its creation handler; the first one
  // made this way becomes the main form.
  template <typename T>
  void CreateForm(T** reference) {
    T* form = new T(this);
    *reference = form;
    if (!FMainForm) FMainForm = form;
    RunCreate(form);
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form (unless ShowMainForm is off) and serves messages until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Serves every waiting message and returns.
  void ProcessMessages();
  // Waits for one message and serves it.
  void HandleMessage();
  void Minimize();
  void Restore();
  // The hidden window of the application (made on first use on the UI thread).
  HWND Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }

  // Shows an exception that reached the top of a handler: through OnException when set,
  // else in the standard error box.
  void HandleException(std::exception_ptr error);
  void ShowException(const std::exception& error);
  std::function<void(TObject* Sender, std::exception_ptr error)> OnException;

 private:
  friend class TForm;
  void RunCreate(TForm* form);
  bool ProcessMessage(MSG& msg);
  static LRESULT CALLBACK AppWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  TForm* FMainForm = nullptr;
  bool FMainFormOnTaskBar = true;
  bool FShowMainForm = true;
  bool FTerminated = false;
  std::wstring FTitle;
  HWND FHandle = nullptr;
};

// The program's application object (lives for the whole run).
extern TApplication* const Application;

// Makes a form of class T with that owner and runs its creation handler.
template <typename T>
T* NewForm(TComponent* owner) {
  T* form = new T(owner);
  form->DoCreate();
  return form;
}
