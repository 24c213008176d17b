/*
 * Shows the installed and latest suite versions, starts the update run on a worker thread and
 * turns its events into window changes. FormCreate compares the two versions and stores the next
 * action in the Tag of CheckImgB, which CheckImgBClick reads. The worker enters AutoDlThreadAPP
 * and stays in the run's Execute until it ends; meanwhile OnRunEvent queues each change to the UI
 * thread. FRunGoing is the state both threads share: it is raised before the worker starts and
 * drops after Execute returns, and closing and EndRun rely on it to know whether there is a run to
 * cancel.
 */
#include "AUpdate.h"

#include <wininet.h>

#include <exception>

#include "ProcessControl.h"
#include "Resloader.h"
#include "UpdateConfig.h"
#include "Version.h"
#include "ui/PngImage.h"

TAUpdateForm* AUpdateForm = nullptr;

BOOL(WINAPI* TAUpdateForm::ConnectedState)(LPDWORD, DWORD) = &::InternetGetConnectedState;

namespace {

// The background picture is the window's own, carried in the program's resources.
constexpr wchar_t kBackgroundResource[] = L"AUPDATE_BACKGROUND";

void LoadBackground(TPicture* picture) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC info = ::FindResourceW(module, kBackgroundResource, RT_RCDATA);
  // Resource memory belongs to the module, so nothing is freed here. A missing or empty resource
  // ends in the return below and leaves the window without a background.
  HGLOBAL data = info ? ::LoadResource(module, info) : nullptr;
  const void* bytes = data ? ::LockResource(data) : nullptr;
  DWORD size = info ? ::SizeofResource(module, info) : 0;
  if (!bytes || size == 0) return;
  TMemoryStream stream;
  stream.WriteBuffer(bytes, static_cast<int32_t>(size));
  // Writing left the position at the end of the stream; the picture is read from the current
  // position, so it has to go back to the start.
  stream.SetPosition(0);
  TPngImage png;
  png.LoadFromStream(&stream);
  picture->SetGraphic(&png);
}

// A picture the package cannot supply, for whatever reason, leaves its element without it;
// start-up goes on.
template <typename Load>
void LoadPictures(Load load) {
  try {
    load();
  } catch (const std::exception&) {
  }
}

double ToVersion(const std::wstring& text) {
  double value = 0;
  if (!ParseVersion(text, &value)) {
    throw EConvertError(L"'" + text + L"' is not a valid floating point value");
  }
  return value;
}

TLabel* NewLabel(TAUpdateForm* form, int left, int top, int height) {
  auto* label = new TLabel(form);
  label->SetParent(form);
  label->SetBounds(left, top, 0, height);
  return label;
}

TImageButton* NewButton(TAUpdateForm* form, int left, int top, int width, int height) {
  auto* button = new TImageButton(form);
  button->SetParent(form);
  button->SetBounds(left, top, width, height);
  button->SetCursor(crHandPoint);
  return button;
}

}  // namespace

void AutoDlThread::Execute() { FForm->AutoDlThreadAPP(); }

TAUpdateForm::TAUpdateForm(TComponent* AOwner) : TForm(AOwner) {
  SetBorderStyle(bsNone);
  SetPosition(poScreenCenter);
  SetCaption(L"AUpdateForm");
  SetClientWidth(460);
  SetClientHeight(209);
  SetDoubleBuffered(true);
  Font()->SetName(L"Tahoma");
  Font()->SetHeight(-11);
  Font()->SetColor(clWindowText);

  // Children in stacking order, bottom first.
  Image1 = new TImage(this);
  Image1->SetParent(this);
  // Larger than the 460 x 209 client area, so the picture covers all of it and mouse presses on
  // bare background reach this image.
  Image1->SetBounds(0, 0, 505, 325);
  LoadBackground(Image1->Picture());
  Image1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    ImgBKMouseDown(s, b, sh, x, y);
  };

  // A picture button takes no double clicks: the second press of a quick pair is a press
  // like the first.
  btnMin = NewButton(this, 369, 0, 46, 20);
  btnMin->OnClick = btnMin->OnDblClick = [this](TObject* s) { btnMinClick(s); };
  btnClose = NewButton(this, 414, 0, 46, 20);
  btnClose->OnClick = btnClose->OnDblClick = [this](TObject* s) { btnCloseClick(s); };
  CheckImgB = NewButton(this, 354, 153, 75, 25);
  CheckImgB->SetCaption(L"更新");
  // Stays hidden until FormCreate has compared the versions; offline, or with a version that does
  // not convert, it never appears.
  CheckImgB->SetVisible(false);
  CheckImgB->OnClick = CheckImgB->OnDblClick = [this](TObject* s) { CheckImgBClick(s); };

  LdownName = NewLabel(this, 140, 150, 13);
  LIsAuto = NewLabel(this, 140, 72, 22);
  LIsAuto->Font()->SetName(L"微软雅黑");
  LIsAuto->Font()->SetHeight(-16);
  LIsAuto->Font()->SetStyle(fsBold);
  Label2 = NewLabel(this, 8, 8, 13);
  Label2->Font()->SetName(L"Tahoma");
  Label2->Font()->SetHeight(-11);
  Label2->Font()->SetColor(clWhite);
  Label2->SetCaption(L"Lumetra更新");
  Label1 = NewLabel(this, 140, 99, 17);
  Label1->Font()->SetName(L"Tahoma");
  Label1->Font()->SetHeight(-14);

  Image2 = new TImage(this);
  Image2->SetParent(this);
  Image2->SetBounds(40, 65, 80, 80);

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetParent(this);
  ProgressBar1->SetBounds(140, 122, 221, 17);
  ProgressBar1->SetVisible(false);

  // The run owns its fetch session and with it the HTTP client.
  FRun = std::make_unique<velqor::TUpdateRun>(velqor::ProgramFolder(), *this, *this);
  // A borrowed pointer into FRun, valid only as long as the run object lives; the window must not
  // delete it.
  IdHTTP1 = &FRun->Session().Client();
  IdAntiFreeze1 = new TAntiFreeze(this);

  // FormCreate uses the buttons, labels and FRun, so all of them have to exist before it can be
  // called.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  // Only asks the run to stop and does not wait, so the window closes at once; the waiting is left
  // to EndRun.
  OnClose = [this](TObject*, TCloseAction&) {
    if (FRunGoing) FRun->Cancel();
  };
}

TAUpdateForm::~TAUpdateForm() {
  // The worker uses the run and reports to this window: it must be gone first.
  EndRun(INFINITE);
  // Cleared only if the global still names this form, so that destroying another instance would
  // not lose the main window's pointer.
  if (AUpdateForm == this) AUpdateForm = nullptr;
}

// False means that the time ran out with Execute still at work. The wait may block the UI thread
// without a deadlock, because the worker queues its window changes and never waits for them to be
// applied.
bool TAUpdateForm::EndRun(DWORD ms) {
  if (!FRunGoing) return true;
  FRun->Cancel();
  return FRun->WaitEnded(ms);
}

void TAUpdateForm::FormCreate(TObject*) {
  // Each button is loaded in a call of its own, so a picture that fails for one does not keep the
  // others from loading.
  LoadPictures([this] { Resloader->LoadButtonPictures(5, 6, 7, btnClose); });
  LoadPictures([this] { Resloader->LoadButtonPictures(8, 9, 10, btnMin); });
  LoadPictures([this] { Resloader->LoadButtonPictures(282, 283, 283, CheckImgB); });

  DWORD flags = 0;  // the kind of connection does not matter, only whether there is one
  if (!ConnectedState(&flags, 0)) {
    LIsAuto->SetCaption(L"连接更新服务器失败，请连接网络后再试！");
    return;
  }

  // These readings decide only what the window offers; the run opens both files again and makes
  // its own checks before it fetches.
  const std::wstring latest = velqor::TListingFile(FRun->InstallFolder()).SuiteVersion();
  const std::wstring installed = velqor::TStateFile(FRun->InstallFolder()).SuiteVersion();
  Label1->SetCaption(L"本机版本：" + installed + L" , 最新版本：" + latest);

  // Latest first: a listing that does not convert is named in the error box.
  const double latestNumber = ToVersion(latest);
  const double installedNumber = ToVersion(installed);
  // Compared as decimal numbers, not part by part: latest 2.15 against installed 2.5 is not newer,
  // and 2.10 equals 2.1. Equal versions take the other branch, where the button merely closes the
  // window.
  if (latestNumber > installedNumber) {
    LoadPictures([this] { Resloader->LoadImagePicture(280, Image2); });
    LIsAuto->SetCaption(L"发现新版本");
    CheckImgB->SetCaption(L"更新");
    CheckImgB->SetTag(1);
  } else {
    LoadPictures([this] { Resloader->LoadImagePicture(281, Image2); });
    LIsAuto->SetCaption(L"恭喜，您的Lumetra已是最新版本");
    CheckImgB->SetCaption(L"确定");
    CheckImgB->SetTag(2);
  }
  CheckImgB->SetVisible(true);
}

// Y counts from the top of Image1, which sits at the window's origin: 29 still drags, 30 does not.
// The capture taken by the press is released first, or the system's move loop would not get the
// mouse.
void TAUpdateForm::ImgBKMouseDown(TObject*, TMouseButton, TShiftState, int, int Y) {
  // The title band drags the window, with any mouse button, as a caption would.
  if (Y < 30) {
    ::ReleaseCapture();
    ::SendMessageW(Handle(), WM_SYSCOMMAND, 0xF012, 0);
  }
}

void TAUpdateForm::btnMinClick(TObject*) { Application->Minimize(); }

void TAUpdateForm::btnCloseClick(TObject*) { Close(); }

void TAUpdateForm::CheckImgBClick(TObject*) {
  // Tag 1 starts the run and 2 closes the window; the initial 0 does nothing.
  switch (CheckImgB->Tag()) {
    case 1: {
      ProgressBar1->SetVisible(true);
      LdownName->SetCaption(L" ");
      IdAntiFreeze1->SetOnlyWhenIdle(false);
      auto* thread = new AutoDlThread(this);
      thread->SetFreeOnTerminate(true);
      // Raised before the thread starts: a run that ended very quickly would otherwise clear the
      // flag first, and it would then stay true for good.
      FRunGoing = true;
      thread->Resume();
      FAutoDlThread = thread;
      CheckImgB->SetCaption(L"取消");
      // From here a press closes the window, which cancels the run; it also keeps a second press
      // from calling Execute again, which is allowed once per object. The run's own button change
      // is queued, so it is applied after this handler and cannot be overwritten by it.
      CheckImgB->SetTag(2);
      break;
    }
    case 2:
      Close();
      break;
    default:
      break;
  }
}

void TAUpdateForm::IdHTTP1WorkBegin(TObject*, TWorkMode, int64_t AWorkCountMax) {
  const int max = static_cast<int>(static_cast<uint32_t>(AWorkCountMax));
  // Runs later on the UI thread, so the number is captured by value. Position goes back to 0
  // because the same bar serves every entry in turn.
  TThread::Queue([this, max] {
    ProgressBar1->SetMax(max);
    ProgressBar1->SetMin(0);
    ProgressBar1->SetPosition(0);
  });
}

void TAUpdateForm::IdHTTP1Work(TObject*, TWorkMode, int64_t AWorkCount) {
  const int position = static_cast<int>(static_cast<uint32_t>(AWorkCount));
  TThread::Queue([this, position] { ProgressBar1->SetPosition(position); });
}

void TAUpdateForm::SetProgressLine(const std::wstring& text) {
  TThread::Queue([this, text] { LdownName->SetCaption(text); });
}

void TAUpdateForm::SetActionButton(const std::wstring& caption, int32_t mode) {
  TThread::Queue([this, caption, mode] {
    CheckImgB->SetCaption(caption);
    CheckImgB->SetTag(mode);
  });
}

// Called on the worker thread. Nothing here touches a control directly, and the queue keeps the
// changes in the order of the events.
void TAUpdateForm::OnRunEvent(const velqor::RunEvent& event) {
  using velqor::RunOutcome;
  using velqor::RunPhase;
  switch (event.phase) {
    case RunPhase::Entry:
      SetProgressLine(L"正在下载 " + event.file);
      break;
    case RunPhase::BodyBegin:
      IdHTTP1WorkBegin(IdHTTP1, wmRead, event.total);
      break;
    case RunPhase::Body:
      IdHTTP1Work(IdHTTP1, wmRead, event.bytes);
      break;
    case RunPhase::Ended:
      if (event.outcome == RunOutcome::Done) {
        SetProgressLine(L"更新完成");
        SetActionButton(L"关闭", 2);
      } else if (event.outcome == RunOutcome::Failed) {
        SetProgressLine(L"更新失败，请关闭后重试");  // the button stays 取消, mode 2
      }
      // Stopped: the window stays as it is, running. Cancelled: the window is closing.
      break;
  }
}

void TAUpdateForm::AutoDlThreadAPP() {
  FRun->Execute();
  // Comes after Execute, whose last act is to set the event that WaitEnded waits for; once the
  // flag reads false, EndRun has nothing left to wait for.
  FRunGoing = false;
}

bool TAUpdateForm::DownLoadAPP(const std::wstring& name) { return FRun->DownLoad(name); }

bool TAUpdateForm::DownLoadCheckedAPP(const std::wstring& name, const std::wstring& sha256) {
  return FRun->DownLoad(name, sha256);
}

bool TAUpdateForm::ProcessEndAPP(const std::string& name) {
  return ProcessEndAPP(name, FRun->InstallFolder());
}

bool TAUpdateForm::ProcessEndAPP(const std::string& name, const std::wstring& installFolder) {
  // The qualifier is needed: the bare name would find this member and call itself without end.
  // RunFile below depends on it in the same way.
  return velqor::ProcessEndAPP(name, installFolder);
}

bool TAUpdateForm::RunFile(const std::wstring& path, const std::wstring& parameters, bool show) {
  return velqor::RunFile(path, parameters, show);
}
