// TImageButton: states, focus groups, sizing and painting (checked by pixels offscreen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImgBtn.h"
#include "TestSupport.h"
#include "UiTestPictures.h"
#include "ui/Forms.h"
#include "ui/PngImage.h"

namespace {

using uitest::SolidPicture;
using uitest::Surface;

// Records the forwarded events.
struct Log {
  std::vector<std::string> events;
  void Attach(TImageButton* b) {
    b->OnMouseEnter = [this](TObject*) { events.push_back("enter"); };
    b->OnMouseLeave = [this](TObject*) { events.push_back("leave"); };
    b->OnMouseDown = [this, b](TObject* s, TMouseButton, TShiftState, int x, int y) {
      // The state is set before the event is forwarded.
      events.push_back("down" + std::to_string(b->Status()) + "@" + std::to_string(x) + "," +
                       std::to_string(y));
      EXPECT_EQ(s, b);
    };
    b->OnMouseUp = [this, b](TObject*, TMouseButton, TShiftState, int, int) {
      events.push_back("up" + std::to_string(b->Status()));
    };
    b->OnMouseMove = [this](TObject*, TShiftState, int, int) { events.push_back("move"); };
  }
};

class ImageButton : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(TImageButton::GroupList.empty()); }
};

TEST_F(ImageButton, StartsAsDocumented) {
  TImageButton b(nullptr);
  EXPECT_EQ(b.Width(), 75);
  EXPECT_EQ(b.Height(), 25);
  EXPECT_EQ(b.Status(), IMGBTN_NORMAL);
  EXPECT_FALSE(b.Focused());
  EXPECT_EQ(b.GroupIndex(), 0);
  EXPECT_EQ(b.LeftSpace(), 0);
  EXPECT_TRUE(b.Caption().empty());
  EXPECT_TRUE(b.NormalPicture()->Empty());
  EXPECT_TRUE(b.GrayPicture()->Empty());
  EXPECT_EQ(b.Cursor(), crDefault);  // forms give their buttons the hand cursor
}

TEST_F(ImageButton, StateTableAndForwardedEvents) {
  enum Op { Enter, Leave, Down, Up, Move, Focus, Unfocus, Disable, Enable };
  struct Row {
    const char* what;
    std::vector<Op> ops;
    IMGBTNSTATUS status;
    bool focused;
    std::vector<std::string> events;
  } rows[] = {
      {"enter gives hot", {Enter}, IMGBTN_HOT, false, {"enter"}},
      {"leave gives normal", {Enter, Leave}, IMGBTN_NORMAL, false, {"enter", "leave"}},
      {"press and release: down, then normal (not hot)", {Enter, Down, Up}, IMGBTN_NORMAL,
       false, {"enter", "down2@3,4", "up0"}},
      {"a move changes nothing", {Enter, Move}, IMGBTN_HOT, false, {"enter", "move"}},
      {"focused stays down through everything", {Focus, Enter, Leave, Down, Up}, IMGBTN_DOWN,
       true, {"enter", "leave", "down2@3,4", "up2"}},
      {"unfocus gives normal", {Focus, Unfocus}, IMGBTN_NORMAL, false, {}},
      {"disabled is gray and deaf", {Disable, Enter, Down, Up, Move, Leave}, IMGBTN_GRAY,
       false, {}},
      {"enabled again: normal", {Enter, Disable, Enable}, IMGBTN_NORMAL, false, {"enter"}},
      {"focus survives disabling", {Focus, Disable, Enable}, IMGBTN_DOWN, true, {}},
      {"focused while disabled, enabled: down", {Disable, Focus, Enable}, IMGBTN_DOWN, true, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TImageButton b(nullptr);
    Log log;
    log.Attach(&b);
    for (Op op : r.ops) {
      switch (op) {
        case Enter: b.MouseEnter(); break;
        case Leave: b.MouseLeave(); break;
        case Down: b.MouseDown(mbRight, 0, 3, 4); break;
        case Up: b.MouseUp(mbRight, 0, 3, 4); break;
        case Move: b.MouseMove(0, 1, 1); break;
        case Focus: b.SetBtnFocus(true); break;
        case Unfocus: b.SetBtnFocus(false); break;
        case Disable: b.SetEnabled(false); break;
        case Enable: b.SetEnabled(true); break;
      }
    }
    EXPECT_EQ(b.Status(), r.status);
    EXPECT_EQ(b.Focused(), r.focused);
    EXPECT_EQ(log.events, r.events);
  }
  TImageButton::GroupList.clear();  // the rows above focus ungrouped buttons
}

TEST_F(ImageButton, GroupsSpanTheProgram) {
  TImageButton a(nullptr), b(nullptr), c(nullptr), zero1(nullptr), zero2(nullptr);
  a.SetGroupIndex(34463);
  b.SetGroupIndex(34463);
  c.SetGroupIndex(7);
  using List = std::vector<TImageButton*>;

  a.SetBtnFocus(true);
  c.SetBtnFocus(true);  // another group is not touched
  b.SetBtnFocus(true);
  EXPECT_FALSE(a.Focused());
  EXPECT_EQ(a.Status(), IMGBTN_NORMAL);
  EXPECT_TRUE(b.Focused());
  EXPECT_EQ(b.Status(), IMGBTN_DOWN);
  EXPECT_TRUE(c.Focused());
  EXPECT_EQ(TImageButton::GroupList, (List{&c, &b}));

  b.SetBtnFocus(true);  // again: nothing changes, no second entry
  EXPECT_EQ(TImageButton::GroupList, (List{&c, &b}));

  zero1.SetBtnFocus(true);  // group 0: no radio behaviour, but listed
  zero2.SetBtnFocus(true);
  EXPECT_TRUE(zero1.Focused());
  EXPECT_TRUE(zero2.Focused());
  EXPECT_EQ(TImageButton::GroupList, (List{&c, &b, &zero1, &zero2}));

  a.SetBtnFocus(true);  // takes the group back from b
  EXPECT_FALSE(b.Focused());
  EXPECT_EQ(TImageButton::GroupList, (List{&c, &zero1, &zero2, &a}));

  {
    // A focused grouped button that is destroyed leaves the list; focusing a peer then
    // unfocuses nothing.
    auto* d = new TImageButton(nullptr);
    d->SetGroupIndex(7);
    d->SetBtnFocus(true);
    EXPECT_FALSE(c.Focused());
    delete d;
    EXPECT_EQ(TImageButton::GroupList, (List{&zero1, &zero2, &a}));
    c.SetBtnFocus(true);
    EXPECT_TRUE(c.Focused());
  }
  {
    // Focused, unfocused and focused again: listed twice; destroying it must leave no
    // reference behind, or the next group walk would read a freed button.
    auto* e = new TImageButton(nullptr);
    e->SetBtnFocus(true);
    e->SetBtnFocus(false);
    e->SetBtnFocus(true);
    delete e;
    for (TImageButton* x : TImageButton::GroupList) EXPECT_NE(x, e);
  }
  TImageButton::GroupList.clear();
}

TEST_F(ImageButton, NormalPictureFixesTheSize) {
  TImageButton b(nullptr);
  auto pic = SolidPicture(46, 20, RGB(1, 2, 3));
  b.SetNormalPicture(pic.get());
  EXPECT_EQ(b.Width(), 46);
  EXPECT_EQ(b.Height(), 20);
  EXPECT_NE(b.NormalPicture()->Graphic(), pic->Graphic());  // a copy
  b.SetWidth(100);
  b.SetHeight(100);
  EXPECT_EQ(b.Width(), 46);
  EXPECT_EQ(b.Height(), 20);
  b.SetBounds(5, 6, 200, 200);  // any size change is put back
  EXPECT_EQ(b.Left(), 5);
  EXPECT_EQ(b.Width(), 46);
  EXPECT_EQ(b.Height(), 20);

  // Other pictures neither resize nor repaint.
  auto big = SolidPicture(90, 40, RGB(9, 9, 9));
  b.SetHotPicture(big.get());
  b.SetDownPicture(big.get());
  b.SetGrayPicture(big.get());
  EXPECT_EQ(b.Width(), 46);

  b.NormalPicture()->Assign(static_cast<TGraphic*>(nullptr));
  EXPECT_EQ(b.Width(), 46);  // clearing keeps the size ...
  b.SetWidth(100);           // ... and lets the next change through
  b.SetHeight(30);
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 30);
}

TEST_F(ImageButton, OnlyTheNormalPictureRequestsARepaint) {
  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(0, 0, 200, 100);
  form->Show();
  auto* b = new TImageButton(form);
  b->SetParent(form);
  b->SetBounds(10, 10, 75, 25);
  HWND h = form->Handle();
  auto pending = [&] {
    RECT r;
    return GetUpdateRect(h, &r, FALSE) != FALSE;
  };
  auto pic = SolidPicture(46, 20, RGB(1, 2, 3));
  for (auto set : {&TImageButton::SetHotPicture, &TImageButton::SetDownPicture,
                   &TImageButton::SetGrayPicture}) {
    ValidateRect(h, nullptr);
    (b->*set)(pic.get());
    EXPECT_FALSE(pending());
  }
  ValidateRect(h, nullptr);
  b->SetNormalPicture(pic.get());
  EXPECT_TRUE(pending());
  ValidateRect(h, nullptr);
  b->SetLeftSpace(3);
  EXPECT_TRUE(pending());
  ValidateRect(h, nullptr);
  b->SetLeftSpace(3);  // unchanged: no repaint
  EXPECT_FALSE(pending());
  delete form;
}

TEST_F(ImageButton, PaintsThePictureUnscaledAtTheOrigin) {
  TImageButton b(nullptr);
  auto normal = SolidPicture(46, 20, RGB(200, 10, 10));
  auto hot = SolidPicture(46, 20, RGB(10, 200, 10), 128);  // half transparent
  b.SetNormalPicture(normal.get());
  b.SetHotPicture(hot.get());
  Surface s(60, 30, clBlack);
  s.Paint(&b, 2, 3);
  EXPECT_EQ(s.At(2, 3), RGB(200, 10, 10));
  EXPECT_EQ(s.At(47, 22), RGB(200, 10, 10));
  EXPECT_EQ(s.At(48, 22), RGB(0, 0, 0));  // nothing beyond the picture
  EXPECT_EQ(s.At(1, 3), RGB(0, 0, 0));

  b.MouseEnter();
  s.Paint(&b, 2, 3);  // blended over the red just painted
  int g = (200 * 128 + 10 * 127 + 127) / 255, r = (10 * 128 + 200 * 127 + 127) / 255;
  EXPECT_EQ(s.At(10, 10), RGB(r, g, (10 * 128 + 10 * 127 + 127) / 255));
}

TEST_F(ImageButton, PaintsAFrameWithoutAPictureAndTheDesignerOutline) {
  TImageButton b(nullptr);
  b.SetHeight(10);
  b.Canvas()->Brush()->SetColor(clRed);
  Surface s(75, 10, clBlack);
  s.Paint(&b);
  for (int x = 0; x < 75; ++x) {
    EXPECT_EQ(s.At(x, 0), RGB(255, 0, 0)) << x;
    EXPECT_EQ(s.At(x, 9), RGB(255, 0, 0)) << x;
  }
  EXPECT_EQ(s.At(0, 5), RGB(255, 0, 0));
  EXPECT_EQ(s.At(74, 5), RGB(255, 0, 0));
  EXPECT_EQ(s.At(1, 1), RGB(0, 0, 0));

  // In the designer a dashed black outline goes over the frame: both colours on the edge.
  b.SetDesigning(true);
  Surface d(75, 10, clBlack);
  d.Paint(&b);
  int black = 0, red = 0;
  for (int x = 0; x < 75; ++x) (d.At(x, 0) == RGB(0, 0, 0) ? black : red)++;
  EXPECT_GT(black, 2);
  EXPECT_GT(red, 2);
  EXPECT_EQ(d.At(1, 1), RGB(0, 0, 0));

  // With a picture there is neither.
  auto pic = SolidPicture(75, 10, RGB(0, 0, 255));
  b.SetNormalPicture(pic.get());
  Surface p(75, 10, clBlack);
  p.Paint(&b);
  for (int x = 0; x < 75; ++x) EXPECT_EQ(p.At(x, 0), RGB(0, 0, 255)) << x;
}

// A caption whose width in the button's font is exactly `width`, found by trying font sizes
// and runs of one letter; empty when none fits.
std::wstring CaptionOfWidth(TImageButton& b, int width) {
  for (int h = -9; h >= -24; --h) {
    b.Font()->SetHeight(h);
    b.Canvas()->Font()->Assign(b.Font());
    for (wchar_t ch : {L'x', L'W', L'i', L'M', L'n', L'8', L'l'}) {
      for (int n = 1; n <= 12; ++n) {
        std::wstring text(size_t(n), ch);
        if (b.Canvas()->TextWidth(text) == width) return text;
      }
    }
  }
  return L"";
}

TEST_F(ImageButton, CentresTheCaptionTruncatingTowardZero) {
  struct Row {
    int buttonWidth, textWidth, leftSpace, x;
  } rows[] = {{75, 30, 0, 22}, {75, 30, 5, 27}, {75, 30, -4, 18}, {20, 25, 0, -2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.buttonWidth << "/" << r.textWidth << "/" << r.leftSpace);
    TImageButton b(nullptr);
    b.Font()->SetColor(clWhite);
    std::wstring text = CaptionOfWidth(b, r.textWidth);
    ASSERT_FALSE(text.empty()) << "no caption of that width in this font";
    b.SetWidth(r.buttonWidth);
    b.SetCaption(text);
    b.SetLeftSpace(r.leftSpace);
    b.Canvas()->Brush()->SetColor(clBlack);  // the frame then disappears into the background
    int th = b.Canvas()->TextHeight(text);
    Surface got(r.buttonWidth, 25, clBlack);
    got.Paint(&b);

    // The same text drawn straight at the expected place, clipped to the button.
    Surface want(r.buttonWidth, 25, clBlack);
    TCanvas* c = want.bmp.Canvas();
    c->Font()->Assign(b.Font());
    c->Brush()->SetStyle(bsClear);
    c->TextOut(r.x, (25 - th) / 2, text);
    int lit = 0;
    for (int y = 0; y < 25; ++y) {
      for (int x = 0; x < r.buttonWidth; ++x) {
        ASSERT_EQ(got.At(x, y), want.At(x, y)) << x << "," << y;
        lit += got.At(x, y) != 0;
      }
    }
    EXPECT_GT(lit, 10);  // the caption really is there
  }
}

TEST_F(ImageButton, DrawsTheCaptionGreyWhenDisabled) {
  TImageButton b(nullptr);
  b.Font()->SetColor(clWhite);
  b.Font()->SetHeight(-16);
  b.SetCaption(L"更新");
  b.Canvas()->Brush()->SetColor(clBlack);
  b.SetEnabled(false);
  Surface s(75, 25, clBlack);
  s.Paint(&b);
  int brightest = 0;
  for (int y = 1; y < 24; ++y) {
    for (int x = 1; x < 74; ++x) {
      COLORREF c = s.At(x, y);
      EXPECT_EQ(GetRValue(c), GetGValue(c));
      brightest = std::max<int>(brightest, GetRValue(c));
    }
  }
  EXPECT_EQ(brightest, 128);
  b.SetEnabled(true);
  s.Paint(&b);
  EXPECT_EQ(b.Font()->Color(), clWhite);  // the control's own font is untouched
  brightest = 0;
  for (int x = 1; x < 74; ++x) brightest = std::max<int>(brightest, GetRValue(s.At(x, 12)));
  EXPECT_EQ(brightest, 255);
}

}  // namespace
