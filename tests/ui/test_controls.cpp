// Components, labels, images, the progress bar, timers and INI files.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "TestSupport.h"
#include "UiTestPictures.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "runtime/IniFiles.h"
#include "ui/PngImage.h"
#include "ui/StdCtrls.h"

namespace {

using uitest::SolidPng;
using uitest::Surface;

TEST(Components, OwnersFreeWhatTheyOwnAndParentsTheirChildren) {
  auto* owner = new TComponent(nullptr);
  auto* form = new TForm(owner);
  auto* label = new TLabel(form);
  label->SetParent(form);
  auto* stray = new TLabel(owner);  // owned by one, placed on another
  stray->SetParent(form);
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(form->ControlCount(), 2);
  delete label;  // leaves its owner and its parent
  EXPECT_EQ(form->ComponentCount(), 0);
  EXPECT_EQ(form->ControlCount(), 1);
  owner->SetDesigning(true);
  auto* late = new TLabel(form);
  EXPECT_TRUE(late->Designing());  // born into a designing owner
  EXPECT_TRUE(form->Designing());
  delete owner;  // frees the form, which frees its child `stray`, and `late`
}

TEST(Label, SizesToItsTextAndFollowsItsParentsFont) {
  TForm* form = NewForm<TForm>(nullptr);
  form->Font()->SetName(L"Tahoma");
  form->Font()->SetHeight(-12);
  auto* l = new TLabel(form);
  l->SetParent(form);
  l->SetBounds(72, 58, 27, 14);
  EXPECT_EQ(l->Font()->Height(), -12);  // taken from the form
  TCanvas measure;
  measure.Font()->Assign(l->Font());
  int line = measure.TextHeight(L"Wg");

  l->SetCaption(L"LMsg");
  EXPECT_EQ(l->Left(), 72);
  EXPECT_EQ(l->Width(), measure.TextWidth(L"LMsg"));
  EXPECT_EQ(l->Height(), line);
  l->SetCaption(L"一个较长的提示文字 with Latin");
  EXPECT_EQ(l->Width(), measure.TextWidth(L"一个较长的提示文字 with Latin"));
  EXPECT_EQ(l->Left(), 72);  // grows to the right
  l->SetCaption(L"two\nlines");
  EXPECT_EQ(l->Height(), 2 * line);
  EXPECT_EQ(l->Width(), measure.TextWidth(L"lines"));
  l->SetCaption(L"three\r\nlines\r\nhere");
  EXPECT_EQ(l->Height(), 3 * line);

  // A font of its own stops following the form, and resizes the label.
  l->SetCaption(L"LMsg");
  l->Font()->SetHeight(-24);
  EXPECT_FALSE(l->ParentFont());
  EXPECT_GT(l->Height(), line);
  form->Font()->SetHeight(-9);
  EXPECT_EQ(l->Font()->Height(), -24);
  delete form;
}

TEST(Label, DrawsNoBackgroundOfItsOwn) {
  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(0, 0, 120, 40);
  form->SetColor(clRed);
  auto* l = new TLabel(form);
  l->SetParent(form);
  l->Font()->SetColor(clWhite);
  l->Font()->SetHeight(-16);
  l->SetBounds(4, 4, 10, 10);
  l->SetCaption(L"Lumetra更新");
  Surface s(120, 40);
  form->PaintTo(s.bmp.Canvas()->Handle(), 0, 0);
  int red = 0, light = 0;
  for (int y = l->Top(); y < l->Top() + l->Height(); ++y) {
    for (int x = l->Left(); x < l->Left() + l->Width(); ++x) {
      COLORREF c = s.At(x, y);
      red += c == RGB(255, 0, 0);
      light += GetGValue(c) > 200;
    }
  }
  EXPECT_GT(red, l->Width() * l->Height() / 3);  // the form shows between the glyphs
  EXPECT_GT(light, 10);                           // and the text is there
  delete form;
}

TEST(Painting, ARaisingPaintLeavesTheSurfaceAsItWasAndTheWindowPaintsAfter) {
  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(1180, 940, 60, 40);  // a corner of the screen no other test uses
  form->SetColor(clRed);
  auto* box = new TPaintBox(form);
  box->SetParent(form);
  box->SetBounds(10, 10, 20, 20);
  int raises = 1;
  box->OnPaint = [&](TObject*) {
    if (raises > 0) {
      --raises;
      throw EInvalidGraphic(L"paint failed");
    }
    box->Canvas()->Brush()->SetColor(clBlue);
    box->Canvas()->FillRect(TRect(0, 0, 20, 20));
  };

  // Onto a given surface: the error comes out, the surface's origin and clip do not change.
  Surface s(60, 40);
  HDC dc = s.bmp.Canvas()->Handle();
  EXPECT_THROW(form->PaintTo(dc, 5, 7), EInvalidGraphic);
  POINT origin = {-1, -1};
  GetViewportOrgEx(dc, &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  RECT clip = {};
  GetClipBox(dc, &clip);
  EXPECT_EQ(clip.right - clip.left, 60);
  EXPECT_EQ(clip.bottom - clip.top, 40);

  // On screen: the error is reported, and the next paint shows the box.
  raises = 1;
  int reported = 0;
  Application->OnException = [&](TObject*, std::exception_ptr) { ++reported; };
  form->Show();
  testsupport::PumpMessages(100);
  EXPECT_EQ(reported, 1);
  SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  InvalidateRect(form->Handle(), nullptr, TRUE);
  UpdateWindow(form->Handle());
  testsupport::Capture shown;
  auto painted = [&] {
    testsupport::PumpMessages(20);
    return testsupport::CaptureWindow(form->Handle(), &shown) &&
           (shown.At(20, 20) & 0xFFFFFF) == 0x0000FF && (shown.At(2, 2) & 0xFFFFFF) == 0xFF0000;
  };
  EXPECT_TRUE(testsupport::WaitUntil(painted, 3000)) << "the box is painted blue after the error";
  Application->OnException = nullptr;
  delete form;
}

TEST(Image, SizesToItsPictureAndBlendsOntoItsParent) {
  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(0, 0, 100, 60);
  form->SetColor(clBlue);
  auto* back = new TImage(form);
  back->SetParent(form);
  back->SetAutoSize(true);
  back->SetBounds(0, 0, 505, 325);
  back->Picture()->Assign(SolidPng(40, 30, RGB(255, 0, 0), 255).get());
  EXPECT_EQ(back->Width(), 40);
  EXPECT_EQ(back->Height(), 30);
  auto* top = new TImage(form);
  top->SetParent(form);
  top->SetAutoSize(true);
  top->SetBounds(20, 10, 80, 80);
  top->Picture()->Assign(SolidPng(30, 20, RGB(0, 255, 0), 128).get());
  EXPECT_EQ(top->Width(), 30);

  // Without AutoSize, and for an empty picture, the size stays.
  auto* fixed = new TImage(form);
  fixed->SetBounds(0, 0, 80, 80);
  fixed->Picture()->Assign(SolidPng(10, 10, 0, 255).get());
  EXPECT_EQ(fixed->Width(), 80);
  back->Picture()->Assign(static_cast<TGraphic*>(nullptr));
  EXPECT_EQ(back->Width(), 40);
  back->Picture()->Assign(SolidPng(40, 30, RGB(255, 0, 0), 255).get());

  Surface s(100, 60);
  form->PaintTo(s.bmp.Canvas()->Handle(), 0, 0);
  EXPECT_EQ(s.At(5, 5), RGB(255, 0, 0));                     // back only
  EXPECT_EQ(s.At(25, 15), RGB(127, 128, 0));                 // half green over red
  EXPECT_EQ(s.At(45, 15), RGB(0, 128, 255 - 128));           // half green over blue
  EXPECT_EQ(s.At(60, 45), RGB(0, 0, 255));                   // the form
  top->SendToBack();
  form->PaintTo(s.bmp.Canvas()->Handle(), 0, 0);
  EXPECT_EQ(s.At(25, 15), RGB(255, 0, 0));  // now beneath the red picture

  // Asked to paint onto a given surface (what a snapshot of the parent does), with the
  // surface's origin moved, the form paints its background and children there.
  Surface snap(30, 20, clBlack);
  HDC dc = snap.bmp.Canvas()->Handle();
  int saved = SaveDC(dc);
  SetViewportOrgEx(dc, -30, -5, nullptr);
  form->Perform(WM_ERASEBKGND, WPARAM(dc), 0);
  form->Perform(WM_PAINT, WPARAM(dc), 0);
  RestoreDC(dc, saved);
  EXPECT_EQ(snap.At(5, 5), RGB(255, 0, 0));   // (35, 10): the red picture
  EXPECT_EQ(snap.At(15, 5), RGB(0, 128, 127));  // (45, 10): half green over the form
  EXPECT_EQ(snap.At(25, 5), RGB(0, 0, 255));    // (55, 10): the form
  delete form;
}

TEST(ProgressBar, IsTheSystemsControlAndKeepsItsPositionInRange) {
  TForm* form = NewForm<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  auto* bar = new TProgressBar(form);
  bar->SetParent(form);
  bar->SetBounds(140, 122, 221, 17);
  bar->SetRange(0, 50);
  bar->SetPosition(70);
  EXPECT_EQ(bar->Position(), 50);
  HWND h = bar->Handle();
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  EXPECT_STREQ(cls, PROGRESS_CLASSW);
  EXPECT_EQ(GetParent(h), form->Handle());
  EXPECT_EQ(SendMessageW(h, PBM_GETPOS, 0, 0), 50);
  EXPECT_EQ(SendMessageW(h, PBM_GETRANGE, FALSE, 0), 50);
  bar->SetPosition(-3);
  EXPECT_EQ(SendMessageW(h, PBM_GETPOS, 0, 0), 0);
  bar->StepIt();
  EXPECT_EQ(SendMessageW(h, PBM_GETPOS, 0, 0), 10);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.right - r.left, 221);
  delete form;
}

TEST(Timer, FiresWhileEnabledOnTheMessageLoop) {
  TTimer t(nullptr);
  int ticks = 0;
  t.OnTimer = [&](TObject* s) {
    EXPECT_EQ(s, &t);
    ++ticks;
  };
  t.SetInterval(20);
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    Application->ProcessMessages();
    return ticks >= 3;
  }, 3000));
  t.SetEnabled(false);
  Application->ProcessMessages();
  int stopped = ticks;
  testsupport::PumpMessages(120);
  EXPECT_EQ(ticks, stopped);
  t.SetEnabled(true);
  t.SetInterval(0);  // no interval, no ticks
  testsupport::PumpMessages(120);
  EXPECT_EQ(ticks, stopped);
}

TEST(IniFile, ReadsAndWritesThroughTheProfileFunctions) {
  testsupport::TempDir dir;
  TIniFile ini(dir / L"UpdateConfig.ini");
  EXPECT_EQ(ini.ReadString(L"UpdateConfig", L"Version", L""), L"");  // no file yet
  EXPECT_EQ(ini.ReadString(L"FilesVersion", L"Value1", L"0.0"), L"0.0");
  ini.WriteString(L"UpdateConfig", L"Version", L"2.15");
  ini.WriteString(L"800-13", L"Ver", L"2.15 final");
  EXPECT_EQ(ini.ReadString(L"updateconfig", L"VERSION", L""), L"2.15");  // case-blind
  EXPECT_EQ(ini.ReadString(L"800-13", L"Ver", L""), L"2.15 final");
  std::wstring longValue(5000, L'x');
  ini.WriteString(L"S", L"Long", longValue);
  EXPECT_EQ(ini.ReadString(L"S", L"Long", L""), longValue);  // not cut to a buffer

  ini.WriteInteger(L"VelqorNum", L"Num", 12);
  ini.WriteString(L"VelqorNum", L"Bad", L"12a");
  EXPECT_EQ(ini.ReadInteger(L"VelqorNum", L"Num", 0), 12);
  EXPECT_EQ(ini.ReadInteger(L"VelqorNum", L"Bad", -1), -1);
  EXPECT_TRUE(ini.SectionExists(L"velqornum"));
  EXPECT_TRUE(ini.ValueExists(L"VelqorNum", L"num"));
  ini.DeleteKey(L"VelqorNum", L"Num");
  EXPECT_FALSE(ini.ValueExists(L"VelqorNum", L"Num"));
  ini.EraseSection(L"VelqorNum");
  EXPECT_FALSE(ini.SectionExists(L"VelqorNum"));

  std::string text;
  ASSERT_TRUE(testsupport::ReadFileBytes(dir / L"UpdateConfig.ini", &text));
  EXPECT_NE(text.find("Version=2.15"), std::string::npos);  // written at once

  // A write the system refuses raises.
  TIniFile nowhere(dir / L"missing\\folder\\x.ini");
  EXPECT_THROW(nowhere.WriteString(L"UpdateConfig", L"Version", L"3"), EIniFileException);
}

}  // namespace
