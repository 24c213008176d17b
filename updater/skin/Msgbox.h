// Msgbox: Velqor's skinned message box. A borderless window cut to its background picture,
// with a white title, an icon, the text and one or two picture buttons; it answers with
// the system message box's numbers (1 OK, 2 Cancel, 6 Yes, 7 No, 0 closed otherwise).
// MsgBoxEx, the five flag values and the MsgBoxForm instance are exported by Velqor.exe by
// these names.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ImgBtn.h"
#include "VelqorApi.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/PngImage.h"
#include "ui/StdCtrls.h"

class TMsgBoxForm : public TForm {
 public:
  explicit TMsgBoxForm(TComponent* AOwner);
  ~TMsgBoxForm() override;

  // The controls, bottom to top.
  TImage* ImgBK;
  TLabel* LMsg;
  TImage* ImgIcon;
  TLabel* LTitle;
  TImageButton* btnClose;
  TImageButton* myBtn2;
  TImageButton* myBtn1;

  // Sizes the box to text, sets the caption, icon and buttons by flags, and cuts the
  // window to the stretched background.
  void InitMsgBox(const std::wstring& text, const std::wstring& caption, int32_t flags);
  // The answer: 0 until a button, a key or the close button set it.
  int32_t Result() const { return FResult; }

  void FormCreate(TObject* Sender);
  void ImgBtnOKClick(TObject* Sender);
  void ImgBtnCancelClick(TObject* Sender);
  void ImgBtnYesClick(TObject* Sender);
  void ImgBtnNoClick(TObject* Sender);
  void myBtn1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void myBtn2MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void ImgBKMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void FormKeyPress(TObject* Sender, wchar_t& Key);

 private:
  void Answer(int32_t result);

  std::unique_ptr<TPngImage> FBackPng;
  int32_t FResult = 0;
};

extern "C" {
// Shows a box for text and caption and waits for the answer. flags: one of MB_ID1..MB_ID5;
// any other value shows the designed "btn1" button, which answers nothing (Esc and the
// close button still answer 2).
VELQOR_API int32_t __stdcall MsgBoxEx(const wchar_t* text, const wchar_t* caption,
                                      int32_t flags);

VELQOR_API extern const int32_t MB_ID1;  // 0x40 information icon, OK
VELQOR_API extern const int32_t MB_ID2;  // 0x30 warning icon, OK
VELQOR_API extern const int32_t MB_ID3;  // 0x41 information icon, OK and Cancel
VELQOR_API extern const int32_t MB_ID4;  // 0x31 warning icon, OK and Cancel
VELQOR_API extern const int32_t MB_ID5;  // 0x24 question icon, Yes and No

// Made by the program at start-up; nothing in Velqor shows it.
VELQOR_API extern TMsgBoxForm* MsgBoxForm;
}
