// TActiveImage: a windowed control that plays a horizontal frame strip (all frames side by
// side in one picture, each FPicWidth / FrameCount wide). A timer steps the shown frame
// through IndexFrom .. IndexTo in a loop; TransParent puts a snapshot of the parent behind
// the strip. Pointer input over the strip reaches the control's events with the control as
// sender.
#pragma once
#include <cstdint>
#include <memory>

#include "VelqorApi.h"
#include "ui/Controls.h"
#include "ui/ExtCtrls.h"

class VELQOR_API TActiveImage : public TWinControl {
 public:
  explicit TActiveImage(TComponent* AOwner);
  ~TActiveImage() override;
  TActiveImage(const TActiveImage&) = delete;
  TActiveImage& operator=(const TActiveImage&) = delete;

  // Published properties, in their order.
  TPicture* Picture() const { return FPicture.get(); }
  int32_t FrameCount() const { return FFrameCount; }
  int32_t IndexFrom() const { return FIndexFrom; }
  int32_t IndexTo() const { return FIndexTo; }
  int32_t FrameIndex() const { return FFrameIndex; }
  int32_t Interval() const { return FInterval; }
  bool Active() const { return FActive; }
  bool TransParent() const { return FTransParent; }

  // The operations this class adds, in their slot order (a binary interface: keep it).
  virtual void SetActive(bool value);
  virtual void SetFrameIdx(int32_t value);
  virtual void SetInterval(int32_t value);
  virtual void SetIndexFrom(int32_t value);
  virtual void SetIndexTo(int32_t value);
  virtual void SetFrameCount(int32_t value);
  // Copies the content of the given picture; the caller keeps its own.
  virtual void SetPicture(const TPicture* value);
  // Handlers of the strip image's pointer events: fire the control's events with the
  // control as sender and the arguments as received.
  virtual void MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  virtual void MouseEnter(TObject* Sender);
  virtual void MouseLeave(TObject* Sender);
  virtual void Click(TObject* Sender);
  virtual void SetTransParent(bool value);

  void SetEnabled(bool value) override;
  // With a strip loaded the control stays one frame wide and as high as the strip; a
  // width of 0 keeps the current width.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  // The base's own pointer handlers stay reachable beside the ones above.
  using TWinControl::Click;
  using TWinControl::MouseDown;
  using TWinControl::MouseMove;
  using TWinControl::MouseUp;
  // The strip image covers the control and reports entering and leaving; the window's own
  // enter and leave would report them a second time.
  void MouseEnter() override {}
  void MouseLeave() override {}

  bool PictureIsEmpty(const TPicture* picture) const;
  void GetPictureSize(const TPicture* picture, int32_t& width, int32_t& height) const;
  void ResetSize();
  void OnPictureChange(TObject* Sender);
  // One frame step; the timer calls it at every tick.
  void OnTimer(TObject* Sender);

 private:
  void SnapshotByPainting();
  void SnapshotFromScreen();

  TImage* FImage = nullptr;      // the strip, in front; its left edge selects the frame
  TImage* FBackImage = nullptr;  // the snapshot, behind the strip
  TTimer* FTimer = nullptr;
  std::unique_ptr<TPicture> FPicture;
  TBitmap* FBackBitmap = nullptr;  // belongs to FBackImage's picture
  int32_t FPicWidth = 0;
  int32_t FPicHeight = 0;
  int32_t FFrameWidth = 0;
  int32_t FFrameCount = 0;
  int32_t FIndexFrom = 0;
  int32_t FIndexTo = 0;
  int32_t FFrameIndex = 0;
  int32_t FInterval = 1000;
  bool FActive = false;
  bool FTransParent = false;
};
