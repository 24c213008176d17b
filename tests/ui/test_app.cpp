// The application object, invisible forms with messages of their own, and the registry
// accessor on Wine's registry.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/ComCtrls.h"
#include "ui/Forms.h"
#include "runtime/Registry.h"

namespace {

constexpr UINT WM_TEST_RUN = WM_USER + 106;

// Shaped like the guard's form: tiny, off screen, a private message sent to a method.
class TRunForm : public TForm {
 public:
  explicit TRunForm(TComponent* owner) : TForm(owner) {
    SetBorderStyle(bsNone);
    OnCreate = [this](TObject*) { FormCreate(); };
  }
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_TEST_RUN) {
      Run(m);
      return;
    }
    TForm::WndProc(m);
  }
  int runs = 0;
  LPARAM lastParam = -1;
  bool visibleWhenRun = false;

 private:
  void FormCreate() {
    SetBounds(-1, Top(), 1, 1);
    PostMessageW(Handle(), WM_TEST_RUN, 0, 42);
  }
  void Run(TMessage& m) {
    ++runs;
    lastParam = m.LParam;
    visibleWhenRun = IsWindowVisible(Handle()) != FALSE;
    Application->Terminate();
  }
};

TEST(Application, ShowsExceptionsOfHandlersThroughItsHook) {
  std::wstring seen;
  Application->OnException = [&](TObject*, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const Exception& x) {
      seen = x.Message();
    }
  };
  TForm* form = NewForm<TForm>(nullptr);
  form->OnClick = [](TObject*) { throw EConvertError(L"'x' is not a valid floating point value"); };
  form->SetBounds(10, 10, 50, 50);
  // A click that throws inside the window procedure reaches the application, not the caller.
  SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(seen, L"'x' is not a valid floating point value");
  Application->OnException = nullptr;
  delete form;
}

TEST(Application, SynchronizeRunsOnTheUiThreadInOrder) {
  struct Worker : TThread {
    std::vector<DWORD> threads;
    std::vector<int> order;
    void Execute() override {
      Queue([this] { order.push_back(1); threads.push_back(GetCurrentThreadId()); });
      Synchronize([this] { order.push_back(2); threads.push_back(GetCurrentThreadId()); });
      order.push_back(3);  // after the synchronised call has finished
    }
  };
  Worker w;
  w.Resume();
  w.WaitFor();
  EXPECT_EQ(w.order, (std::vector<int>{1, 2, 3}));
  for (DWORD t : w.threads) EXPECT_EQ(t, GetCurrentThreadId());
}

TEST(Application, ThreadsCreatedSuspendedFreeThemselves) {
  static HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static bool destroyed = false;
  struct Worker : TThread {
    ~Worker() override { destroyed = true; }
    void Execute() override { SetEvent(done); }
  };
  auto* w = new Worker;
  w->SetFreeOnTerminate(true);
  bool terminated = false;
  w->OnTerminate = [&](TObject*) { terminated = true; };
  EXPECT_EQ(WaitForSingleObject(done, 100), WAIT_TIMEOUT);  // suspended until resumed
  w->Resume();
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    Application->ProcessMessages();
    return destroyed;
  }, 5000));
  EXPECT_TRUE(terminated);  // OnTerminate ran, on this thread's message loop
}

TEST(Application, ModalFormsAnswerAndDisableTheOthers) {
  TForm* other = NewForm<TForm>(nullptr);
  other->SetBorderStyle(bsNone);
  other->SetBounds(0, 0, 50, 50);
  other->Show();
  struct Row {
    wchar_t key;
    TModalResult result;
  } rows[] = {{L'y', mrYes}, {27, mrCancel}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.key));
    TForm* box = NewForm<TForm>(nullptr);
    box->SetBorderStyle(bsNone);
    box->SetPosition(poScreenCenter);
    box->SetBounds(0, 0, 328, 156);
    box->SetKeyPreview(true);
    auto* child = new TProgressBar(box);  // a windowed child that gets the key first
    child->SetParent(box);
    bool otherDisabled = false;
    box->OnKeyPress = [&](TObject*, wchar_t& key) {
      otherDisabled = !IsWindowEnabled(other->Handle());
      if (key == L'y') box->SetModalResult(mrYes);
      if (key == 27) box->Close();  // a modal form closed any other way answers cancel
      key = 0;
    };
    PostMessageW(child->Handle(), WM_CHAR, r.key, 0);
    EXPECT_EQ(box->ShowModal(), r.result);
    EXPECT_TRUE(otherDisabled);
    EXPECT_TRUE(IsWindowEnabled(other->Handle()));
    EXPECT_FALSE(box->Visible());
    // Centred on the screen when it was shown.
    EXPECT_EQ(box->Left(), (GetSystemMetrics(SM_CXSCREEN) - 328) / 2);
    EXPECT_EQ(box->Top(), (GetSystemMetrics(SM_CYSCREEN) - 156) / 2);
    delete box;
  }
  delete other;
}

// ---- Registry --------------------------------------------------------------------------------
const wchar_t kKey[] = L"Software\\LumetraUiTest";

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
};

TEST_F(RegistryTest, ReadsWritesAndDeletesValues) {
  TRegistry reg;
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  EXPECT_FALSE(reg.OpenKey(kKey, false));  // not there yet
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString(L"InstallPath", L"C:\\Lumetra\\安装\\");
  reg.WriteInteger(L"Count", 7);
  EXPECT_TRUE(reg.ValueExists(L"InstallPath"));
  EXPECT_EQ(reg.ReadString(L"InstallPath"), L"C:\\Lumetra\\安装\\");
  EXPECT_EQ(reg.ReadInteger(L"Count"), 7);
  EXPECT_EQ(reg.ReadString(L"Missing"), L"");
  EXPECT_THROW(reg.ReadString(L"Count"), ERegistryException);
  EXPECT_TRUE(reg.DeleteValue(L"Count"));
  EXPECT_FALSE(reg.ValueExists(L"Count"));
  EXPECT_FALSE(reg.DeleteValue(L"Count"));
  reg.CloseKey();

  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reader.ReadString(L"InstallPath"), L"C:\\Lumetra\\安装\\");
  EXPECT_THROW(reader.WriteString(L"x", L"y"), ERegistryException);  // opened read-only
}

TEST_F(RegistryTest, ATextEndsAtItsFirstNul) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  const wchar_t value[] = L"C:\\Lumetra\\x.exe\0\\";  // stored with the NUL and what follows
  ASSERT_EQ(RegSetValueExW(reg.CurrentKey(), L"InstallPath", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value), sizeof value),
            ERROR_SUCCESS);
  EXPECT_EQ(reg.ReadString(L"InstallPath"), L"C:\\Lumetra\\x.exe");
}

TEST_F(RegistryTest, OpensTheMachineHiveWithTheRightsAsked) {
  TRegistry reg(KEY_ALL_ACCESS);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(L"SOFTWARE\\LumetraUiTest", true));
  reg.WriteString(L"", L"unnamed");  // the key's unnamed value
  EXPECT_TRUE(reg.ValueExists(L""));
  EXPECT_EQ(reg.ReadString(L""), L"unnamed");
  EXPECT_TRUE(reg.DeleteValue(L""));
  EXPECT_FALSE(reg.ValueExists(L""));
  reg.CloseKey();
  EXPECT_TRUE(reg.DeleteKey(L"SOFTWARE\\LumetraUiTest"));
  EXPECT_FALSE(reg.OpenKeyReadOnly(L"SOFTWARE\\LumetraUiTest"));
}

// Last: once Run has ended, the application counts as terminated for the rest of the
// program (a modal form would answer at once).
TEST(ApplicationRun, RunsTheMainFormUntilItsMessageEndsTheLoop) {
  TRunForm* form = nullptr;
  Application->Initialize();
  Application->SetMainFormOnTaskBar(true);
  Application->CreateForm(&form);
  ASSERT_EQ(Application->MainForm(), form);
  EXPECT_EQ(form->Width(), 1);
  EXPECT_EQ(form->Left(), -1);
  Application->Run();  // returns once the posted message asked it to end
  EXPECT_EQ(form->runs, 1);
  EXPECT_EQ(form->lastParam, 42);
  EXPECT_TRUE(form->visibleWhenRun);  // the framework shows the main form
  EXPECT_NE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(GetWindowLongW(form->Handle(), GWL_STYLE) & WS_CAPTION, 0);
  delete form;
  EXPECT_EQ(Application->MainForm(), nullptr);
}

}  // namespace
