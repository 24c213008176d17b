/*
 * Runs top-level windows and the message loop that drives them. Run and ShowModal both pump
 * through HandleMessage, which dispatches one message and then serves calls queued by other
 * threads. Closing goes through the form's handlers: a modal form only records a result for its
 * ShowModal loop to act on, while closing the main form posts a quit message. The global
 * application object holds the main form pointer, the terminated flag and a hidden window that
 * owns forms and receives synchronise messages.
 */
#include "Forms.h"

#include <algorithm>
#include <string>

#include "UiInternal.h"

TApplication* const Application = new TApplication;  // lives until the process ends

namespace {

// Only looks and does not create, so a caller on another thread gets null until the main thread
// has made the window.
HWND ApplicationSyncWindow() {
  return Application->HandleAllocated() ? Application->Handle() : nullptr;
}

void EnsureApplicationSyncWindow() {
  if (GetCurrentThreadId() == TThread::MainThreadID()) Application->Handle();
}

void HandleApplicationException(std::exception_ptr error) { Application->HandleException(error); }

}  // namespace

// ---- TForm ---------------------------------------------------------------------------------
TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // Written straight to the fields: the setters would act on a window that does not exist yet.
  FVisible = false;
  FWidth = 320;
  FHeight = 240;
  SetParentFont(false);
}

TForm::~TForm() {
  if (Application->FMainForm == this) Application->FMainForm = nullptr;
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == FBorderStyle) return;
  FBorderStyle = value;
  if (HandleAllocated()) {
    TCreateParams p;
    CreateParams(p);
    // CreateParams leaves out WS_VISIBLE, so it is added back for a shown form; otherwise the new
    // style would drop the bit from a visible window.
    SetWindowLongPtrW(Handle(), GWL_STYLE, LONG_PTR(p.Style | (Visible() ? WS_VISIBLE : 0)));
    SetWindowLongPtrW(Handle(), GWL_EXSTYLE, LONG_PTR(p.ExStyle));
    // The system caches frame data, and SWP_FRAMECHANGED makes it apply the new styles.
    SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

void TForm::CreateParams(TCreateParams& p) {
  p.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  p.ExStyle = 0;
  switch (FBorderStyle) {
    case bsNone: p.Style |= WS_POPUP; break;  // no border, no border icons
    case bsSingle: p.Style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_BORDER; break;
    case bsSizeable: p.Style |= WS_OVERLAPPEDWINDOW; break;
    case bsDialog:
      p.Style |= WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
      p.ExStyle |= WS_EX_DLGMODALFRAME;
      break;
    case bsToolWindow:
      p.Style |= WS_CAPTION | WS_SYSMENU;
      p.ExStyle |= WS_EX_TOOLWINDOW;
      break;
  }
  p.X = FLeft;
  p.Y = FTop;
  p.Width = FWidth;
  p.Height = FHeight;
  // Picks the owner window: none for a main form with its own task-bar button, the main form's
  // window for other forms once it exists, and the application's hidden window in the remaining
  // cases.
  TForm* main = Application->MainForm();
  if (main == this && Application->MainFormOnTaskBar()) {
    p.ExStyle |= WS_EX_APPWINDOW;
    p.WndParent = nullptr;
  } else if (main && main != this && main->HandleAllocated()) {
    p.WndParent = main->Handle();
  } else {
    p.WndParent = Application->Handle();  // keeps the form off the task bar
  }
}

void TForm::FrameSize(int* dx, int* dy) const {
  TCreateParams p;
  const_cast<TForm*>(this)->CreateParams(p);
  // Growing an empty rectangle leaves just the frame. If it becomes (-8, -31, 8, 8), dx is 16 and
  // dy is 39.
  RECT r = {0, 0, 0, 0};
  AdjustWindowRectEx(&r, p.Style, FALSE, p.ExStyle);
  *dx = r.right - r.left;
  *dy = r.bottom - r.top;
}

TRect TForm::ClientRect() const {
  if (HandleAllocated()) {
    RECT r;
    GetClientRect(const_cast<TForm*>(this)->Handle(), &r);
    return r;
  }
  // With no window to ask, the inside is worked out from the styles: a width of 320 with a
  // 16-pixel frame gives 304, and never less than 0.
  int dx, dy;
  FrameSize(&dx, &dy);
  return TRect(0, 0, std::max(0, FWidth - dx), std::max(0, FHeight - dy));
}

void TForm::SetClientWidth(int value) {
  // Keeps the current difference between outer and inner size. At 320 outside and 304 inside,
  // asking for 400 sets the width to 416.
  SetWidth(value + (FWidth - ClientRect().Width()));
}

void TForm::SetClientHeight(int value) {
  SetHeight(value + (FHeight - ClientRect().Height()));
}

void TForm::TextChanged() {
  if (HandleAllocated()) SetWindowTextW(Handle(), Caption().c_str());
}

void TForm::PaintOwn(HDC dc) {
  if (!OnPaint) return;
  // The context is only lent for this paint, so the canvas must let go of it on both the normal
  // and the throwing path.
  FCanvas.SetHandle(dc);
  try {
    OnPaint(this);
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    throw;
  }
  FCanvas.SetHandle(nullptr);
}

void TForm::SetVisible(bool value) {
  if (value == Visible()) return;
  // Hiding a form that has no window needs no window made for it, and OnHide does not run.
  if (!value && !HandleAllocated()) {
    FVisible = false;
    return;
  }
  HWND h = Handle();
  // Centring happens on the first show only, so a form the user has moved keeps its place. On a
  // 1920 by 1080 screen a 320 by 240 form lands at 800, 420.
  if (value && !FShownOnce) {
    FShownOnce = true;
    if (FPosition == poScreenCenter || FPosition == poDesktopCenter) {
      int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
      SetBounds((sw - FWidth) / 2, (sh - FHeight) / 2, FWidth, FHeight);
    }
  }
  FVisible = value;
  if (value) {
    ShowWindow(h, SW_SHOW);
    if (OnShow) OnShow(this);
  } else {
    ShowWindow(h, SW_HIDE);
    if (OnHide) OnHide(this);
  }
}

void TForm::Show() {
  SetVisible(true);
  HWND h = Handle();
  BringWindowToTop(h);
  SetForegroundWindow(h);
  // Windows may refuse the foreground request, so focus is set only if the form really became
  // active.
  if (GetActiveWindow() == h) ::SetFocus(h);
}

void TForm::DoCreate() {
  if (!OnCreate) return;
  try {
    OnCreate(this);
  } catch (...) {
    // A failing creation handler is reported here and goes no further, so the form stays
    // constructed and its caller continues.
    Application->HandleException(std::current_exception());
  }
}

bool TForm::CloseModal() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  TCloseAction action = canClose ? caHide : caNone;
  if (canClose && OnClose) OnClose(this, action);
  // A refusal, from either handler, clears the result; otherwise the ShowModal loop would ask
  // again after every message.
  if (action == caNone) {
    FModalResult = mrNone;
    return false;
  }
  return true;
}

void TForm::Close() {
  if (FModal) {
    // Only records the wish to close; the handlers run later, when the ShowModal loop calls
    // CloseModal. A result that is already set is kept.
    if (FModalResult == mrNone) FModalResult = mrCancel;
    return;
  }
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  // For the main form any action except caNone ends the program, so caHide and caMinimize do not
  // apply to it.
  if (Application->MainForm() == this) {
    Application->Terminate();  // the window goes with the program
    return;
  }
  switch (action) {
    case caHide: Hide(); break;
    case caMinimize: ShowWindow(Handle(), SW_MINIMIZE); break;
    case caFree: Release(); break;
    default: break;
  }
}

namespace {

struct DisabledWindows {
  HWND except;
  std::vector<HWND> list;
};

BOOL CALLBACK DisableOne(HWND w, LPARAM lp) {
  auto* d = reinterpret_cast<DisabledWindows*>(lp);
  // Records only windows that were enabled. With nested modal forms, the inner one then does not
  // re-enable what the outer one had disabled.
  if (w != d->except && IsWindowVisible(w) && IsWindowEnabled(w)) {
    d->list.push_back(w);
    EnableWindow(w, FALSE);
  }
  return TRUE;
}

}  // namespace

TModalResult TForm::ShowModal() {
  if (FModal || Visible()) throw Exception(L"Cannot make a visible window modal");
  if (GetCapture()) ReleaseCapture();
  HWND h = Handle();
  HWND active = GetActiveWindow();
  DisabledWindows disabled{h, {}};
  EnumThreadWindows(GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&disabled));
  FModal = true;
  FModalResult = mrNone;
  // A handler may free the form while the loop runs. The token tells this apart, and once it has
  // expired no member may be touched.
  std::weak_ptr<int> life = LifeToken();
  try {
    Show();
    for (;;) {
      if (Application->Terminated()) {
        FModalResult = mrCancel;
        break;
      }
      // CloseModal can veto, which resets the result and lets the loop go on.
      if (FModalResult != mrNone && CloseModal()) break;
      Application->HandleMessage();
      if (life.expired()) break;
    }
  } catch (...) {
    for (HWND w : disabled.list) EnableWindow(w, TRUE);
    if (!life.expired()) FModal = false;
    throw;
  }
  // The other windows are enabled before this one hides, since Windows cannot activate a disabled
  // window and would pass activation to another program.
  for (HWND w : disabled.list) EnableWindow(w, TRUE);
  if (life.expired()) return mrCancel;
  if (active && IsWindow(active)) SetActiveWindow(active);
  Hide();
  FModal = false;
  return FModalResult;
}

// Posting instead of deleting lets a handler of this form call Release and still return through
// the object.
void TForm::Release() { PostMessageW(Handle(), CM_RELEASE, 0, 0); }

void TForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_CLOSE:
      Close();
      m.Result = 0;
      return;
    case CM_RELEASE:
      // The object is gone after this, so the base WndProc must not be reached.
      delete this;
      return;
  }
  TWinControl::WndProc(m);
}

// ---- TApplication --------------------------------------------------------------------------
TApplication::TApplication() : TComponent(nullptr) {
  // The hooks read the global Application pointer, which is set only once this constructor has
  // returned, so they must not be called before that.
  ui_internal::ApplicationHooks hooks;
  hooks.syncWindow = &ApplicationSyncWindow;
  hooks.ensureSyncWindow = &EnsureApplicationSyncWindow;
  hooks.handleException = &HandleApplicationException;
  ui_internal::InstallApplicationHooks(hooks);
}

TApplication::~TApplication() {
  if (FHandle) DestroyWindow(FHandle);
}

void TApplication::Initialize() { Handle(); }

HWND TApplication::Handle() {
  // Windows belong to the thread that creates them, so only the main thread makes this one; other
  // threads may get null.
  if (!FHandle && GetCurrentThreadId() == TThread::MainThreadID()) {
    static ATOM atom = [] {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &TApplication::AppWndProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"LumetraApplication";
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    FHandle = CreateWindowExW(0, L"LumetraApplication", FTitle.c_str(), WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  return FHandle;
}

LRESULT CALLBACK TApplication::AppWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == ui_internal::kSyncMessage) {
    TThread::CheckSynchronize();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void TApplication::RunCreate(TForm* form) { form->DoCreate(); }

bool TApplication::ProcessMessage(MSG& msg) {
  // A thread message has no window for DispatchMessageW to deliver to, so it is served here; the
  // same message sent to the hidden window arrives in AppWndProc.
  if (msg.hwnd == nullptr && msg.message == ui_internal::kSyncMessage) {
    TThread::CheckSynchronize();
    return true;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

void TApplication::HandleMessage() {
  MSG msg;
  BOOL r = GetMessageW(&msg, nullptr, 0, 0);
  // GetMessageW returns 0 for WM_QUIT and -1 on error; after an error there is no message to
  // dispatch.
  if (r == 0) {
    FTerminated = true;
    return;
  }
  if (r > 0) ProcessMessage(msg);
  TThread::CheckSynchronize();
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PeekMessageW has removed the quit message, so this flag is the only thing left to tell the
      // outer loops to stop.
      FTerminated = true;
      break;
    }
    ProcessMessage(msg);
  }
  TThread::CheckSynchronize();
}

void TApplication::Run() {
  FTerminated = false;
  Handle();
  if (FMainForm && FShowMainForm) FMainForm->Show();
  while (!FTerminated) HandleMessage();
}

// Terminated() turns true only when a loop takes the quit message out, not at this call.
void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::Minimize() {
  if (FMainForm && FMainForm->HandleAllocated()) ShowWindow(FMainForm->Handle(), SW_MINIMIZE);
}

void TApplication::Restore() {
  if (FMainForm && FMainForm->HandleAllocated()) ShowWindow(FMainForm->Handle(), SW_RESTORE);
}

void TApplication::HandleException(std::exception_ptr error) {
  if (!error) return;
  if (OnException) {
    OnException(this, error);
    return;
  }
  // Rethrowing is the way to learn the type held by an exception_ptr.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception(L"Unknown error"));
  }
}

void TApplication::ShowException(const std::exception& error) {
  std::wstring text;
  if (auto* e = dynamic_cast<const Exception*>(&error)) {
    text = e->Message();
  } else {
    std::string s = error.what();
    // The first call measures and the second converts. An empty message gives 0, leaving the text
    // empty and without a full stop.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0);
    text.resize(size_t(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), text.data(), n);
  }
  if (!text.empty() && text.back() != L'.') text += L'.';
  HWND owner = FMainForm && FMainForm->HandleAllocated() ? FMainForm->Handle() : nullptr;
  std::wstring title = FTitle;
  if (title.empty()) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    size_t slash = p.find_last_of(L"\\/");
    // The folder is cut off before the dot is sought, so dots in folder names do not count:
    // C:\My.Apps\Demo.exe gives Demo.
    title = p.substr(slash == std::wstring::npos ? 0 : slash + 1);
    size_t dot = title.find_last_of(L'.');
    if (dot != std::wstring::npos) title.resize(dot);
  }
  MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
}
