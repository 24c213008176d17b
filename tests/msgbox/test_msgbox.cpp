// The message box as a user meets it: real windows under the X server with the default
// skin, driven by real pointer and key input. MsgBoxEx waits modally on this thread, so a
// driver thread finds the box on screen and sends the input. Captures of the five flag
// values go to build/artifacts/msgbox_*.png.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Md5.h"
#include "Msgbox.h"
#include "Resloader.h"
#include "ResloaderPackage.h"
#include "TestSupport.h"
#include "ui/Forms.h"
#include "ui/PngImage.h"

namespace {

const DWORD kUiThread = GetCurrentThreadId();

std::wstring DefaultSkin() { return testsupport::BinDir() + L"Data\\Resource.dat"; }

// ---- real input ----------------------------------------------------------------------------
void MoveTo(int x, int y) { testsupport::PointerTo(x, y); }
void Button(DWORD flag) { testsupport::PointerButton(flag); }

void TypeChar(wchar_t ch) {
  WORD vk;
  bool shift = false;
  switch (ch) {
    case 13: vk = VK_RETURN; break;
    case 27: vk = VK_ESCAPE; break;
    case 32: vk = VK_SPACE; break;
    default: {
      SHORT s = VkKeyScanW(ch);
      vk = LOBYTE(s);
      shift = (HIBYTE(s) & 1) != 0;
    }
  }
  std::vector<INPUT> seq;
  auto key = [&](WORD k, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    seq.push_back(in);
  };
  if (shift) key(VK_SHIFT, false);
  key(vk, false);
  key(vk, true);
  if (shift) key(VK_SHIFT, true);
  SendInput(UINT(seq.size()), seq.data(), sizeof(INPUT));
}

bool Until(const std::function<bool()>& pred) {
  return testsupport::WaitUntil([&] {
    Application->ProcessMessages();
    return pred();
  }, 5000);
}

// 0xRRGGBB of the window's pixel on screen.
uint32_t ScreenPixel(HWND w, int x, int y) {
  testsupport::Capture c;
  if (!testsupport::CaptureWindow(w, &c)) return 0xFFFFFFFFu;
  return c.At(x, y) & 0xFFFFFF;
}

// Other test programs may show windows meanwhile: input goes out only while the box is
// the foreground window and on top at the point (screen coordinates) the pointer will use.
void Reclaim(HWND box, POINT at) {
  testsupport::WaitUntil([&] {
    if (GetForegroundWindow() == box && WindowFromPoint(at) == box) return true;
    SetForegroundWindow(box);
    BringWindowToTop(box);
    return false;
  }, 2000, 20);
}

// ---- a box shown by MsgBoxEx, driven from another thread -------------------------------------
struct Input {
  enum Kind { kClick, kKey, kCloseMessage } kind;
  int x = 0, y = 0;  // in the box's client area
  wchar_t key = 0;
};
Input Click(int x, int y) { return {Input::kClick, x, y, 0}; }
Input Key(wchar_t ch) { return {Input::kKey, 0, 0, ch}; }
Input CloseMessage() { return {Input::kCloseMessage, 0, 0, 0}; }

struct BoxRun {
  int32_t result = -1;
  RECT rect = {};
  bool found = false;
  bool forced = false;  // still open after the input: closed by the driver
};

BOOL CALLBACK TakeShownWindow(HWND w, LPARAM lp) {
  if (!IsWindowVisible(w) || !IsWindowEnabled(w)) return TRUE;
  *reinterpret_cast<HWND*>(lp) = w;
  return FALSE;
}

// The box: the one shown and enabled window of the UI thread (ShowModal disables the rest).
HWND FindBox() {
  HWND found = nullptr;
  EnumThreadWindows(kUiThread, &TakeShownWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

BoxRun RunBox(const std::wstring& text, int32_t flags, const std::vector<Input>& inputs,
              const std::wstring& capture = L"") {
  BoxRun run;
  std::thread driver([&] {
    HWND box = nullptr;
    testsupport::WaitUntil([&] { return (box = FindBox()) != nullptr; }, 5000);
    if (!box) return;
    run.found = true;
    GetWindowRect(box, &run.rect);
    testsupport::WaitUntil([&] { return GetForegroundWindow() == box; }, 2000);
    const int w = run.rect.right - run.rect.left;
    // Painted: the default skin's body is white.
    testsupport::WaitUntil([&] { return ScreenPixel(box, w / 2, 95) == 0xFFFFFF; }, 3000);
    if (!capture.empty()) testsupport::SaveWindowCapture(box, capture);
    auto send = [&](const Input& in) {
      const POINT at = {run.rect.left + (in.kind == Input::kClick ? in.x : w / 2),
                        run.rect.top + (in.kind == Input::kClick ? in.y : 95)};
      Reclaim(box, at);
      switch (in.kind) {
        case Input::kClick:
          // Paced as a hand would: on a loaded machine a press that follows the move at
          // once, or a release that follows the press at once, was now and then lost.
          MoveTo(run.rect.left + in.x, run.rect.top + in.y);
          Sleep(50);
          Button(MOUSEEVENTF_LEFTDOWN);
          Sleep(30);
          Button(MOUSEEVENTF_LEFTUP);
          break;
        case Input::kKey: TypeChar(in.key); break;
        case Input::kCloseMessage: PostMessageW(box, WM_CLOSE, 0, 0); break;
      }
      Sleep(20);
    };
    for (const Input& in : inputs) send(in);
    auto closed = [&](DWORD ms) {
      return testsupport::WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, ms);
    };
    // The last input once or twice again, as a hand would when the box did not react: on a
    // fully loaded machine the system now and then drops a synthetic click before it
    // reaches any window. The result still has to be the one this input gives.
    bool gone = closed(3000);
    for (int again = 0; !gone && again < 2 && !inputs.empty(); ++again) {
      send(inputs.back());
      gone = closed(3000);
    }
    if (!gone) {
      run.forced = true;
      PostMessageW(box, WM_CLOSE, 0, 0);
    }
  });
  run.result = MsgBoxEx(text.c_str(), L"Lumetra更新", flags);
  driver.join();
  MoveTo(5, 5);  // off every box, for the next one
  return run;
}

// ---- a box made directly, for its layout ----------------------------------------------------
std::unique_ptr<TMsgBoxForm> NewBox(const std::wstring& text, int32_t flags) {
  std::unique_ptr<TMsgBoxForm> form(NewForm<TMsgBoxForm>(Application));
  form->InitMsgBox(text, L"Lumetra更新", flags);
  return form;
}

const TPngImage* PngOf(TPicture* picture) { return dynamic_cast<TPngImage*>(picture->Graphic()); }

bool SamePng(const TPngImage* a, const TPngImage* b) {
  if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
  for (int y = 0; y < a->Height(); ++y) {
    if (memcmp(a->Scanline(y), b->Scanline(y), size_t(a->Width()) * 3) != 0) return false;
    const uint8_t *pa = a->AlphaScanline(y), *pb = b->AlphaScanline(y);
    if (!pa != !pb || (pa && memcmp(pa, pb, size_t(a->Width())) != 0)) return false;
  }
  return true;
}

// A text that the Tahoma label of the box draws exactly `width` pixels wide: characters
// whose widths add up to it (GDI adds no kerning).
std::wstring TextOfWidth(int width) {
  TLabel probe(nullptr);
  probe.Font()->SetCharset(GB2312_CHARSET);
  probe.Font()->SetHeight(-12);
  probe.Font()->SetName(L"Tahoma");
  const std::wstring pieces = L"Wmwabcdefghknopqsuvxyz0123456789tfrjil.|";
  std::vector<int> widths;
  for (wchar_t c : pieces) {
    probe.SetCaption(std::wstring(1, c));
    widths.push_back(probe.Width());
  }
  // last[n]: the piece that ends a text of width n (-1: none reaches n).
  std::vector<int> last(size_t(width) + 1, -1);
  last[0] = 0;
  for (int n = 1; n <= width; ++n) {
    for (size_t i = 0; i < widths.size() && last[size_t(n)] < 0; ++i) {
      if (widths[i] > 0 && widths[i] <= n && last[size_t(n - widths[i])] >= 0) last[size_t(n)] = int(i);
    }
  }
  std::wstring text;
  for (int n = width; n > 0 && last[size_t(n)] >= 0; n -= widths[size_t(last[size_t(n)])]) {
    text += pieces[size_t(last[size_t(n)])];
  }
  return text;
}

class MsgBoxTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { Resloader->LoadPackage(DefaultSkin()); }
  void SetUp() override { ASSERT_TRUE(TResoureLoader::PackageLoaded()) << "default skin missing"; }
};

TEST_F(MsgBoxTest, ExportsByName) {
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_NE(GetProcAddress(self, "MsgBoxEx"), nullptr);
  EXPECT_NE(GetProcAddress(self, "MsgBoxForm"), nullptr);
  const struct { const char* name; int32_t value; } flags[] = {
      {"MB_ID1", 0x40}, {"MB_ID2", 0x30}, {"MB_ID3", 0x41}, {"MB_ID4", 0x31}, {"MB_ID5", 0x24}};
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    auto* p = reinterpret_cast<const int32_t*>(GetProcAddress(self, f.name));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, f.value);
  }
}

// Every answer by pointer and by key. The box holds one line of text, so it is 328 x 156:
// one answer button centred at 120, a pair at 66 and 174, both at top 106; the close
// button at 297.
TEST_F(MsgBoxTest, AnswersByPointerAndKey) {
  const int kOne = 164, kFirst = 110, kSecond = 218, kButtonY = 118;
  const struct {
    const char* name;
    int32_t flags;
    std::vector<Input> inputs;
    int32_t result;
    const wchar_t* capture;
  } rows[] = {
      {"ID1 OK click", 0x40, {Click(kOne, kButtonY)}, 1, L"msgbox_MB_ID1.png"},
      {"ID2 OK click", 0x30, {Click(kOne, kButtonY)}, 1, L"msgbox_MB_ID2.png"},
      {"ID3 OK click", 0x41, {Click(kFirst, kButtonY)}, 1, L"msgbox_MB_ID3.png"},
      {"ID4 Cancel click", 0x31, {Click(kSecond, kButtonY)}, 2, L"msgbox_MB_ID4.png"},
      {"ID5 Yes click", 0x24, {Click(kFirst, kButtonY)}, 6, L"msgbox_MB_ID5.png"},
      {"ID5 No click", 0x24, {Click(kSecond, kButtonY)}, 7, nullptr},
      {"close button", 0x40, {Click(311, 10)}, 2, nullptr},
      {"other flags: btn1 answers nothing", 0x10, {Click(119, kButtonY), Click(311, 10)}, 2,
       L"msgbox_other_flags.png"},
      {"ID5 y", 0x24, {Key(L'y')}, 6, nullptr},
      {"ID5 N", 0x24, {Key(L'N')}, 7, nullptr},
      {"ID5 Esc", 0x24, {Key(27)}, 2, nullptr},
      {"ID5 Enter", 0x24, {Key(13)}, 6, nullptr},
      {"ID3 Enter", 0x41, {Key(13)}, 1, nullptr},
      {"ID3 y does nothing", 0x41, {Key(L'y'), Key(27)}, 2, nullptr},
      {"ID1 n does nothing, Space", 0x40, {Key(L'n'), Key(32)}, 1, nullptr},
      {"ID4 Y does nothing, Enter", 0x31, {Key(L'Y'), Key(13)}, 1, nullptr},
      {"other flags: no key answers but Esc", 0x12345,
       {Key(13), Key(32), Key(L'y'), Key(L'N'), Key(27)}, 2, nullptr},
      {"closed otherwise", 0x24, {CloseMessage()}, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BoxRun run = RunBox(L"更新失败，请关闭后重试", row.flags, row.inputs,
                        row.capture ? row.capture : L"");
    ASSERT_TRUE(run.found);
    EXPECT_FALSE(run.forced) << "the input did not close the box";
    EXPECT_EQ(run.result, row.result);
    EXPECT_EQ(run.rect.right - run.rect.left, 328);
    EXPECT_EQ(run.rect.bottom - run.rect.top, 156);
  }
}

TEST_F(MsgBoxTest, SizesFollowTheText) {
  const std::wstring to400 = TextOfWidth(400 - 72), to305 = TextOfWidth(305 - 72);
  const struct {
    const char* name;
    std::wstring text;
    int labelRight, labelHeight;  // preconditions on the text
    int width, height, buttonTop, centred, pairFirst, pairSecond;
  } rows[] = {
      {"one line", L"更新失败，请关闭后重试", -1, 14, 328, 156, 106, 120, 66, 174},
      {"label ends at 400", to400, 400, 14, 424, 156, 106, 168, 114, 222},
      {"label ends at 305: divisions truncate", to305, 305, 14, 329, 156, 106, 120, 66, 174},
      {"two lines", L"第一行\n第二行", -1, 28, 328, 170, 120, 120, 66, 174},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto one = NewBox(row.text, 0x40), pair = NewBox(row.text, 0x41);
    if (row.labelRight >= 0) {
      ASSERT_EQ(one->LMsg->Left() + one->LMsg->Width(), row.labelRight);
    }
    ASSERT_EQ(one->LMsg->Height(), row.labelHeight);
    for (TMsgBoxForm* box : {one.get(), pair.get()}) {
      EXPECT_EQ(box->Width(), row.width);
      EXPECT_EQ(box->Height(), row.height);
      EXPECT_EQ(box->ImgBK->Width(), row.width);
      EXPECT_EQ(box->ImgBK->Height(), row.height);
      EXPECT_EQ(box->btnClose->Width(), 29);
      EXPECT_EQ(box->btnClose->Left(), row.width - 29 - 2);
      EXPECT_EQ(box->btnClose->Top(), 0);
      EXPECT_EQ(box->myBtn1->Top(), row.buttonTop);
      EXPECT_EQ(box->myBtn2->Top(), row.buttonTop);
    }
    EXPECT_EQ(one->myBtn1->Left(), row.centred);
    EXPECT_FALSE(one->myBtn2->Visible());
    EXPECT_EQ(pair->myBtn1->Left(), row.pairFirst);
    EXPECT_EQ(pair->myBtn2->Left(), row.pairSecond);
    EXPECT_TRUE(pair->myBtn2->Visible());
  }
}

TEST_F(MsgBoxTest, CaptionsAndIconsByFlags) {
  TPicture info, warning, question;
  ASSERT_TRUE(Resloader->LoadPicture(14, &info));
  ASSERT_TRUE(Resloader->LoadPicture(15, &warning));
  ASSERT_TRUE(Resloader->LoadPicture(16, &question));
  const struct {
    int32_t flags;
    TPicture* icon;  // null: the built-in one
    const wchar_t *first, *second;
    bool pair;
  } rows[] = {
      {0x40, &info, L"确 定", L"btn2", false},
      {0x30, &warning, L"确 定", L"btn2", false},
      {0x41, &info, L"确 定", L"取 消", true},
      {0x31, &warning, L"确 定", L"取 消", true},
      {0x24, &question, L"是[Y]", L"否[N]", true},
      {0x42, nullptr, L"btn1", L"btn2", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    auto box = NewBox(L"text", row.flags);
    EXPECT_EQ(box->LTitle->Caption(), L"Lumetra更新");
    EXPECT_EQ(box->LMsg->Caption(), L"text");
    EXPECT_EQ(box->myBtn1->Caption(), row.first);
    EXPECT_EQ(box->myBtn2->Caption(), row.second);
    EXPECT_EQ(box->myBtn2->Visible(), row.pair);
    EXPECT_EQ(box->myBtn1->GroupIndex(), 34463);
    EXPECT_EQ(box->myBtn2->GroupIndex(), 34463);
    const TPngImage* shown = PngOf(box->ImgIcon->Picture());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Width(), 40);
    EXPECT_EQ(shown->Height(), 40);
    if (row.icon) {
      EXPECT_TRUE(SamePng(shown, PngOf(row.icon)));
    } else {
      EXPECT_EQ(box->myBtn1->Left(), 75);
      for (TPicture* p : {&info, &warning, &question}) EXPECT_FALSE(SamePng(shown, PngOf(p)));
      EXPECT_NE(shown->AlphaScanline(20)[20], 0);  // something is drawn
    }
  }
}

// The window is cut to the stretched background: inside exactly where its alpha is not 0.
TEST_F(MsgBoxTest, WindowRegionFollowsTheFrame) {
  for (const wchar_t* text : {L"one line", L"第一行\n第二行\n第三行"}) {
    SCOPED_TRACE(testsupport::Narrow(text));
    auto box = NewBox(text, 0x41);
    const TPngImage* frame = PngOf(box->ImgBK->Picture());
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Width(), box->Width());
    ASSERT_EQ(frame->Height(), box->Height());
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetWindowRgn(box->Handle(), rgn), COMPLEXREGION);
    DWORD size = GetRegionData(rgn, 0, nullptr);
    std::vector<uint8_t> buffer(size);
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    ASSERT_EQ(GetRegionData(rgn, size, data), size);
    DeleteObject(rgn);
    const int w = frame->Width(), h = frame->Height();
    std::vector<uint8_t> inside(size_t(w) * h, 0);
    const RECT* rects = reinterpret_cast<const RECT*>(data->Buffer);
    for (DWORD i = 0; i < data->rdh.nCount; ++i) {
      const RECT& r = rects[i];
      ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h);
      for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) inside[size_t(y) * w + x] = 1;
      }
    }
    int mismatches = 0, outside = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        bool opaque = frame->AlphaScanline(y)[x] != 0;
        outside += !opaque;
        if (opaque != (inside[size_t(y) * w + x] != 0)) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(outside, 0);  // the rounded corners of the default skin are cut away
    EXPECT_EQ(inside[0], 0);
    EXPECT_EQ(inside[size_t(h / 2) * w + w / 2], 1);
  }
}

// A press on the background starts the move by the caption above y = 30, not below.
HANDLE gMoveLoop = CreateEventW(nullptr, TRUE, FALSE, nullptr);

class TWatchedBox : public TMsgBoxForm {
 public:
  using TMsgBoxForm::TMsgBoxForm;
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_ENTERSIZEMOVE) SetEvent(gMoveLoop);
    TMsgBoxForm::WndProc(m);
  }
};

TEST_F(MsgBoxTest, DragsFromTheTitleBand) {
  std::unique_ptr<TMsgBoxForm> box(NewForm<TWatchedBox>(Application));
  box->InitMsgBox(L"text", L"Lumetra更新", 0x40);
  box->Show();
  const int left = box->Left(), top = box->Top();
  ASSERT_TRUE(Until([&] { return ScreenPixel(box->Handle(), 164, 95) == 0xFFFFFF; }));

  struct Row { const char* name; int x, y; bool moves; } rows[] = {
      {"background at y 30", 200, 30, false},
      {"background at y 29", 200, 29, true},
  };
  int x0 = left, y0 = top;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ResetEvent(gMoveLoop);
    ASSERT_EQ(box->ControlAtPos(row.x, row.y), box->ImgBK);
    Reclaim(box->Handle(), {x0 + row.x, y0 + row.y});
    MoveTo(x0 + row.x, y0 + row.y);
    testsupport::PumpMessages(50);
    std::thread mover([&] {
      // Moves made before the move loop runs would be no drag; below the band none runs.
      WaitForSingleObject(gMoveLoop, row.moves ? 5000 : 300);
      MoveTo(x0 + row.x + 20, y0 + row.y + 10);
      Sleep(50);
      MoveTo(x0 + row.x + 40, y0 + row.y + 30);
      Sleep(50);
      Button(MOUSEEVENTF_LEFTUP);
    });
    Button(MOUSEEVENTF_LEFTDOWN);
    testsupport::WaitUntil([&] {
      Application->ProcessMessages();
      return false;
    }, 600);
    mover.join();
    testsupport::PumpMessages(100);
    EXPECT_EQ(WaitForSingleObject(gMoveLoop, 0) == WAIT_OBJECT_0, row.moves);
    if (row.moves) {
      EXPECT_TRUE(Until([&] { return box->Left() == x0 + 40 && box->Top() == y0 + 30; }))
          << box->Left() << "," << box->Top();
    } else {
      EXPECT_EQ(box->Left(), x0);
      EXPECT_EQ(box->Top(), y0);
    }
    x0 = box->Left();
    y0 = box->Top();
  }
  EXPECT_EQ(box->Result(), 0);
}

// The focused look: a press on myBtn2 takes it from myBtn1; the next key gives it back.
TEST_F(MsgBoxTest, FocusedLookFollowsPressAndKey) {
  TPicture normal, down;
  ASSERT_TRUE(Resloader->LoadPicture(2, &normal));
  ASSERT_TRUE(Resloader->LoadPicture(4, &down));
  auto face = [](TPicture& p) {  // a pixel of the face, left of the caption
    const uint8_t* c = PngOf(&p)->Scanline(12) + 3 * 6;
    return uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0];
  };
  ASSERT_NE(face(normal), face(down));

  auto box = NewBox(L"第一行\n第二行", 0x41);  // two lines: the buttons sit at top 120
  box->Show();
  HWND h = box->Handle();
  const int bx = box->Left(), by = box->Top();
  ASSERT_TRUE(Until([&] { return GetForegroundWindow() == h; }));
  EXPECT_FALSE(box->myBtn1->Focused());  // the answer buttons start unfocused
  EXPECT_FALSE(box->myBtn2->Focused());

  Reclaim(h, {bx + 218, by + 132});
  MoveTo(bx + 218, by + 132);
  ASSERT_TRUE(Until([&] { return box->myBtn2->Status() == IMGBTN_HOT; }));
  Button(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(Until([&] { return box->myBtn2->Focused(); }));
  MoveTo(bx + 200, by + 80);  // leave before the release: no click
  Button(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(Until([&] { return !(GetAsyncKeyState(VK_LBUTTON) & 0x8000); }));
  testsupport::PumpMessages(100);
  EXPECT_TRUE(box->myBtn2->Focused());
  EXPECT_EQ(box->myBtn2->Status(), IMGBTN_DOWN);
  EXPECT_FALSE(box->myBtn1->Focused());
  EXPECT_EQ(box->myBtn1->Status(), IMGBTN_NORMAL);
  EXPECT_TRUE(Until([&] { return ScreenPixel(h, 174 + 6, 120 + 12) == face(down); }));
  EXPECT_EQ(ScreenPixel(h, 66 + 6, 120 + 12), face(normal));
  EXPECT_EQ(box->Result(), 0);

  Reclaim(h, {bx + 200, by + 80});
  TypeChar(L'y');  // a key of the table that answers nothing with these buttons
  ASSERT_TRUE(Until([&] { return box->myBtn1->Focused(); }));
  EXPECT_EQ(box->myBtn1->Status(), IMGBTN_DOWN);
  EXPECT_FALSE(box->myBtn2->Focused());
  EXPECT_EQ(box->myBtn2->Status(), IMGBTN_NORMAL);
  EXPECT_TRUE(Until([&] { return ScreenPixel(h, 66 + 6, 120 + 12) == face(down); }));
  EXPECT_EQ(ScreenPixel(h, 174 + 6, 120 + 12), face(normal));
  EXPECT_EQ(box->Result(), 0);
  testsupport::SaveWindowCapture(h, L"msgbox_focus.png");
}

// The default skin with its background picture taken away, or replaced by one too small
// to stretch (the 40 x 40 information icon): the box keeps its designed size, shows a
// plain opaque frame and answers.
std::vector<uint8_t> PatchedSkin(bool dropBackground) {
  std::string bytes;
  EXPECT_TRUE(testsupport::ReadFileBytes(DefaultSkin(), &bytes));
  std::vector<uint8_t> image(bytes.begin(), bytes.end());
  const int32_t count = int32_t(lumetra::LoadLe32(&image[28]));
  uint8_t *back = nullptr, *icon = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* entry = &image[32 + 48 * size_t(i)];
    int32_t id = int32_t(lumetra::LoadLe32(entry + 32));
    if (id == 1) back = entry;
    if (id == 14) icon = entry;
  }
  EXPECT_TRUE(back && icon);
  if (!back || !icon) return {};
  if (dropBackground) lumetra::StoreLe32(back + 32, 9001);
  else memcpy(back + 36, icon + 36, 12);  // kind, offset and size of the icon
  TMd5Digest digest = Md5Of(image.data() + 16, image.size() - 16);
  memcpy(image.data(), digest.data(), digest.size());
  return image;
}

TEST_F(MsgBoxTest, UsableWithoutABackgroundPicture) {
  testsupport::TempDir dir(L"msgbox");
  for (bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "no picture 1" : "picture 1 is 40 x 40");
    std::vector<uint8_t> image = PatchedSkin(drop);
    const std::wstring path = dir / (drop ? L"nobackground.dat" : L"smallbackground.dat");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, std::string(image.begin(), image.end())));
    Resloader->LoadPackage(path);
    ASSERT_TRUE(TResoureLoader::PackageLoaded());
    TPicture probe;
    ASSERT_EQ(Resloader->LoadPicture(1, &probe), !drop);

    auto box = NewBox(L"第一行\n第二行", 0x41);
    EXPECT_EQ(box->Width(), 328);
    EXPECT_EQ(box->Height(), 170);
    const TPngImage* frame = PngOf(box->ImgBK->Picture());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Width(), 328);
    EXPECT_EQ(frame->Height(), 170);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(box->Handle(), rgn), SIMPLEREGION);
    RECT r;
    GetRgnBox(rgn, &r);
    DeleteObject(rgn);
    EXPECT_EQ(r.right - r.left, 328);
    EXPECT_EQ(r.bottom - r.top, 170);
    box.reset();

    BoxRun run = RunBox(L"更新失败，请关闭后重试", 0x40, {Click(164, 118)},
                        drop ? L"msgbox_no_background.png" : L"");
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.rect.right - run.rect.left, 328);
    EXPECT_EQ(run.rect.bottom - run.rect.top, 156);
  }
  Resloader->LoadPackage(DefaultSkin());
}

}  // namespace
