// Image buttons on a real form under the X server, driven by real mouse input; the form is
// captured to build/artifacts/ui_imgbtn_form.png.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImgBtn.h"
#include "TestSupport.h"
#include "UiTestPictures.h"
#include "ui/Forms.h"
#include "ui/ExtCtrls.h"
#include "ui/PngImage.h"
#include "ui/StdCtrls.h"

namespace {

using uitest::SolidPicture;

using testsupport::ScreenPixel;
void MoveTo(int x, int y) { testsupport::PointerTo(x, y); }
void Button(DWORD flag) { testsupport::PointerButton(flag); }

bool Until(const std::function<bool()>& pred) {
  return testsupport::WaitUntil([&] {
    Application->ProcessMessages();
    return pred();
  }, 5000);
}

TEST(ImageButtonForm, RealMouseInputDrivesTheStates) {
  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetDoubleBuffered(true);
  form->SetColor(clWhite);
  form->SetBounds(100, 100, 300, 120);
  form->Font()->SetName(L"微软雅黑");
  form->Font()->SetHeight(-12);
  form->Font()->SetCharset(GB2312_CHARSET);

  auto* title = new TLabel(form);
  title->SetParent(form);
  title->SetBounds(9, 6, 35, 17);
  title->SetCaption(L"Lumetra更新");

  const COLORREF normal = RGB(40, 90, 200), hot = RGB(60, 160, 250), down = RGB(20, 50, 120),
                 gray = RGB(170, 170, 170);
  auto* a = new TImageButton(form);
  a->SetParent(form);
  a->SetLeft(20);
  a->SetTop(40);
  a->SetCursor(crHandPoint);
  a->SetNormalPicture(SolidPicture(88, 24, normal).get());
  a->SetHotPicture(SolidPicture(88, 24, hot).get());
  a->SetDownPicture(SolidPicture(88, 24, down).get());
  a->Font()->SetColor(clWhite);
  a->SetCaption(L"确 定");
  auto* b = new TImageButton(form);
  b->SetParent(form);
  b->SetLeft(150);
  b->SetTop(40);
  b->SetNormalPicture(SolidPicture(88, 24, normal).get());
  b->SetGrayPicture(SolidPicture(88, 24, gray).get());
  b->SetCaption(L"取 消");
  b->SetEnabled(false);

  std::vector<std::string> events;
  int clicks = 0, bEvents = 0;
  a->OnMouseEnter = [&](TObject*) { events.push_back("enter"); };
  a->OnMouseLeave = [&](TObject*) { events.push_back("leave"); };
  a->OnMouseDown = [&](TObject*, TMouseButton btn, TShiftState, int x, int y) {
    events.push_back(btn == mbLeft ? "down" : "down?");
    EXPECT_EQ(x, 44);  // in the button's own coordinates
    EXPECT_EQ(y, 12);
  };
  a->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { events.push_back("up"); };
  a->OnClick = [&](TObject*) { ++clicks; };
  b->OnClick = [&](TObject*) { ++bEvents; };
  b->OnMouseEnter = [&](TObject*) { ++bEvents; };
  b->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++bEvents; };

  form->Show();
  HWND h = form->Handle();
  MoveTo(100 + 5, 100 + 100);  // on the form, away from the buttons
  ASSERT_TRUE(Until([&] { return ScreenPixel(h, 64, 52) == normal; }));

  MoveTo(100 + 64, 100 + 52);  // over the middle of a
  ASSERT_TRUE(Until([&] { return a->Status() == IMGBTN_HOT; }));
  EXPECT_TRUE(Until([&] { return ScreenPixel(h, 25, 45) == hot; }));  // repainted
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  testsupport::SaveWindowCapture(h, L"ui_imgbtn_form.png");

  Button(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(Until([&] { return a->Status() == IMGBTN_DOWN; }));
  EXPECT_TRUE(Until([&] { return ScreenPixel(h, 25, 45) == down; }));
  EXPECT_EQ(clicks, 0);
  Button(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(Until([&] { return clicks == 1; }));
  EXPECT_EQ(a->Status(), IMGBTN_NORMAL);  // normal, not hot, though the pointer stays

  MoveTo(100 + 250, 100 + 100);
  ASSERT_TRUE(Until([&] { return events.size() >= 4; }));
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "down", "up", "leave"}));

  // The disabled button ignores hovering and pressing.
  MoveTo(100 + 190, 100 + 52);
  Button(MOUSEEVENTF_LEFTDOWN);
  Button(MOUSEEVENTF_LEFTUP);
  MoveTo(100 + 250, 100 + 100);
  testsupport::PumpMessages(200);
  EXPECT_EQ(bEvents, 0);
  EXPECT_EQ(b->Status(), IMGBTN_GRAY);
  EXPECT_EQ(ScreenPixel(h, 155, 45), gray);
  EXPECT_EQ(clicks, 1);

  // A press that leaves the button before the release is no click.
  MoveTo(100 + 64, 100 + 52);
  ASSERT_TRUE(Until([&] { return a->Status() == IMGBTN_HOT; }));
  Button(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(Until([&] { return a->Status() == IMGBTN_DOWN; }));
  MoveTo(100 + 250, 100 + 100);
  Button(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(Until([&] { return events.size() >= 8; }));
  EXPECT_EQ(clicks, 1);

  // A double click: one click and one double click, as the second press is no click.
  int doubles = 0;
  a->OnDblClick = [&](TObject*) { ++doubles; };
  MoveTo(100 + 64, 100 + 52);
  ASSERT_TRUE(Until([&] { return a->Status() == IMGBTN_HOT; }));
  for (int i = 0; i < 2; ++i) {
    Button(MOUSEEVENTF_LEFTDOWN);
    Button(MOUSEEVENTF_LEFTUP);
  }
  ASSERT_TRUE(Until([&] { return doubles == 1; }));
  testsupport::PumpMessages(100);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(a->Status(), IMGBTN_NORMAL);
  delete form;
}

// The moving system command of a drag by the caption, sent from a press on the title band
// of a borderless form: the window follows the pointer until the release.
HANDLE gMoveLoopEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);

class TDragForm : public TForm {
 public:
  using TForm::TForm;
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_ENTERSIZEMOVE) SetEvent(gMoveLoopEntered);
    TForm::WndProc(m);
  }
};

DWORD WINAPI DragThenRelease(LPVOID) {
  // Moves made before the system's move loop runs would not be a drag.
  if (WaitForSingleObject(gMoveLoopEntered, 10000) != WAIT_OBJECT_0) return 1;
  MoveTo(290, 240);
  Sleep(50);
  MoveTo(300, 250);
  Sleep(50);
  Button(MOUSEEVENTF_LEFTUP);
  return 0;
}

TEST(ImageButtonForm, TitleBandDragMovesTheWindow) {
  TForm* form = NewForm<TDragForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(200, 200, 300, 120);
  auto* back = new TImage(form);
  back->SetParent(form);
  back->SetBounds(0, 0, 300, 120);
  int presses = 0;
  back->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int y) {
    ++presses;
    if (y < 30) {
      ReleaseCapture();
      SendMessageW(form->Handle(), WM_SYSCOMMAND, 0xF012, 0);
    }
  };
  form->Show();
  MoveTo(250, 210);  // y = 10 on the form
  testsupport::PumpMessages(100);
  HANDLE mover = CreateThread(nullptr, 0, &DragThenRelease, nullptr, 0, nullptr);
  Button(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(Until([&] { return WaitForSingleObject(mover, 0) == WAIT_OBJECT_0; }));
  DWORD moved = 1;
  GetExitCodeThread(mover, &moved);
  CloseHandle(mover);
  ASSERT_EQ(moved, 0u) << "the move loop never started";
  EXPECT_TRUE(Until([&] { return form->Left() == 250 && form->Top() == 240; }))
      << form->Left() << "," << form->Top();
  EXPECT_EQ(presses, 1);

  // Lower down a press does not move it.
  MoveTo(260, 300);  // y = 60 on the form
  testsupport::PumpMessages(100);
  Button(MOUSEEVENTF_LEFTDOWN);
  MoveTo(280, 320);
  Button(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(Until([&] { return presses == 2; }));
  testsupport::PumpMessages(100);
  EXPECT_EQ(form->Left(), 250);
  EXPECT_EQ(form->Top(), 240);
  delete form;
}

}  // namespace
