// The system's progress bar.
#pragma once
#include "Controls.h"

// Can be set up before its window exists, since the values are held here.
class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* AOwner);

  int Min() const { return FMin; }
  int Max() const { return FMax; }
  // The limit being set may push the other: with 0 .. 100, SetMin(120) gives 120 .. 120, but
  // SetMax(-5) gives 0 .. 0.
  void SetMin(int value) { SetRange(value, FMax); }
  void SetMax(int value) { SetRange(FMin, value); }
  void SetRange(int min, int max);
  // Kept inside Min .. Max.
  int Position() const { return FPosition; }
  void SetPosition(int value);
  int Step() const { return FStep; }
  void SetStep(int value) { FStep = value; }
  // Stops at the limits: from 95, a step of 10 ends at 100.
  void StepIt() { SetPosition(FPosition + FStep); }
  void StepBy(int delta) { SetPosition(FPosition + delta); }

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;

 private:
  int FMin = 0, FMax = 100, FPosition = 0, FStep = 10;
};
