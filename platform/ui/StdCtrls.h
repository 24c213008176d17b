// Labels.
#pragma once
#include "Controls.h"

// A one-line-per-line text in the control's font. With AutoSize (the default) it takes the
// size of its text, growing in height for every line break; it draws no background of its
// own unless Transparent is switched off. Text is drawn as given ('&' is not special).
class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* AOwner);

  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);

 protected:
  void Paint() override;
  void TextChanged() override;
  void FontChanged() override;
  void AdjustBounds();

 private:
  bool FAutoSize = true;
  bool FTransparent = true;
};
