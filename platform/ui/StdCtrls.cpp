/*
 * Sizes and draws a text label. Changes of text, font or the auto-size switch lead to
 * AdjustBounds, which measures with the same flags Paint draws with, so the box matches the drawn
 * text.
 */
#include "StdCtrls.h"

namespace {
const UINT kTextFlags = DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT | DT_TOP;
}

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 65, 17);
  AdjustBounds();
}

void TLabel::SetAutoSize(bool value) {
  if (value == FAutoSize) return;
  FAutoSize = value;
  AdjustBounds();
}

void TLabel::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  Invalidate();
}

void TLabel::TextChanged() {
  AdjustBounds();
  Invalidate();
}

void TLabel::FontChanged() {
  TGraphicControl::FontChanged();
  AdjustBounds();
}

void TLabel::AdjustBounds() {
  if (!FAutoSize) return;
  TCanvas* c = Canvas();
  c->Font()->Assign(Font());
  // An empty label keeps the height of one line, as the measure of a blank.
  std::wstring text = Caption().empty() ? L" " : Caption();
  TRect r;
  // DT_CALCRECT asks for the text's extent in r instead of drawing it; with no word-break flag
  // set, long lines widen the label.
  c->TextRect(r, text, kTextFlags | DT_CALCRECT);
  SetBounds(Left(), Top(), r.right, r.bottom);
}

void TLabel::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  if (!FTransparent) {
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(Color());
    c->FillRect(r);
  }
  c->Brush()->SetStyle(bsClear);
  c->Font()->Assign(Font());
  // Must follow the Assign, which would otherwise put the control's own colour back over the grey.
  if (!Enabled()) c->Font()->SetColor(clSystemColor | COLOR_GRAYTEXT);
  c->TextRect(r, Caption(), kTextFlags);
}
