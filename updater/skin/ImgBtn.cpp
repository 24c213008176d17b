/*
 * Draws a picture button and runs its state changes. Pointer handlers, focus changes and
 * SetEnabled set FStatus, and Paint picks the picture from it, so a state change shows at the next
 * repaint. FFocused overrides the pointer: while it is set, entering, leaving and releasing leave
 * the status alone. GroupList is shared by all buttons and holds plain pointers it does not own,
 * which is why the destructor must take the button out.
 */
#include "ImgBtn.h"

#include <algorithm>

std::vector<TImageButton*> TImageButton::GroupList;

TImageButton::TImageButton(TComponent* AOwner) : TPaintBox(AOwner) {
  FNormalPicture = std::make_unique<TPicture>();
  FHotPicture = std::make_unique<TPicture>();
  FDownPicture = std::make_unique<TPicture>();
  FGrayPicture = std::make_unique<TPicture>();
  TPaintBox::SetWidth(75);
  TPaintBox::SetHeight(25);
  // Only the normal picture fixes the size and repaints.
  FNormalPicture->OnChange = [this](TObject* s) { OnPictureChange(s); };
}

TImageButton::~TImageButton() {
  // The handler captures this, and the pictures outlive the destructor body, so it is detached
  // before teardown goes on.
  FNormalPicture->OnChange = nullptr;
  // Every entry goes: a button focused again after a direct unfocus can be listed twice,
  // and no reference to a freed button may stay behind.
  while (std::find(GroupList.begin(), GroupList.end(), this) != GroupList.end()) {
    RemoveFromGroup();
  }
}

bool TImageButton::NormalHasImage() const {
  return FNormalPicture->Graphic() && !FNormalPicture->Graphic()->Empty();
}

void TImageButton::SetStatus(IMGBTNSTATUS value) {
  if (value == FStatus) return;
  FStatus = value;
  Invalidate();
}

void TImageButton::SetCaption(const std::wstring& value) {
  if (value == Caption()) return;
  TPaintBox::SetCaption(value);  // stores it and repaints
}

void TImageButton::SetLeftSpace(int32_t value) {
  if (value == FLeftSpace) return;
  FLeftSpace = value;
  Invalidate();
}

void TImageButton::SetNormalPicture(const TPicture* value) { FNormalPicture->Assign(value); }
void TImageButton::SetHotPicture(const TPicture* value) { FHotPicture->Assign(value); }
void TImageButton::SetDownPicture(const TPicture* value) { FDownPicture->Assign(value); }
void TImageButton::SetGrayPicture(const TPicture* value) { FGrayPicture->Assign(value); }

// An emptied picture leaves the size as it was; only the repaint follows.
void TImageButton::OnPictureChange(TObject*) {
  if (NormalHasImage()) {
    TPaintBox::SetWidth(FNormalPicture->Width());
    TPaintBox::SetHeight(FNormalPicture->Height());
  }
  Invalidate();
}

// With an image loaded the requested value is dropped and the width snaps to the picture: asking
// for 200 with a 90 pixel wide image gives 90. The base class setter is named explicitly so that
// this override is not entered again.
void TImageButton::SetWidth(int value) {
  if (value == Width()) return;
  if (NormalHasImage()) {
    if (Width() != FNormalPicture->Width()) TPaintBox::SetWidth(FNormalPicture->Width());
    return;
  }
  TPaintBox::SetWidth(value);
}

void TImageButton::SetHeight(int value) {
  if (value == Height()) return;
  if (NormalHasImage()) {
    if (Height() != FNormalPicture->Height()) TPaintBox::SetHeight(FNormalPicture->Height());
    return;
  }
  TPaintBox::SetHeight(value);
}

void TImageButton::Resize() {
  if (!NormalHasImage()) return;
  if (Width() != FNormalPicture->Width()) TPaintBox::SetWidth(FNormalPicture->Width());
  if (Height() != FNormalPicture->Height()) TPaintBox::SetHeight(FNormalPicture->Height());
}

void TImageButton::SetEnabled(bool value) {
  if (value == Enabled()) return;
  // FStatus is written directly because the base call below repaints, so it must be set first.
  // FFocused survives disabling, which lets a focused button come back in its down state.
  FStatus = value ? (FFocused ? IMGBTN_DOWN : IMGBTN_NORMAL) : IMGBTN_GRAY;
  TPaintBox::SetEnabled(value);  // repaints
}

void TImageButton::Paint() {
  TPicture* picture;
  switch (FStatus) {
    case IMGBTN_HOT: picture = FHotPicture.get(); break;
    case IMGBTN_DOWN: picture = FDownPicture.get(); break;
    case IMGBTN_GRAY: picture = FGrayPicture.get(); break;
    default: picture = FNormalPicture.get(); break;
  }
  TCanvas* canvas = Canvas();
  bool hasImage = picture->Graphic() && !picture->Graphic()->Empty();
  if (hasImage) {
    canvas->Draw(0, 0, picture->Graphic());
  } else {
    // An empty picture for the current state gets a frame; the normal picture does not stand in
    // for it.
    canvas->FrameRect(canvas->ClipRect());
  }
  if (!Caption().empty()) {
    canvas->Font()->Assign(Font());
    int tw = canvas->TextWidth(Caption());
    int th = canvas->TextHeight(Caption());
    // FLeftSpace is added after the halving, so it shifts the caption by its full amount: width
    // 75, text 40 and space 4 give 17 + 4 = 21. Text wider than the button starts left of the
    // edge.
    int x = (Width() - tw) / 2 + FLeftSpace;  // C++ division truncates toward zero
    int y = (Height() - th) / 2;
    // Must follow the font Assign above, which would otherwise overwrite the gray.
    if (!Enabled()) canvas->Font()->SetColor(TColor(RGB(128, 128, 128)));
    canvas->Brush()->SetStyle(bsClear);
    canvas->TextOut(x, y, Caption());
  }
  if (Designing() && !hasImage) {
    canvas->Pen()->SetColor(clBlack);
    canvas->Pen()->SetStyle(psDash);
    canvas->Pen()->SetWidth(1);
    canvas->MoveTo(0, 0);
    canvas->LineTo(Width() - 1, 0);
    canvas->LineTo(Width() - 1, Height() - 1);
    canvas->LineTo(0, Height() - 1);
    canvas->LineTo(0, 0);
  }
}

void TImageButton::MouseEnter() {
  if (!Enabled()) return;
  if (!FFocused) SetStatus(IMGBTN_HOT);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TImageButton::MouseLeave() {
  if (!Enabled()) return;
  if (!FFocused) SetStatus(IMGBTN_NORMAL);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TImageButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (!Enabled()) return;
  // A press changes only the status, not FFocused; without focus, the release or leaving the
  // button returns it to normal.
  SetStatus(IMGBTN_DOWN);
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TImageButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (!Enabled()) return;
  // An unfocused button goes to normal even with the pointer still over it; hot returns at the
  // next MouseEnter.
  if (!FFocused) SetStatus(IMGBTN_NORMAL);
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TImageButton::MouseMove(TShiftState Shift, int X, int Y) {
  if (!Enabled()) return;
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TImageButton::SetBtnFocus(bool value) {
  if (value == FFocused) return;
  if (value) {
    SetStatus(IMGBTN_DOWN);
    // Runs before the push_back, since the search takes the first entry of the group and could
    // otherwise pick the one just added. Group 0 means no group, so such buttons do not unfocus
    // each other.
    if (FGroupIndex != 0) UnfocusGroup();
    GroupList.push_back(this);
    FFocused = true;
  } else {
    SetStatus(IMGBTN_NORMAL);
    FFocused = false;
  }
}

void TImageButton::UnfocusGroup() {
  auto it = std::find_if(GroupList.begin(), GroupList.end(),
                         [this](TImageButton* b) { return b->FGroupIndex == FGroupIndex; });
  if (it == GroupList.end()) return;
  TImageButton* peer = *it;
  // Clearing the focus does not touch GroupList, so the entry is erased separately below.
  peer->SetBtnFocus(false);
  // SetBtnFocus may be overridden: find the entry again rather than trust the iterator.
  it = std::find(GroupList.begin(), GroupList.end(), peer);
  if (it != GroupList.end()) GroupList.erase(it);
}

void TImageButton::RemoveFromGroup() {
  auto it = std::find(GroupList.begin(), GroupList.end(), this);
  if (it != GroupList.end()) GroupList.erase(it);
}
