#include "Msgbox.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "Gipl.h"
#include "Resloader.h"
#include "win/UniqueHandle.h"

extern "C" {
const int32_t MB_ID1 = 0x40;
const int32_t MB_ID2 = 0x30;
const int32_t MB_ID3 = 0x41;
const int32_t MB_ID4 = 0x31;
const int32_t MB_ID5 = 0x24;
TMsgBoxForm* MsgBoxForm = nullptr;
}

namespace {

constexpr uint16_t kAnswerGroup = 34463;
constexpr int kDesignedWidth = 328;   // the background's width, the narrowest box
constexpr int kDesignedHeight = 156;  // the background's height, a box of one text line
constexpr int kLineHeight = 14;       // LMsg's designed height: one line of text
constexpr int kDragBand = 30;
// Bands of the background that keep their size when it is stretched.
constexpr int kTopBand = 32, kBottomBand = 24, kLeftBand = 24, kRightBand = 24;

// Pictures of the resource package.
constexpr int32_t kBackId = 1;
constexpr int32_t kAnswerIds[3] = {2, 3, 4};
constexpr int32_t kInfoIconId = 14, kWarningIconId = 15, kQuestionIconId = 16;
constexpr int32_t kCloseIds[3] = {17, 18, 19};

void PutPixel(TPngImage* png, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  uint8_t* c = png->Scanline(y) + 3 * x;
  c[0] = b;
  c[1] = g;
  c[2] = r;
  png->AlphaScanline(y)[x] = a;
}

// The icon the box shows when the package has none for its flags: a slate disc with a
// white "i", drawn with 4 x 4 samples a pixel for soft edges.
std::unique_ptr<TPngImage> BuiltInIcon() {
  auto png = std::make_unique<TPngImage>();
  png->CreateBlank(COLOR_RGBALPHA, 8, 40, 40);
  auto disc = [](double x, double y) { return std::hypot(x - 20.0, y - 20.0) <= 18.0; };
  auto glyph = [](double x, double y) {
    bool dot = std::hypot(x - 20.0, y - 11.5) <= 2.7;
    bool bar = std::fabs(x - 20.0) <= 2.3 && y >= 16.0 && y <= 30.0;
    return dot || bar;
  };
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      int inDisc = 0, inGlyph = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
          if (disc(px, py)) {
            ++inDisc;
            if (glyph(px, py)) ++inGlyph;
          }
        }
      }
      if (!inDisc) continue;
      // Within the disc the glyph's white covers the slate by its share of samples.
      auto mix = [&](int slate) { return uint8_t((slate * (inDisc - inGlyph) + 255 * inGlyph) / inDisc); };
      PutPixel(png.get(), x, y, mix(0x4A), mix(0x6A), mix(0x8C), uint8_t(inDisc * 255 / 16));
    }
  }
  return png;
}

// The background when the package cannot supply a usable one: an opaque, square-cornered
// frame of the designed size (a white body, a slate title band, a one-pixel outline), so
// that the box keeps its designed size, stays readable and is not cut away.
std::unique_ptr<TPngImage> PlainBackground() {
  auto png = std::make_unique<TPngImage>();
  png->CreateBlank(COLOR_RGBALPHA, 8, kDesignedWidth, kDesignedHeight);
  for (int y = 0; y < kDesignedHeight; ++y) {
    for (int x = 0; x < kDesignedWidth; ++x) {
      bool edge = x == 0 || y == 0 || x == kDesignedWidth - 1 || y == kDesignedHeight - 1;
      if (edge) PutPixel(png.get(), x, y, 0x2E, 0x3B, 0x4A, 255);
      else if (y < kDragBand) PutPixel(png.get(), x, y, 0x4A, 0x6A, 0x8C, 255);
      else PutPixel(png.get(), x, y, 0xFF, 0xFF, 0xFF, 255);
    }
  }
  return png;
}

// The background as a PNG with an alpha plane; null when the picture holds nothing the
// frame builder can stretch (it needs room for its bands).
std::unique_ptr<TPngImage> BackgroundPng(const TPicture* picture) {
  const TGraphic* graphic = picture->Graphic();
  if (!graphic || graphic->Width() < kLeftBand + kRightBand ||
      graphic->Height() < kTopBand + kBottomBand) {
    return nullptr;
  }
  auto copy = std::make_unique<TPngImage>();
  copy->Assign(graphic);
  if (copy->HasAlphaPlane()) return copy;
  // A picture without alpha (a JPEG, a bitmap, an RGB PNG) is opaque everywhere.
  auto opaque = std::make_unique<TPngImage>();
  opaque->CreateBlank(COLOR_RGBALPHA, 8, copy->Width(), copy->Height());
  for (int y = 0; y < copy->Height(); ++y) {
    memcpy(opaque->Scanline(y), copy->Scanline(y), size_t(copy->Width()) * 3);
    memset(opaque->AlphaScanline(y), 255, size_t(copy->Width()));
  }
  return opaque;
}

// A picture the package holds but cannot decode counts as one it cannot supply.
bool LoadImageQuietly(int32_t id, TImage* image) {
  try {
    return Resloader && Resloader->LoadImagePicture(id, image);
  } catch (const std::exception&) {
    return false;
  }
}

bool LoadButtonQuietly(const int32_t (&ids)[3], TImageButton* button) {
  try {
    return Resloader && Resloader->LoadButtonPictures(ids[0], ids[1], ids[2], button);
  } catch (const std::exception&) {
    return false;
  }
}

// A label that sizes itself to its text, in a 12-pixel GB2312 font of its own.
TLabel* NewLabel(TMsgBoxForm* form, const TRect& bounds, const wchar_t* fontName, TColor color,
                 TFontStyles style, const wchar_t* caption) {
  auto* label = new TLabel(form);
  label->SetParent(form);
  label->SetBounds(bounds.left, bounds.top, bounds.Width(), bounds.Height());
  label->Font()->SetCharset(GB2312_CHARSET);
  label->Font()->SetColor(color);
  label->Font()->SetHeight(-12);
  label->Font()->SetStyle(style);
  label->Font()->SetName(fontName);
  label->SetCaption(caption);
  return label;
}

TImageButton* NewAnswerButton(TMsgBoxForm* form, int left, const wchar_t* caption) {
  auto* b = new TImageButton(form);
  b->SetParent(form);
  b->SetBounds(left, 106, 88, 24);
  b->SetCursor(crHandPoint);
  b->SetCaption(caption);
  b->SetGroupIndex(kAnswerGroup);
  return b;
}

}  // namespace

TMsgBoxForm::TMsgBoxForm(TComponent* AOwner) : TForm(AOwner) {
  SetBorderStyle(bsNone);
  SetDoubleBuffered(true);
  SetKeyPreview(true);
  SetPosition(poScreenCenter);
  SetColor(clBtnFace);
  Font()->SetCharset(GB2312_CHARSET);
  Font()->SetHeight(-12);
  Font()->SetName(L"微软雅黑");
  SetClientWidth(397);
  SetClientHeight(201);

  ImgBK = new TImage(this);
  ImgBK->SetParent(this);
  ImgBK->SetBounds(0, 0, kDesignedWidth, kDesignedHeight);
  ImgBK->SetAutoSize(true);
  ImgBK->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    ImgBKMouseDown(s, b, sh, x, y);
  };

  LMsg = NewLabel(this, Bounds(72, 58, 27, 14), L"Tahoma", clWindowText, 0, L"LMsg");

  ImgIcon = new TImage(this);
  ImgIcon->SetParent(this);
  ImgIcon->SetBounds(23, 47, 40, 40);
  ImgIcon->SetAutoSize(true);
  ImgIcon->Picture()->Assign(BuiltInIcon().get());

  LTitle = NewLabel(this, Bounds(9, 6, 35, 17), L"微软雅黑", clWhite, fsBold, L"LTitle");
  LTitle->OnMouseDown = ImgBK->OnMouseDown;

  btnClose = new TImageButton(this);
  btnClose->SetParent(this);
  btnClose->SetBounds(295, 0, 29, 20);
  btnClose->SetCursor(crHandPoint);
  btnClose->OnClick = [this](TObject* s) { ImgBtnCancelClick(s); };

  myBtn2 = NewAnswerButton(this, 182, L"btn2");
  myBtn2->SetVisible(false);
  myBtn2->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    myBtn2MouseDown(s, b, sh, x, y);
  };
  myBtn1 = NewAnswerButton(this, 75, L"btn1");
  myBtn1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    myBtn1MouseDown(s, b, sh, x, y);
  };

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnKeyPress = [this](TObject* s, wchar_t& key) { FormKeyPress(s, key); };
}

TMsgBoxForm::~TMsgBoxForm() = default;

void TMsgBoxForm::FormCreate(TObject*) {
  LoadButtonQuietly(kCloseIds, btnClose);  // its click answers Cancel from construction on
  LoadButtonQuietly(kAnswerIds, myBtn1);
  LoadButtonQuietly(kAnswerIds, myBtn2);
  LoadImageQuietly(kBackId, ImgBK);
  FBackPng = BackgroundPng(ImgBK->Picture());
  if (!FBackPng) FBackPng = PlainBackground();
  ImgBK->SetBounds(0, 0, ImgBK->Width(), ImgBK->Height());
  ImgBK->SetAutoSize(true);
}

void TMsgBoxForm::InitMsgBox(const std::wstring& text, const std::wstring& caption,
                             int32_t flags) {
  LTitle->SetCaption(caption);
  LMsg->SetCaption(text);

  const int W = std::max(LMsg->Left() + LMsg->Width() + 24, kDesignedWidth);
  SetWidth(W);
  btnClose->SetBounds(W - btnClose->Width() - 2, 0, btnClose->Width(), btnClose->Height());

  const int d = LMsg->Height() - kLineHeight;
  myBtn1->SetTop(myBtn1->Top() + d);
  myBtn2->SetTop(myBtn1->Top());
  const int H = kDesignedHeight + d;
  SetHeight(H);

  using Handler = void (TMsgBoxForm::*)(TObject*);
  static const struct {
    int32_t flags, icon;
    const wchar_t* first;
    Handler firstClick;
    const wchar_t* second;  // null: myBtn2 stays hidden and myBtn1 is centred
    Handler secondClick;
  } kLayouts[] = {
      {0x40, kInfoIconId, L"确 定", &TMsgBoxForm::ImgBtnOKClick, nullptr, nullptr},
      {0x30, kWarningIconId, L"确 定", &TMsgBoxForm::ImgBtnOKClick, nullptr, nullptr},
      {0x41, kInfoIconId, L"确 定", &TMsgBoxForm::ImgBtnOKClick, L"取 消",
       &TMsgBoxForm::ImgBtnCancelClick},
      {0x31, kWarningIconId, L"确 定", &TMsgBoxForm::ImgBtnOKClick, L"取 消",
       &TMsgBoxForm::ImgBtnCancelClick},
      {0x24, kQuestionIconId, L"是[Y]", &TMsgBoxForm::ImgBtnYesClick, L"否[N]",
       &TMsgBoxForm::ImgBtnNoClick},
  };
  // Other flags keep the designed captions, the built-in icon and no answer on myBtn1.
  for (const auto& layout : kLayouts) {
    if (layout.flags != flags) continue;
    LoadImageQuietly(layout.icon, ImgIcon);
    const Handler first = layout.firstClick, second = layout.secondClick;
    myBtn1->SetCaption(layout.first);
    myBtn1->OnClick = [this, first](TObject* s) { (this->*first)(s); };
    // Divisions truncate toward zero, as C++ divides.
    if (!layout.second) {
      myBtn1->SetLeft((W - myBtn1->Width()) / 2);
      break;
    }
    myBtn1->SetLeft((W - 2 * myBtn1->Width() - 20) / 2);
    myBtn2->SetLeft(myBtn1->Left() + myBtn1->Width() + 20);
    myBtn2->SetVisible(true);
    myBtn2->SetCaption(layout.second);
    myBtn2->OnClick = [this, second](TObject* s) { (this->*second)(s); };
    break;
  }

  std::unique_ptr<TPngImage> frame;
  try {
    frame.reset(
        GetWndFrameFromPng(FBackPng.get(), W, H, kTopBand, kBottomBand, kLeftBand, kRightBand));
  } catch (const std::exception&) {
    return;  // no memory for the frame: the box stays rectangular on its unstretched picture
  }
  if (!frame) return;
  HRGN made = nullptr;
  CreatePngRgn(frame.get(), &made);
  win::UniqueRegion region(made);
  // A window that takes the region owns it from then on.
  if (region && SetWindowRgn(Handle(), region.get(), TRUE)) region.release();
  ImgBK->Picture()->Assign(frame.get());
}

void TMsgBoxForm::Answer(int32_t result) {
  FResult = result;
  Close();
}

void TMsgBoxForm::ImgBtnOKClick(TObject*) { Answer(IDOK); }
void TMsgBoxForm::ImgBtnCancelClick(TObject*) { Answer(IDCANCEL); }
void TMsgBoxForm::ImgBtnYesClick(TObject*) { Answer(IDYES); }
void TMsgBoxForm::ImgBtnNoClick(TObject*) { Answer(IDNO); }

void TMsgBoxForm::myBtn1MouseDown(TObject*, TMouseButton, TShiftState, int, int) {
  myBtn1->SetBtnFocus(true);
}

void TMsgBoxForm::myBtn2MouseDown(TObject*, TMouseButton, TShiftState, int, int) {
  myBtn2->SetBtnFocus(true);
}

void TMsgBoxForm::ImgBKMouseDown(TObject*, TMouseButton, TShiftState, int, int Y) {
  if (Y >= kDragBand) return;
  // The window follows the pointer as if dragged by a caption, until the release.
  ReleaseCapture();
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

void TMsgBoxForm::FormKeyPress(TObject*, wchar_t& Key) {
  switch (Key) {
    case 13:
    case 32:
      if (myBtn1->OnClick) myBtn1->OnClick(myBtn1);
      break;
    case 27:
      ImgBtnCancelClick(this);
      break;
    case L'N':
    case L'n':
      if (myBtn2->Caption().find(L"否") != std::wstring::npos) ImgBtnNoClick(this);
      break;
    case L'Y':
    case L'y':
      if (myBtn1->Caption().find(L"是") != std::wstring::npos) ImgBtnYesClick(this);
      break;
    default:
      break;
  }
  myBtn1->SetBtnFocus(true);
}

extern "C" int32_t __stdcall MsgBoxEx(const wchar_t* text, const wchar_t* caption,
                                      int32_t flags) {
  // No exception may leave the export: a box that fails to show answers 0.
  TMsgBoxForm* form = nullptr;
  int32_t result = 0;
  try {
    form = NewForm<TMsgBoxForm>(Application);
    form->InitMsgBox(text ? text : L"", caption ? caption : L"", flags);
    form->ShowModal();
    result = form->Result();
  } catch (...) {
    result = 0;
  }
  delete form;
  return result;
}
