// The animated image without the screen: frame strip sizes, frame steps, range clamping,
// bounds, the frame count taken away, the painted snapshot of a parent, and the class's
// binary face (slot order, exported names).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ActImgTest.h"
#include "TestSupport.h"
#include "ui/Forms.h"

namespace {

using namespace actimgtest;

// Draws the control into a memory bitmap of its own size and reads one pixel back, so no shown
// window is needed. x and y are the control's own coordinates and must lie inside it, as
// BitmapPixel checks no range.
COLORREF Painted(TActiveImage* img, int x, int y) {
  TBitmap surface;
  surface.SetSize(img->Width(), img->Height());
  img->PaintTo(surface.Canvas()->Handle(), 0, 0);
  return BitmapPixel(&surface, x, y);
}

// A fresh control on a fresh form for each case. The form is the control's owner as well as its
// parent, so the destructor deletes the form alone.
struct Fixture {
  TForm* form = NewForm<TForm>(nullptr);
  TActiveImage* img = new TActiveImage(form);
  Fixture() { img->SetParent(form); }
  ~Fixture() { delete form; }
  // The 400 x 50 strip of 8 frames.
  void LoadStrip(int frames = 8) {
    // The picture is painted with 8 frames of 50 pixels whatever the argument says; that is only
    // the count told to the control. The temporary picture dies with this statement, so the
    // control has to copy it.
    img->SetPicture(StripPicture(400, 50, 8).get());
    img->SetFrameCount(frames);
  }
};

TEST(ActiveImage, StartsAsAStoppedFortyPixelSquare) {
  Fixture f;
  EXPECT_EQ(f.img->Width(), 40);
  EXPECT_EQ(f.img->Height(), 40);
  EXPECT_EQ(f.img->Interval(), 1000);
  EXPECT_FALSE(f.img->Active());
  EXPECT_FALSE(f.img->TransParent());
  EXPECT_EQ(f.img->FrameCount(), 0);
  EXPECT_TRUE(f.img->DoubleBuffered());
  ASSERT_EQ(f.img->ControlCount(), 2);
  EXPECT_EQ(StripImage(f.img)->Width(), 40);
}

// Setting the picture and the count in either order must end in the same state: 400 / 8 = 50
// pixels wide, with the range opened to 0..7.
TEST(ActiveImage, StripOfEightFramesShowsOneFrameWide) {
  for (bool pictureFirst : {true, false}) {
    SCOPED_TRACE(pictureFirst ? "picture, then count" : "count, then picture");
    Fixture f;
    auto strip = StripPicture(400, 50, 8);
    if (pictureFirst) {
      f.img->SetPicture(strip.get());
      f.img->SetFrameCount(8);
    } else {
      f.img->SetFrameCount(8);
      f.img->SetPicture(strip.get());
    }
    strip.reset();  // the control holds a copy of its own
    EXPECT_EQ(f.img->Width(), 50);
    EXPECT_EQ(f.img->Height(), 50);
    EXPECT_EQ(f.img->IndexTo(), 7);
    EXPECT_EQ(f.img->IndexFrom(), 0);
    EXPECT_EQ(f.img->FrameIndex(), 0);
    EXPECT_EQ(StripImage(f.img)->Width(), 400);
    EXPECT_EQ(StripImage(f.img)->Height(), 50);

    f.img->SetFrameIdx(3);
    EXPECT_EQ(f.img->FrameIndex(), 3);
    // The strip stays whole and slides left behind the control: frame 3 starts at 3 * 50 = 150.
    // The opposite corners painted below must both have its colour, so a shift off by even one
    // pixel shows a neighbouring frame.
    EXPECT_EQ(StripImage(f.img)->Left(), -150);
    EXPECT_EQ(Painted(f.img, 0, 0), FrameColor(3));
    EXPECT_EQ(Painted(f.img, 49, 49), FrameColor(3));

    // An empty picture leaves the sizes as they are.
    TPicture empty;
    f.img->SetPicture(&empty);
    EXPECT_EQ(f.img->Width(), 50);
    EXPECT_EQ(f.img->Height(), 50);
  }
}

// Each row calls OnTimer by hand, so no real time is involved. A step adds one while the index is
// below the last frame of the range and otherwise goes to the first: with 2..4, 0 climbs to 4 and
// wraps to 2, while 6 goes straight to 2.
TEST(ActiveImage, TimerStepsLoopThroughTheRange) {
  struct Row {
    int from, to, start;
    std::vector<int> frames;
  } rows[] = {
      {2, 4, 0, {1, 2, 3, 4, 2, 3, 4}},  // from below the range it climbs into it
      {2, 4, 6, {2, 3, 4, 2}},           // from above it jumps to the first
      {0, 7, 6, {7, 0, 1}},
      {3, 3, 3, {3, 3, 3}},              // a range of one frame stands still
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << ".." << r.to << " from " << r.start);
    Fixture f;
    f.LoadStrip();
    f.img->SetFrameIdx(r.start);
    f.img->SetIndexFrom(r.from);
    f.img->SetIndexTo(r.to);
    std::vector<int> seen;
    for (size_t i = 0; i < r.frames.size(); ++i) {
      f.img->OnTimer(nullptr);
      seen.push_back(f.img->FrameIndex());
      EXPECT_EQ(StripImage(f.img)->Left(), -50 * f.img->FrameIndex());
    }
    EXPECT_EQ(seen, r.frames);
  }
}

TEST(ActiveImage, RealTimerTicksWhileActiveAndAZeroIntervalIsIgnored) {
  Fixture f;
  f.LoadStrip();
  f.img->SetInterval(15);
  f.img->SetInterval(0);
  f.img->SetInterval(-5);
  EXPECT_EQ(f.img->Interval(), 15);
  testsupport::PumpMessages(60);
  EXPECT_EQ(f.img->FrameIndex(), 0);  // not active yet

  f.img->SetActive(true);
  EXPECT_TRUE(f.img->Active());
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    Application->ProcessMessages();
    // At least 2, not exactly 2, because several ticks can be handled between two looks at the
    // index.
    return f.img->FrameIndex() >= 2;
  }, 5000));
  f.img->SetActive(false);
  int stopped = f.img->FrameIndex();
  testsupport::PumpMessages(60);
  EXPECT_EQ(f.img->FrameIndex(), stopped);
}

// Each row runs its calls on a fresh control and compares the final state. Once there is a count,
// IndexFrom is clamped to 0..count - 1 without regard to IndexTo, IndexTo to IndexFrom..count - 1,
// and a frame index out of range is ignored. A new count keeps an IndexTo that is above 0 and
// below it, else sets count - 1; IndexFrom and the frame index stay even when past the new end.
TEST(ActiveImage, RangeSettersClampIntoTheFrames) {
  struct Op {
    char what;  // c: FrameCount, f: IndexFrom, t: IndexTo, i: FrameIndex
    int value;
  };
  struct Row {
    const char* name;
    std::vector<Op> ops;
    int count, from, to, index;
  } rows[] = {
      {"no effect before a count", {{'f', 2}, {'t', 5}, {'i', 1}}, 0, 0, 0, 0},
      {"from below 0", {{'c', 8}, {'f', 3}, {'f', -3}}, 8, 0, 7, 0},
      {"from at the count", {{'c', 8}, {'f', 8}}, 8, 7, 7, 0},
      {"from far above", {{'c', 8}, {'f', 100}}, 8, 7, 7, 0},
      {"from not compared with to", {{'c', 8}, {'t', 3}, {'f', 6}}, 8, 6, 3, 0},
      {"to below from", {{'c', 8}, {'f', 2}, {'t', 1}}, 8, 2, 2, 0},
      {"to at the count", {{'c', 8}, {'t', 3}, {'t', 8}}, 8, 0, 7, 0},
      {"frame index out of range", {{'c', 8}, {'i', 3}, {'i', -1}, {'i', 8}}, 8, 0, 7, 3},
      {"a smaller count keeps a to below it", {{'c', 8}, {'t', 3}, {'c', 6}}, 6, 0, 3, 0},
      {"a smaller count lowers to", {{'c', 8}, {'c', 4}}, 4, 0, 3, 0},
      {"a count raises a to of 0", {{'c', 8}, {'t', 0}, {'c', 4}}, 4, 0, 3, 0},
      {"a count keeps from and frame index", {{'c', 8}, {'f', 5}, {'i', 6}, {'c', 4}}, 4, 5, 3, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    for (const Op& op : r.ops) {
      switch (op.what) {
        case 'c': f.img->SetFrameCount(op.value); break;
        case 'f': f.img->SetIndexFrom(op.value); break;
        case 't': f.img->SetIndexTo(op.value); break;
        case 'i': f.img->SetFrameIdx(op.value); break;
      }
    }
    EXPECT_EQ(f.img->FrameCount(), r.count);
    EXPECT_EQ(f.img->IndexFrom(), r.from);
    EXPECT_EQ(f.img->IndexTo(), r.to);
    EXPECT_EQ(f.img->FrameIndex(), r.index);
  }
}

// Without a strip the asked bounds are taken, except that a width of 0 keeps the old width and
// leaves the inner image at its old size, 70 x 30. With a strip the height is the strip's, 50; the
// width is a frame's, 400 / 8 = 50, once there is a count, and the asked 200 without one.
TEST(ActiveImage, BoundsFollowTheStrip) {
  struct Row {
    const char* name;
    bool strip;
    int frames;
    TRect asked, bounds;
    int imageWidth, imageHeight;
  } rows[] = {
      {"no strip", false, 0, Bounds(5, 6, 90, 35), Bounds(5, 6, 90, 35), 90, 35},
      {"no strip, width 0", false, 0, Bounds(1, 2, 0, 25), Bounds(1, 2, 70, 25), 70, 30},
      {"strip of 8 frames", true, 8, Bounds(5, 6, 200, 10), Bounds(5, 6, 50, 50), 400, 50},
      {"strip without a count", true, 0, Bounds(5, 6, 200, 10), Bounds(5, 6, 200, 50), 400, 50},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    if (r.strip) f.LoadStrip(r.frames);
    f.img->SetBounds(0, 0, 70, 30);
    f.img->SetBounds(r.asked.left, r.asked.top, r.asked.Width(), r.asked.Height());
    EXPECT_EQ(f.img->BoundsRect().left, r.bounds.left);
    EXPECT_EQ(f.img->BoundsRect().top, r.bounds.top);
    EXPECT_EQ(f.img->Width(), r.bounds.Width());
    EXPECT_EQ(f.img->Height(), r.bounds.Height());
    EXPECT_EQ(StripImage(f.img)->Width(), r.imageWidth);
    EXPECT_EQ(StripImage(f.img)->Height(), r.imageHeight);
  }
}

// Taking the frames away returns the control to a strip without a count: the whole strip
// from its first pixel, the width kept, every index 0, no steps.
TEST(ActiveImage, FrameCountOfZeroOrBelowClearsTheFrames) {
  for (int count : {0, -1, -100}) {
    SCOPED_TRACE(count);
    Fixture f;
    f.LoadStrip();
    f.img->SetIndexFrom(1);
    f.img->SetIndexTo(5);
    f.img->SetFrameIdx(3);
    f.img->SetFrameCount(count);
    EXPECT_EQ(f.img->FrameCount(), 0);
    EXPECT_EQ(f.img->FrameIndex(), 0);
    EXPECT_EQ(f.img->IndexFrom(), 0);
    EXPECT_EQ(f.img->IndexTo(), 0);
    EXPECT_EQ(f.img->Width(), 50);
    EXPECT_EQ(f.img->Height(), 50);
    EXPECT_EQ(StripImage(f.img)->Left(), 0);
    EXPECT_EQ(Painted(f.img, 0, 0), FrameColor(0));
    // Without a count the step, the frame index and IndexTo have no effect, while SetBounds still
    // works: it takes the width 80 and replaces the height 20 by the strip's 50.
    f.img->OnTimer(nullptr);
    f.img->SetFrameIdx(1);
    f.img->SetIndexTo(4);
    f.img->SetBounds(0, 0, 80, 20);
    EXPECT_EQ(f.img->FrameIndex(), 0);
    EXPECT_EQ(f.img->IndexTo(), 0);
    EXPECT_EQ(f.img->Width(), 80);
    EXPECT_EQ(f.img->Height(), 50);

    // A count again gives frames again.
    f.img->SetFrameCount(4);
    // The same 400 pixels now divide by 4 into frames of 100. Frame 2 starts at 200, where the
    // strip was painted with its fifth colour, 200 / 50 = 4, hence FrameColor(4) below.
    EXPECT_EQ(f.img->Width(), 100);
    EXPECT_EQ(f.img->IndexTo(), 3);
    f.img->SetFrameIdx(2);
    EXPECT_EQ(StripImage(f.img)->Left(), -200);
    EXPECT_EQ(Painted(f.img, 0, 0), FrameColor(4));
  }
}

TEST(ActiveImage, PictureMeasures) {
  TPicture none, emptyBitmap, png;
  // Asking for the bitmap makes the picture hold an empty one, a different case from none, which
  // holds no graphic at all.
  emptyBitmap.Bitmap();
  png.Assign(StripPicture(3, 2, 1).get());
  struct Row {
    const char* name;
    const TPicture* picture;
    bool empty;
    int width, height;
  } rows[] = {
      {"null", nullptr, true, 0, 0},
      {"no graphic", &none, true, 0, 0},
      {"empty bitmap", &emptyBitmap, true, 0, 0},
      {"png 3 x 2", &png, false, 3, 2},
  };
  Fixture f;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int w = -1, h = -1;
    f.img->GetPictureSize(r.picture, w, h);
    EXPECT_EQ(f.img->PictureIsEmpty(r.picture), r.empty);
    EXPECT_EQ(w, r.width);
    EXPECT_EQ(h, r.height);
  }
}

// The snapshot as the parent paints it (Tag up to 1000), on a form not shown at all.
TEST(ActiveImage, PaintedSnapshotHoldsTheParentUnderTheControl) {
  auto* form = NewForm<TPatternForm>(nullptr);
  form->Setup(0, 0);
  auto* img = new TActiveImage(form);
  img->SetBounds(37, 23, 40, 30);
  img->SetTag(1000);
  img->SetTransParent(true);  // no parent yet: nothing happens
  EXPECT_FALSE(img->TransParent());
  EXPECT_TRUE(BackImage(img)->Picture()->Empty());

  img->SetParent(form);
  img->SetTransParent(true);
  EXPECT_TRUE(img->TransParent());
  EXPECT_EQ(form->paints, 1);
  TBitmap* snap = BackImage(img)->Picture()->Bitmap();
  ASSERT_EQ(snap->Width(), 40);
  ASSERT_EQ(snap->Height(), 30);
  // Three corners and an inner point, offset by the control's position. At 13,17 the parent's
  // pixel is 50,40, so red is 50 * 3 = 150, green 40 * 5 = 200 and blue 40; a snapshot taken from
  // the form's corner would differ.
  for (auto [x, y] : {std::pair{0, 0}, {39, 29}, {13, 17}, {39, 0}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ(BitmapPixel(snap, x, y), PatternColor(37 + x, 23 + y, 0));
  }
  EXPECT_TRUE(BackImage(img)->Visible());

  // Off hides it; on again takes a fresh one and shows it.
  img->SetTransParent(false);
  EXPECT_FALSE(BackImage(img)->Visible());
  form->phase = 1;
  img->SetTransParent(true);
  EXPECT_TRUE(BackImage(img)->Visible());
  snap = BackImage(img)->Picture()->Bitmap();
  EXPECT_EQ(BitmapPixel(snap, 13, 17), PatternColor(37 + 13, 23 + 17, 1));
  delete form;
}

// The added operations keep their slots, one after another in this order.
TEST(ActiveImage, AddedOperationsKeepTheirSlotOrder) {
  // Reads a member pointer as the Itanium C++ ABI lays it out on x86: for a virtual method ptr is
  // 1 plus the byte offset in the vtable, so with 4-byte pointers 21 means offset 20, slot 5. An
  // ordinary function's address is taken to be even and gives -1.
  auto slot = [](auto member) {
    struct Pmf {
      uintptr_t ptr;
      ptrdiff_t adj;
    } raw;
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    return raw.ptr & 1 ? static_cast<long>((raw.ptr - 1) / sizeof(void*)) : -1L;
  };
  using A = TActiveImage;
  // The list is the expected order itself. The casts choose between overloads, since the base has
  // methods of the same name with other parameters, such as MouseEnter without any.
  std::vector<long> slots = {
      slot(&A::SetActive),
      slot(&A::SetFrameIdx),
      slot(&A::SetInterval),
      slot(&A::SetIndexFrom),
      slot(&A::SetIndexTo),
      slot(&A::SetFrameCount),
      slot(&A::SetPicture),
      slot(static_cast<void (A::*)(TObject*, TMouseButton, TShiftState, int, int)>(&A::MouseDown)),
      slot(static_cast<void (A::*)(TObject*, TMouseButton, TShiftState, int, int)>(&A::MouseUp)),
      slot(static_cast<void (A::*)(TObject*, TShiftState, int, int)>(&A::MouseMove)),
      slot(static_cast<void (A::*)(TObject*)>(&A::MouseEnter)),
      slot(static_cast<void (A::*)(TObject*)>(&A::MouseLeave)),
      slot(static_cast<void (A::*)(TObject*)>(&A::Click)),
      slot(&A::SetTransParent),
  };
  ASSERT_GT(slots[0], 0);
  for (size_t i = 1; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i], slots[0] + static_cast<long>(i)) << "operation " << i;
  }
  // The first added slot follows every slot of the base.
  EXPECT_GT(slots[0], slot(static_cast<void (TWinControl::*)()>(&TWinControl::MouseEnter)));
}

// A program that links the control exports the class by its compiler's names.
TEST(ActiveImage, ClassIsExportedByName) {
  // The test program itself is the module that exports the class. In the Itanium names each
  // identifier follows its length and the parameter types come last: 9SetActiveEb is
  // SetActive(bool). Changing a parameter type therefore changes the exported name.
  HMODULE self = GetModuleHandleW(nullptr);
  for (const char* name : {
           "_ZTV12TActiveImage",
           "_ZN12TActiveImageC1EP10TComponent",
           "_ZN12TActiveImageD0Ev",
           "_ZN12TActiveImage9SetActiveEb",
           "_ZN12TActiveImage11SetFrameIdxEi",
           "_ZN12TActiveImage11SetIntervalEi",
           "_ZN12TActiveImage12SetIndexFromEi",
           "_ZN12TActiveImage10SetIndexToEi",
           "_ZN12TActiveImage13SetFrameCountEi",
           "_ZN12TActiveImage10SetPictureEPK8TPicture",
           "_ZN12TActiveImage9MouseDownEP7TObject12TMouseButtonjii",
           "_ZN12TActiveImage5ClickEP7TObject",
           "_ZN12TActiveImage14SetTransParentEb",
           "_ZN12TActiveImage9SetBoundsEiiii",
           "_ZN12TActiveImage10SetEnabledEb",
           "_ZN12TActiveImage7OnTimerEP7TObject",
           "_ZN12TActiveImage9ResetSizeEv",
       }) {
    EXPECT_NE(GetProcAddress(self, name), nullptr) << name;
  }
}

}  // namespace
