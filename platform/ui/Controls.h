// Controls: the control base, windowless graphic controls painted on their parent's
// surface, and windowed controls that host them.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Classes.h"
#include "Graphics.h"

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : unsigned {
  ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64,
};
using TShiftState = unsigned;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                       int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, wchar_t& Key)>;

using TCursor = int;
constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
                  crSizeNESW = -6, crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9,
                  crHourGlass = -11, crNo = -18, crAppStart = -19, crHelp = -20,
                  crHandPoint = -21, crSizeAll = -22;
// The system cursor of a TCursor value (null for crNone, the arrow for unknown values).
HCURSOR CursorHandle(TCursor cursor);

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

class TWinControl;
class TForm;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* AParent);

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
  void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
  virtual void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
  virtual void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
  // Moves and sizes the control; Resize follows every change of size.
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  virtual TRect ClientRect() const { return TRect(0, 0, FWidth, FHeight); }
  int ClientWidth() const { return ClientRect().Width(); }
  int ClientHeight() const { return ClientRect().Height(); }

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool value);
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor value) { FCursor = value; }
  TColor Color() const { return FColor; }
  virtual void SetColor(TColor value);
  // The control's font; it follows the parent's font while ParentFont is true (the default),
  // and changing it switches ParentFont off.
  TFont* Font() { return &FFont; }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value);
  const std::wstring& Caption() const { return FCaption; }
  virtual void SetCaption(const std::wstring& value);
  const std::wstring& Hint() const { return FHint; }
  void SetHint(const std::wstring& value) { FHint = value; }

  // Repaint requests: Invalidate marks the control for the next paint, Repaint paints now.
  virtual void Invalidate();
  void Repaint();
  void Refresh() { Repaint(); }
  void BringToFront();
  void SendToBack();
  TPoint ClientToScreen(const TPoint& p) const;
  TPoint ScreenToClient(const TPoint& p) const;
  // The form the control is placed on (null when none).
  TForm* ParentForm() const;
  // This control as a form, when it is one: forms are made above this unit.
  virtual TForm* AsForm() const { return nullptr; }
  // Paints the control onto dc with its top-left corner at (x, y).
  virtual void PaintTo(HDC dc, int x, int y) = 0;

  // Pointer input, delivered by the parent window. The defaults fire the events.
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void MouseEnter();
  virtual void MouseLeave();
  virtual void Click();
  virtual void DblClick();
  // After every change of size.
  virtual void Resize();

  TNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave, OnResize;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  // Goes out of date when the control is freed; dispatch code checks it after calling
  // handlers that may free the control.
  std::weak_ptr<int> LifeToken() const { return FLife; }

 protected:
  virtual void FontChanged();
  virtual void TextChanged() { Invalidate(); }
  virtual void VisibleChanging() {}
  virtual bool IsWindowed() const { return false; }
  void ParentFontChanged();

  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TWinControl* FParent = nullptr;
  bool FVisible = true;

 private:
  friend class TWinControl;
  bool FEnabled = true;
  TCursor FCursor = crDefault;
  TColor FColor = clBtnFace;
  TFont FFont;
  bool FParentFont = true;
  bool FSyncingFont = false;
  std::wstring FCaption;
  std::wstring FHint;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};

// A control without a window: painted on its parent's surface, receiving the pointer input
// of its rectangle from the parent.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}
  ~TGraphicControl() override;
  // The canvas Paint draws on; outside painting it measures on a memory context.
  TCanvas* Canvas() { return &FCanvas; }
  void PaintTo(HDC dc, int x, int y) override;

 protected:
  friend class TWinControl;
  virtual void Paint() {}

 private:
  TCanvas FCanvas;
};

struct TCreateParams {
  std::wstring WinClassName;  // empty: the layer's own class
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
};

// A control with a window of its own that hosts child controls. Windowless children are
// painted by it in their order (the last on top) and get their pointer input from it (only
// while visible and enabled); it tracks which of them the pointer is over and sends them
// enter and leave, holds the mouse for the child that got a press until its release, and
// gives a child Click for a left press and release over it (before its MouseUp; the second
// press of a double click gives DblClick and no Click).
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  HWND Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }
  void HandleNeeded() { Handle(); }
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const { return FControls.at(static_cast<size_t>(index)); }
  // The topmost visible child control at a client point; disabled ones only when asked.
  TControl* ControlAtPos(int x, int y, bool allowDisabled = false) const;

  bool DoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool value) { FDoubleBuffered = value; }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void SetVisible(bool value) override;
  void SetEnabled(bool value) override;
  void Invalidate() override;
  void PaintTo(HDC dc, int x, int y) override;
  // Paints background, own content and windowless children onto dc (client coordinates).
  void PaintWindow(HDC dc);
  void SetFocus();

  // Message dispatch of the window: override to handle messages of your own and pass the
  // rest on to the base.
  virtual void WndProc(TMessage& Message);
  // The window's default handling (the system's).
  void DefaultHandler(TMessage& Message);
  LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);

  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;
  // A form with key preview sees key input of its children first.
  virtual bool PreviewsKeys() const { return false; }

 protected:
  friend class TControl;
  virtual void CreateParams(TCreateParams& Params);
  virtual void CreateWnd();
  void DestroyHandle();
  // Paints the window's own content after the background (before the children).
  virtual void PaintOwn(HDC dc) {}
  virtual void KeyDown(WORD& Key, TShiftState Shift);
  virtual void KeyUp(WORD& Key, TShiftState Shift);
  virtual void KeyPress(wchar_t& Key);
  bool IsWindowed() const override { return true; }
  // Windowed positions of top-level windows are screen positions.
  virtual bool IsTopLevel() const { return false; }
  void InvalidateChild(const TRect& rect);

 private:
  static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  void MouseMessage(TMessage& m);
  void SetMouseControl(TControl* c);
  void PaintControls(HDC dc);
  void CreateChildHandles();
  bool HandleKey(TMessage& m);

  HWND FHandle = nullptr;
  WNDPROC FDefWndProc = nullptr;
  std::vector<TControl*> FControls;
  bool FDoubleBuffered = false;
  bool FTrackingLeave = false;
  TControl* FMouseControl = nullptr;    // windowless child under the pointer
  TControl* FCaptureControl = nullptr;  // control that got the press (maybe this)
  TControl* FClickControl = nullptr;    // control that got the left press
  bool FMouseInside = false;
  bool FDestroyingWindow = false;
};

// A windowed control that paints itself on a canvas.
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}
  TCanvas* Canvas() { return &FCanvas; }

 protected:
  virtual void Paint() {}
  void PaintOwn(HDC dc) override;

 private:
  TCanvas FCanvas;
};
