// TImageButton: the windowless picture push button of every skinned window. One picture
// per state (normal, hot, down, gray) and an optional centred caption. A focused button
// keeps its down picture; buttons sharing a non-zero GroupIndex form one radio group across
// the whole program (GroupList).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VelqorApi.h"
#include "ui/ExtCtrls.h"

enum IMGBTNSTATUS : int32_t {
  IMGBTN_NORMAL = 0,
  IMGBTN_HOT = 1,
  IMGBTN_DOWN = 2,
  IMGBTN_GRAY = 3,
};

class VELQOR_API TImageButton : public TPaintBox {
 public:
  explicit TImageButton(TComponent* AOwner);
  ~TImageButton() override;

  // The buttons of the program in the order they became focused.
  static std::vector<TImageButton*> GroupList;

  bool Focused() const { return FFocused; }
  uint16_t GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(uint16_t value) { FGroupIndex = value; }
  TPicture* NormalPicture() const { return FNormalPicture.get(); }
  TPicture* HotPicture() const { return FHotPicture.get(); }
  TPicture* DownPicture() const { return FDownPicture.get(); }
  TPicture* GrayPicture() const { return FGrayPicture.get(); }
  int32_t LeftSpace() const { return FLeftSpace; }
  IMGBTNSTATUS Status() const { return FStatus; }
  void SetStatus(IMGBTNSTATUS value);

  virtual void SetCaption(const std::wstring& value) override;
  virtual void SetBtnFocus(bool value);
  // Copy the content of the given picture; the caller keeps its own.
  virtual void SetNormalPicture(const TPicture* value);
  virtual void SetHotPicture(const TPicture* value);
  virtual void SetDownPicture(const TPicture* value);
  virtual void SetGrayPicture(const TPicture* value);
  virtual void SetLeftSpace(int32_t value);
  // Pointer handlers: nothing while disabled; otherwise the state first, then the event.
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  virtual void MouseMove(TShiftState Shift, int X, int Y) override;
  virtual void MouseEnter() override;
  virtual void MouseLeave() override;
  // While the normal picture holds an image the button keeps that image's size.
  virtual void SetWidth(int value) override;
  virtual void SetHeight(int value) override;
  virtual void Resize() override;
  void SetEnabled(bool value) override;

  // Unfocuses and unlists the first listed button of this button's group.
  void UnfocusGroup();
  // Unlists the first entry of this button.
  void RemoveFromGroup();

 protected:
  void Paint() override;

 private:
  void OnPictureChange(TObject* Sender);
  bool NormalHasImage() const;

  bool FFocused = false;
  uint16_t FGroupIndex = 0;
  int32_t FLeftSpace = 0;
  IMGBTNSTATUS FStatus = IMGBTN_NORMAL;
  std::unique_ptr<TPicture> FNormalPicture, FHotPicture, FDownPicture, FGrayPicture;
};
