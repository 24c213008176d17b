/*
 * Plays an animation from one picture that holds equally wide frames side by side: the control is
 * one frame wide and FImage, the whole strip, slides left behind it. A new picture in FPicture is
 * copied to FImage and measured, the frame count turns its width into a frame width, and the timer
 * steps the frame index between FIndexFrom and FIndexTo. FBackImage lies beneath and can hold a
 * snapshot of the parent, which stands in for transparency. Set the frame count before the index
 * range, since the range setters do nothing without frames.
 */
#include "ActImg.h"

#include "win/ScopedGdi.h"

TActiveImage::TActiveImage(TComponent* AOwner) : TWinControl(AOwner) {
  SetDoubleBuffered(true);

  FBackImage = new TImage(this);
  FBackImage->SetParent(this);
  FBackImage->SetAutoSize(true);
  FBackImage->SetBounds(0, 0, FBackImage->Width(), FBackImage->Height());

  FImage = new TImage(this);
  FImage->SetParent(this);
  FImage->SetBounds(0, 0, 40, 40);
  // Enters this class's SetBounds before FPicture is made; PictureIsEmpty accepts the null
  // pointer, and FImage, which is resized there, already exists.
  SetBounds(Left(), Top(), 40, 40);
  FImage->BringToFront();
  FImage->SetAutoSize(true);
  FImage->SetCursor(Cursor());

  // FImage lies over the control and receives the mouse in its place, so its events are passed on
  // to the control's own handlers.
  FImage->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    MouseDown(s, b, sh, x, y);
  };
  FImage->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    MouseUp(s, b, sh, x, y);
  };
  FImage->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
    MouseMove(s, sh, x, y);
  };
  FImage->OnMouseEnter = [this](TObject* s) { MouseEnter(s); };
  FImage->OnMouseLeave = [this](TObject* s) { MouseLeave(s); };
  FImage->OnClick = [this](TObject* s) { Click(s); };

  FPicture = std::make_unique<TPicture>();
  FPicture->OnChange = [this](TObject* s) { OnPictureChange(s); };
  FTransParent = false;

  FTimer = new TTimer(this);
  FTimer->OnTimer = [this](TObject* s) { OnTimer(s); };
  // Needs FTimer, so it comes after its creation. The animation starts switched off.
  SetInterval(1000);
  SetActive(false);
}

TActiveImage::~TActiveImage() {
  // Detached first: a change raised while the picture is released would reach OnPictureChange,
  // which uses the FImage deleted below.
  FPicture->OnChange = nullptr;
  delete FBackImage;
  delete FImage;
  FPicture.reset();
  FTimer->SetEnabled(false);
  delete FTimer;
}

bool TActiveImage::PictureIsEmpty(const TPicture* picture) const {
  return !picture || !picture->Graphic() || picture->Graphic()->Empty();
}

void TActiveImage::GetPictureSize(const TPicture* picture, int32_t& width,
                                  int32_t& height) const {
  width = 0;
  height = 0;
  // A picture without a graphic has no bitmap either in this layer: nothing to measure.
  if (!picture || !picture->Graphic()) return;
  width = picture->Graphic()->Width();
  height = picture->Graphic()->Height();
}

void TActiveImage::SetPicture(const TPicture* value) { FPicture->Assign(value); }

void TActiveImage::OnPictureChange(TObject*) {
  FImage->Picture()->Assign(static_cast<const TGraphic*>(nullptr));
  FImage->Picture()->Assign(FPicture.get());
  ResetSize();
}

// With 8 frames, a 400 x 50 strip gives a frame width of 50 and a control of 50 x 50. The division
// drops the remainder: at 405 pixels the frames stay 50 wide and the last 5 are never reached. An
// empty picture leaves the control's size alone, and without frames only the height follows the
// picture.
void TActiveImage::ResetSize() {
  GetPictureSize(FImage->Picture(), FPicWidth, FPicHeight);
  if (FPicWidth <= 0 || FPicHeight <= 0) return;
  FImage->SetBounds(FImage->Left(), FImage->Top(), FPicWidth, FPicHeight);
  SetHeight(FPicHeight);
  if (FFrameCount > 0) {
    FFrameWidth = FPicWidth / FFrameCount;
    SetWidth(FFrameWidth);
  }
}

void TActiveImage::SetFrameCount(int32_t value) {
  if (value == FFrameCount) return;
  if (value <= 0) {
    // No frames: back to the state before a count was given. The whole strip shows from
    // its first pixel, the control keeps its width, and every index is 0 again, so that
    // no division by zero and no frame outside the strip can follow.
    FFrameCount = 0;
    FFrameWidth = 0;
    FFrameIndex = 0;
    FIndexFrom = 0;
    FIndexTo = 0;
    FImage->SetLeft(0);
    FImage->Repaint();
    return;
  }
  FFrameCount = value;
  // Gives 0 while no picture is loaded; ResetSize works it out again when one arrives.
  FFrameWidth = FPicWidth / value;
  SetWidth(FFrameWidth);
  // An end index of 0 counts as not chosen and becomes the last frame. Going from 8 frames to 4,
  // an end of 7 becomes 3, while an end of 2 is kept.
  if (FIndexTo == 0 || FIndexTo >= value) SetIndexTo(value - 1);
}

// Clamped into the strip: with 8 frames, -3 becomes 0 and 12 becomes 7. Set it before FIndexTo,
// which is raised to this value if it is given a lower one.
void TActiveImage::SetIndexFrom(int32_t value) {
  if (FFrameCount <= 0) return;
  if (value < 0) value = 0;
  if (value >= FFrameCount) value = FFrameCount - 1;
  FIndexFrom = value;
}

void TActiveImage::SetIndexTo(int32_t value) {
  if (FFrameCount <= 0) return;
  if (value < FIndexFrom) value = FIndexFrom;
  if (value >= FFrameCount) value = FFrameCount - 1;
  FIndexTo = value;
}

// An index outside the strip is ignored, not clamped, so with no frames every call is. With frames
// 50 wide, index 3 moves FImage to -150 and pixels 150 to 199 show.
void TActiveImage::SetFrameIdx(int32_t value) {
  if (value < 0 || value >= FFrameCount || value == FFrameIndex) return;
  FFrameIndex = value;
  FImage->SetLeft(-(value * FFrameWidth));
  FImage->Repaint();
}

void TActiveImage::SetInterval(int32_t value) {
  if (value <= 0) return;
  FInterval = value;
  FTimer->SetInterval(static_cast<unsigned>(value));
}

void TActiveImage::SetActive(bool value) {
  FActive = value;
  FTimer->SetEnabled(value);
}

void TActiveImage::SetEnabled(bool value) {
  // FImage takes the mouse, so disabling the control alone would not be enough.
  FImage->SetEnabled(value);
  TWinControl::SetEnabled(value);
}

// A loaded picture overrules the size asked for: 100 x 100 becomes 50 x 50 for a 400 x 50 strip of
// 8 frames. The position is taken as given. A width or height of 0 skips this rule, and a width of
// 0 keeps the current one.
void TActiveImage::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (AWidth > 0 && AHeight > 0) {
    if (PictureIsEmpty(FPicture.get())) {
      FImage->SetBounds(FImage->Left(), FImage->Top(), AWidth, AHeight);
    } else {
      GetPictureSize(FPicture.get(), FPicWidth, FPicHeight);
      if (FFrameCount > 0) AWidth = FPicWidth / FFrameCount;
      AHeight = FPicHeight;
    }
  }
  if (AWidth == 0) AWidth = Width();
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TActiveImage::OnTimer(TObject*) {
  if (FTimer->Interval() == 0) FTimer->SetInterval(1000);
  if (FFrameCount <= 0) return;
  int32_t next = FFrameIndex + 1;
  // With a range of 2 to 5 the frames run 2, 3, 4, 5, 2. Starting from frame 0, frame 1 is shown
  // once on the way in, because only passing the end jumps to FIndexFrom.
  if (next > FIndexTo) next = FIndexFrom;
  SetFrameIdx(next);
}

void TActiveImage::MouseDown(TObject*, TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The sender is the control, not the inner image, so a handler sees the object it was attached
  // to. The other forwarders do the same.
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TActiveImage::MouseUp(TObject*, TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TActiveImage::MouseMove(TObject*, TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TActiveImage::MouseEnter(TObject*) {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TActiveImage::MouseLeave(TObject*) {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TActiveImage::Click(TObject*) {
  if (OnClick) OnClick(this);
}

void TActiveImage::SetTransParent(bool value) {
  // The snapshot needs a parent to take pixels from; without one the call is dropped and the flag
  // stays as it was. Setting true again takes no new snapshot: after a move or resize, switch it
  // off and on.
  if (!Parent() || value == FTransParent) return;
  FTransParent = value;
  if (!value) {
    FBackImage->Hide();
    return;
  }
  if (Tag() <= 1000) {
    SnapshotByPainting();
  } else {
    SnapshotFromScreen();
  }
}

// The parent paints itself into the snapshot bitmap, shifted so that the control's
// rectangle lands on the bitmap.
void TActiveImage::SnapshotByPainting() {
  TWinControl* parent = Parent();
  FBackImage->Picture()->Assign(static_cast<const TGraphic*>(nullptr));
  FBackBitmap = FBackImage->Picture()->Bitmap();
  FBackBitmap->SetSize(Width(), Height());
  HDC dc = FBackBitmap->Canvas()->Handle();
  {
    win::ScopedDCState state(dc);  // put back however the parent's painting ends
    // For a control at 30, 20 the parent's point 30, 20 lands on the bitmap's 0, 0. The clip below
    // is given in the shifted coordinates, hence the added Left and Top.
    OffsetViewportOrgEx(dc, -Left(), -Top(), nullptr);
    TRect client = ClientRect();
    IntersectClipRect(dc, client.left + Left(), client.top + Top(), client.right + Left(),
                      client.bottom + Top());
    parent->Repaint();
    // The layer's erase handler measures the parent's window: only once it has one.
    if (parent->HandleAllocated()) parent->Perform(WM_ERASEBKGND, WPARAM(dc), 0);
    // Comes after the erase, which would otherwise cover what the parent paints. The device
    // context travels in the message, so the painting goes to the bitmap.
    parent->Perform(WM_PAINT, WPARAM(dc), 0);
  }
  // Shown again after an earlier switch-off, as the screen copy does.
  FBackImage->Show();
  FBackImage->Invalidate();
}

// The pixels under the control, copied from the parent's window with the control hidden.
void TActiveImage::SnapshotFromScreen() {
  TWinControl* parent = Parent();
  if (Visible()) {
    Hide();
    // Repaints at once, so the parent's own pixels have replaced the control's before they are
    // copied.
    parent->Repaint();
  }
  FBackImage->Picture()->Assign(static_cast<const TGraphic*>(nullptr));
  FBackBitmap = FBackImage->Picture()->Bitmap();
  FBackBitmap->SetSize(Width(), Height());
  win::WindowDC screen(parent->Handle());
  BitBlt(FBackBitmap->Canvas()->Handle(), 0, 0, Width(), Height(), screen.get(), Left(), Top(),
         SRCCOPY);
  Show();
  FBackImage->Show();
  FBackImage->Repaint();
}
