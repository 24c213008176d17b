// Paint boxes, images and timers.
#pragma once
#include <memory>

#include "Controls.h"
#include "Picture.h"

// A windowless control that paints through OnPaint on its canvas.
class TPaintBox : public TGraphicControl {
 public:
  explicit TPaintBox(TComponent* AOwner);
  TNotifyEvent OnPaint;

 protected:
  void Paint() override;
};

// Shows its picture unscaled from the top-left corner (a PNG with alpha blended onto what
// lies beneath). With AutoSize it takes the size of its picture whenever the picture holds
// an image.
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;

  TPicture* Picture() { return FPicture.get(); }
  void SetPicture(const TPicture* value) { FPicture->Assign(value); }
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);

 protected:
  void Paint() override;

 private:
  void PictureChanged();
  std::unique_ptr<TPicture> FPicture;
  bool FAutoSize = false;
};

// Fires OnTimer every Interval milliseconds while Enabled, on the thread's message loop.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  unsigned Interval() const { return FInterval; }
  // 0 stops the timer (it stays Enabled).
  void SetInterval(unsigned value);

  TNotifyEvent OnTimer;

 private:
  static void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD);
  void UpdateTimer();
  bool FEnabled = true;
  unsigned FInterval = 1000;
  UINT_PTR FId = 0;
};
