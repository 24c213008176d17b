// The animated image on shown forms under the X server: snapshots of the parent on both
// paths, checked on screen, and pointer events from real mouse input. The snapshot form is
// captured to build/artifacts/actimg_form.png.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActImgTest.h"
#include "TestSupport.h"
#include "ui/Forms.h"

namespace {

using namespace actimgtest;

using testsupport::ScreenPixel;
void MoveTo(int x, int y) { testsupport::PointerTo(x, y); }
void Button(DWORD flag) { testsupport::PointerButton(flag); }

// Handles waiting messages before each look at the condition, for up to 5 seconds: the forms paint
// and receive pointer events only while messages are being handled.
bool Until(const std::function<bool()>& pred) {
  return testsupport::WaitUntil([&] {
    Application->ProcessMessages();
    return pred();
  }, 5000);
}

// Away from the screen centre, where other tests' windows appear.
constexpr int kFormX = 1000, kFormY = 800, kLeft = 37, kTop = 23;

// Goes through both snapshot paths, split at Tag 1000, and in each through both phases, so that
// every snapshot must differ from the one before it. The points checked on screen lie at 5 and 25
// across the control: frames are 40 wide, so the first is in the transparent left half and the
// second in the opaque right.
TEST(ActiveImageForm, SnapshotShowsTheParentBehindTheStrip) {
  struct Row {
    int tag;
    bool painted;  // the parent paints into the snapshot (else a copy from its window)
  } rows[] = {{0, true}, {1000, true}, {1001, false}, {5000, false}};
  auto* form = NewForm<TPatternForm>(nullptr);
  form->Setup(kFormX, kFormY);
  auto* img = new TActiveImage(form);
  img->SetParent(form);
  img->SetLeft(kLeft);
  img->SetTop(kTop);
  // 8 frames of 40 x 30, each with a transparent left half.
  img->SetPicture(StripPicture(320, 30, 8, true).get());
  img->SetFrameCount(8);
  img->SetFrameIdx(2);
  form->Show();
  HWND h = form->Handle();
  const COLORREF face = ColorToRGB(clBtnFace);
  // The form must be on screen before the first round, because a copy from its window can only
  // hold what has been painted there.
  ASSERT_TRUE(Until([&] {
    return ScreenPixel(h, 5, 5) == PatternColor(5, 5, 0) &&
           ScreenPixel(h, kLeft + 5, kTop + 5) == face &&
           ScreenPixel(h, kLeft + 25, kTop + 5) == FrameColor(2);
  }));
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "Tag " << r.tag);
    img->SetTag(r.tag);
    for (int phase : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "phase " << phase);
      form->phase = phase;
      // Brings the window to the new phase first, as the copying path takes its pixels from there.
      // The counters are cleared afterwards so that they count only what SetTransParent causes.
      form->Repaint();
      form->erases = form->paints = 0;
      img->SetTransParent(true);
      EXPECT_TRUE(img->TransParent());
      EXPECT_EQ(form->paints, r.painted ? 1 : 0);
      EXPECT_EQ(form->erases, r.painted ? 1 : 0);
      EXPECT_TRUE(img->Visible());
      EXPECT_TRUE(BackImage(img)->Visible());
      TBitmap* snap = BackImage(img)->Picture()->Bitmap();
      ASSERT_EQ(snap->Width(), 40);
      ASSERT_EQ(snap->Height(), 30);
      for (auto [x, y] : {std::pair{0, 0}, {39, 29}, {13, 17}, {39, 0}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(BitmapPixel(snap, x, y), PatternColor(kLeft + x, kTop + y, phase));
      }
      // On screen the parent shows through the transparent half of the frame.
      EXPECT_TRUE(Until([&] {
        return ScreenPixel(h, kLeft + 5, kTop + 7) == PatternColor(kLeft + 5, kTop + 7, phase) &&
               ScreenPixel(h, kLeft + 25, kTop + 5) == FrameColor(2);
      }));
      if (r.tag == 1001 && phase == 1) testsupport::SaveWindowCapture(h, L"actimg_form.png");

      img->SetTransParent(false);
      EXPECT_FALSE(img->TransParent());
      EXPECT_FALSE(BackImage(img)->Visible());
      // With the snapshot hidden the transparent half shows the button face; waiting for it keeps
      // the next round from passing on old pixels.
      EXPECT_TRUE(Until([&] { return ScreenPixel(h, kLeft + 5, kTop + 7) == face; }));
    }
  }
  delete form;
}

TEST(ActiveImageForm, PointerEventsArriveWithTheControlAsSender) {
  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetColor(clWhite);
  form->SetBounds(kFormX, kFormY, 200, 120);
  auto* img = new TActiveImage(form);
  img->SetParent(form);
  // The size does not matter here: the strip and its count make it 320 / 8 = 40 by 30.
  img->SetBounds(30, 20, 0, 0);
  img->SetPicture(StripPicture(320, 30, 8).get());
  img->SetFrameCount(8);
  img->SetFrameIdx(3);

  std::vector<std::string> events;
  int moves = 0;
  // Adds nothing for the right sender; any other alters the event's text and so fails the
  // comparison at the end.
  auto from = [&](TObject* s) { return s == img ? "" : " from another sender"; };
  img->OnMouseEnter = [&](TObject* s) { events.push_back(std::string("enter") + from(s)); };
  img->OnMouseLeave = [&](TObject* s) { events.push_back(std::string("leave") + from(s)); };
  img->OnClick = [&](TObject* s) { events.push_back(std::string("click") + from(s)); };
  img->OnMouseMove = [&](TObject* s, TShiftState, int, int) {
    // Moves are counted and not listed, as their number depends on how the input arrives.
    ++moves;
    if (s != img) events.push_back("move from another sender");
  };
  img->OnMouseDown = [&](TObject* s, TMouseButton b, TShiftState, int x, int y) {
    events.push_back(std::string(b == mbLeft ? "down" : "down?") + from(s));
    // The strip image's own coordinates, as received: frame 3 starts at 120 in it.
    EXPECT_EQ(x, 120 + 10);
    EXPECT_EQ(y, 12);
  };
  img->OnMouseUp = [&](TObject* s, TMouseButton, TShiftState, int, int) {
    events.push_back(std::string("up") + from(s));
  };

  form->Show();
  HWND h = form->Handle();
  // Parks the pointer outside the control, which covers 30..69 by 20..49, so that the later move
  // is what enters it.
  MoveTo(kFormX + 150, kFormY + 100);
  ASSERT_TRUE(Until([&] { return ScreenPixel(h, 30 + 10, 20 + 12) == FrameColor(3); }));
  MoveTo(kFormX + 30 + 10, kFormY + 20 + 12);
  ASSERT_TRUE(Until([&] { return !events.empty() && moves > 0; }));
  Button(MOUSEEVENTF_LEFTDOWN);
  Button(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(Until([&] { return events.size() >= 4; }));
  MoveTo(kFormX + 150, kFormY + 100);
  ASSERT_TRUE(Until([&] { return events.size() >= 5; }));
  // Leaves time for surplus events, which would make the exact list below fail. That list also
  // fixes that click comes before up.
  testsupport::PumpMessages(50);
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "down", "click", "up", "leave"}));
  delete form;
}

}  // namespace
