/*
 * Implements a tree of UI controls on Win32, in which windowed controls own an HWND and windowless
 * ones are drawn and fed pointer input by their parent. A window message enters StaticWndProc,
 * which finds the object through a window property and hands it to WndProc; from there it goes to
 * painting, mouse or key dispatch, or on to DefaultHandler. Windows are created on demand, parent
 * before child, and each parent's FControls list sets both paint order and hit-test order.
 * Handlers may free the control that called them, so dispatch code takes a LifeToken first and
 * stops touching the object once it has expired.
 */
#include "Controls.h"

#include <windowsx.h>

#include <algorithm>

#include "UiInternal.h"
#include "win/UniqueHandle.h"

namespace {

const wchar_t kWindowClass[] = L"LumetraWindow";
// Window property that holds the TWinControl pointer of an HWND. StaticWndProc looks it up for
// each message, so a window without it gets only the system's default handling.
const wchar_t kControlProp[] = L"LumetraControl";

// Key messages do not carry the modifier state, so it is read from GetKeyState, whose result is
// negative while the key is down. Ctrl and Shift together give 4 | 1 = 5.
TShiftState KeyShift() {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

TShiftState MouseShift(WPARAM wp) {
  TShiftState s = 0;
  if (wp & MK_SHIFT) s |= ssShift;
  if (wp & MK_CONTROL) s |= ssCtrl;
  if (wp & MK_LBUTTON) s |= ssLeft;
  if (wp & MK_RBUTTON) s |= ssRight;
  if (wp & MK_MBUTTON) s |= ssMiddle;
  // The wParam of a mouse message has bits for Shift, Ctrl and the buttons but none for Alt, so
  // Alt is asked for separately.
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

}  // namespace

HCURSOR CursorHandle(TCursor cursor) {
  const wchar_t* id = IDC_ARROW;
  switch (cursor) {
    case crNone: return nullptr;
    case crCross: id = IDC_CROSS; break;
    case crIBeam: id = IDC_IBEAM; break;
    case crSizeNESW: id = IDC_SIZENESW; break;
    case crSizeNS: id = IDC_SIZENS; break;
    case crSizeNWSE: id = IDC_SIZENWSE; break;
    case crSizeWE: id = IDC_SIZEWE; break;
    case crHourGlass: id = IDC_WAIT; break;
    case crNo: id = IDC_NO; break;
    case crAppStart: id = IDC_APPSTARTING; break;
    case crHelp: id = IDC_HELP; break;
    case crHandPoint: id = IDC_HAND; break;
    case crSizeAll: id = IDC_SIZEALL; break;
    default: break;
  }
  // A null instance selects the shared system cursors, which the caller must not destroy.
  // crDefault and crArrow have no case of their own and come here with the arrow.
  return LoadCursorW(nullptr, id);
}

// ---- TControl ------------------------------------------------------------------------------
TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  FFont.OnChange = [this](TObject*) { FontChanged(); };
}

TControl::~TControl() {
  // Expires the life tokens first, so dispatch code further up the stack sees the control as gone.
  FLife.reset();
  // Virtual calls resolve to TControl by now, so RemoveControl treats even a windowed control as
  // windowless and invalidates the area it covered.
  if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  if (AParent == this) throw Exception(L"A control cannot be its own parent");
  // Must run while FParent still names the old parent, because RemoveControl invalidates the
  // vacated area through it. In the same way FParent is set before InsertControl, which
  // invalidates the area on the new parent.
  if (FParent) FParent->RemoveControl(this);
  FParent = AParent;
  if (FParent) {
    FParent->InsertControl(this);
    ParentFontChanged();
  }
  // The window follows the new parent. If both have handles it is moved over; if the new parent is
  // null or has no handle yet, the window is destroyed and made again on demand; if only the
  // parent has one, the window is created now.
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    if (w->HandleAllocated()) {
      if (FParent && FParent->HandleAllocated()) ::SetParent(w->FHandle, FParent->FHandle);
      else w->DestroyHandle();
    } else if (FParent && FParent->HandleAllocated()) {
      w->HandleNeeded();
    }
  }
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  bool resized = AWidth != FWidth || AHeight != FHeight;
  // Invalidated here with the old rectangle and again below with the new one, so the parent
  // repaints both the uncovered and the newly covered area.
  Invalidate();
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  Invalidate();
  if (resized) Resize();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  VisibleChanging();
  FVisible = value;
  if (FParent) FParent->InvalidateChild(BoundsRect());
  // A hidden control is forgotten as the one under the pointer, so SetMouseControl will not send
  // it a MouseLeave later.
  if (!value && FParent && FParent->FMouseControl == this) FParent->FMouseControl = nullptr;
}

void TControl::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  Invalidate();
}

void TControl::SetColor(TColor value) {
  if (value == FColor) return;
  FColor = value;
  Invalidate();
}

void TControl::SetParentFont(bool value) {
  FParentFont = value;
  if (value) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!FParentFont || !FParent) return;
  // While the flag is set, FontChanged takes the change as coming from the parent and leaves
  // FParentFont on. Without it, following the parent once would end the following.
  FSyncingFont = true;
  FFont.Assign(FParent->Font());
  FSyncingFont = false;
}

void TControl::FontChanged() {
  if (!FSyncingFont) FParentFont = false;
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    // Children that follow this font copy it, and their own FontChanged carries it further down. A
    // child with ParentFont off stops the spread in its branch.
    for (TControl* c : w->FControls) c->ParentFontChanged();
  }
  Invalidate();
}

void TControl::SetCaption(const std::wstring& value) {
  if (value == FCaption) return;
  FCaption = value;
  TextChanged();
}

void TControl::Invalidate() {
  if (FParent) FParent->InvalidateChild(BoundsRect());
}

void TControl::Repaint() {
  Invalidate();
  // UpdateWindow works on a window, so a windowless control updates its parent's window instead.
  // Only areas already invalidated are painted.
  TWinControl* w = IsWindowed() ? static_cast<TWinControl*>(this) : FParent;
  if (w && w->HandleAllocated()) UpdateWindow(w->Handle());
}

void TControl::BringToFront() {
  if (!FParent) return;
  auto& list = FParent->FControls;
  // The end of the list is painted last and hit-tested first, so it is the top. With [A, B, C],
  // bringing A to front gives [B, C, A]. A windowed control also moves in the system's own
  // z-order.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.push_back(this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated()) {
    SetWindowPos(w->FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  Invalidate();
}

void TControl::SendToBack() {
  if (!FParent) return;
  auto& list = FParent->FControls;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.insert(list.begin(), this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated()) {
    SetWindowPos(w->FHandle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  Invalidate();
}

TPoint TControl::ClientToScreen(const TPoint& p) const {
  if (IsWindowed()) {
    // The const is cast away because Handle may have to create the window first.
    auto* w = const_cast<TWinControl*>(static_cast<const TWinControl*>(this));
    POINT q = p;
    ::ClientToScreen(w->Handle(), &q);
    return TPoint(q.x, q.y);
  }
  if (!FParent) return p;
  // A windowless control has no origin known to the system, so the point is shifted into the
  // parent's coordinates. For a control at Left 10, Top 20, the point (3, 4) becomes (13, 24)
  // there.
  return FParent->ClientToScreen(TPoint(p.x + FLeft, p.y + FTop));
}

TPoint TControl::ScreenToClient(const TPoint& p) const {
  if (IsWindowed()) {
    auto* w = const_cast<TWinControl*>(static_cast<const TWinControl*>(this));
    POINT q = p;
    ::ScreenToClient(w->Handle(), &q);
    return TPoint(q.x, q.y);
  }
  if (!FParent) return p;
  TPoint q = FParent->ScreenToClient(p);
  return TPoint(q.x - FLeft, q.y - FTop);
}

TForm* TControl::ParentForm() const {
  for (const TControl* c = this; c; c = c->FParent) {
    if (TForm* f = c->AsForm()) return f;
  }
  return nullptr;
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}
void TControl::MouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}
void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}
void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}

// ---- TGraphicControl -----------------------------------------------------------------------
TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::PaintTo(HDC dc, int x, int y) {
  ui_internal::ControlPaintState state(dc, x, y, FWidth, FHeight);
  // The destructor unbinds the canvas even when Paint throws, so it never keeps a dc that is no
  // longer valid for it. Being declared after state, the binding is undone before state is.
  struct CanvasBinding {
    TCanvas& canvas;
    CanvasBinding(TCanvas& c, HDC dc) : canvas(c) { canvas.SetHandle(dc); }
    ~CanvasBinding() { canvas.SetHandle(nullptr); }
  } binding(FCanvas, dc);
  Paint();
}

// ---- TWinControl ---------------------------------------------------------------------------
TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Stays set for the rest of the destruction, so children leaving the list no longer invalidate
  // this window. Children are deleted here whatever their owner is.
  FDestroyingWindow = true;
  while (!FControls.empty()) delete FControls.back();  // each leaves the list itself
  DestroyHandle();
}

void TWinControl::InsertControl(TControl* c) {
  FControls.push_back(c);
  if (!c->IsWindowed()) c->Invalidate();
}

void TWinControl::RemoveControl(TControl* c) {
  if (!c->IsWindowed()) c->Invalidate();
  FControls.erase(std::remove(FControls.begin(), FControls.end(), c), FControls.end());
  // Drops the pointers that mouse dispatch keeps to the child, so no later message reaches a
  // control that was removed or freed.
  if (FMouseControl == c) FMouseControl = nullptr;
  if (FCaptureControl == c) FCaptureControl = nullptr;
  if (FClickControl == c) FClickControl = nullptr;
}

TControl* TWinControl::ControlAtPos(int x, int y, bool allowDisabled) const {
  // Runs from the last child to the first, the reverse of painting, so the topmost match wins.
  // Windowed children are skipped because the system sends them their own mouse messages; a
  // disabled child lets the point through to what lies below.
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    if (c->IsWindowed() || !c->Visible() || (!c->Enabled() && !allowDisabled)) continue;
    if (c->BoundsRect().Contains(x, y)) return c;
  }
  return nullptr;
}

HWND TWinControl::Handle() {
  if (!FHandle) {
    if (!IsTopLevel()) {
      if (!FParent) throw Exception(L"Control '" + Name() + L"' has no parent window");
      // Creating the parent also creates its child windows, so this one may exist afterwards.
      // Without the second check of FHandle a duplicate window would be made.
      FParent->HandleNeeded();
      if (FHandle) return FHandle;  // the parent created it with its children
    }
    CreateWnd();
  }
  return FHandle;
}

void TWinControl::CreateParams(TCreateParams& p) {
  p.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (Visible() ? WS_VISIBLE : 0);
  p.X = FLeft;
  p.Y = FTop;
  p.Width = FWidth;
  p.Height = FHeight;
  // Reads the parent's handle without creating it, so the parent's window has to exist first;
  // Handle sees to that.
  p.WndParent = FParent ? FParent->FHandle : nullptr;
}

void TWinControl::CreateWnd() {
  // The static initializer registers the class once, when the first window is created. CS_DBLCLKS
  // is needed for the double-click messages that MouseMessage handles.
  static ATOM atom = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &TWinControl::StaticWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  TCreateParams p;
  CreateParams(p);
  // An empty class name means our own class: this travels as the creation parameter and
  // StaticWndProc links it at WM_NCCREATE. A system class has its own procedure, so it is linked
  // after creation and then subclassed, with the original kept in FDefWndProc. Its creation
  // messages therefore do not reach WndProc.
  bool own = p.WinClassName.empty();
  HWND h = CreateWindowExW(p.ExStyle, own ? kWindowClass : p.WinClassName.c_str(),
                           Caption().c_str(), p.Style, p.X, p.Y, p.Width, p.Height,
                           p.WndParent, nullptr, GetModuleHandleW(nullptr), own ? this : nullptr);
  if (!h) RaiseLastOSError();
  if (!own) {
    FHandle = h;
    // Set before the procedure is swapped, so StaticWndProc finds the control from the first
    // message it gets.
    SetPropW(h, kControlProp, this);
    FDefWndProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWinControl::StaticWndProc)));
  }
  if (!Enabled()) EnableWindow(h, FALSE);
  // Comes last because the children's CreateParams use this window's handle as their parent.
  CreateChildHandles();
}

void TWinControl::CreateChildHandles() {
  // Walks a copy, since creating a window runs message handlers that may change FControls.
  for (TControl* c : std::vector<TControl*>(FControls)) {
    if (auto* w = dynamic_cast<TWinControl*>(c); w && !w->FHandle) w->CreateWnd();
  }
}

void TWinControl::DestroyHandle() {
  if (!FHandle) return;
  bool was = FDestroyingWindow;
  FDestroyingWindow = true;
  // Detach first: the window's last messages go to the system's handling, not to an object
  // that is being taken apart.
  RemovePropW(FHandle, kControlProp);
  if (FDefWndProc) {
    SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FDefWndProc));
    FDefWndProc = nullptr;
  } else {
    SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
  }
  // The system destroys the child windows along with this one. They are still linked to their
  // controls, so StaticWndProc clears their FHandle at WM_NCDESTROY and they can be created again
  // later.
  DestroyWindow(FHandle);
  FHandle = nullptr;
  // Restoring the old value lets a control that only lost its window be used again, while one
  // being destructed keeps the flag set.
  FDestroyingWindow = was;
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  bool resized = AWidth != FWidth || AHeight != FHeight;
  // The fields are updated before SetWindowPos, because the WM_WINDOWPOSCHANGED it sends compares
  // against them. Going from width 100 to 150, the message finds 150 already stored and does not
  // call Resize, leaving the one call at the end of this method.
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  if (FHandle) {
    SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (resized) Resize();
}

void TWinControl::SetVisible(bool value) {
  if (value == Visible()) return;
  FVisible = value;
  // A control first shown after its parent's window exists gets its own window here. FVisible is
  // already set, so CreateParams includes WS_VISIBLE.
  if (!FHandle && value && FParent && FParent->HandleAllocated()) HandleNeeded();
  if (FHandle) ShowWindow(FHandle, value ? SW_SHOWNA : SW_HIDE);
}

void TWinControl::SetEnabled(bool value) {
  if (value == Enabled()) return;
  TControl::SetEnabled(value);
  if (FHandle) EnableWindow(FHandle, value);
}

void TWinControl::Invalidate() {
  // No background erase is requested, as PaintWindow fills the background itself.
  if (FHandle && !FDestroyingWindow) InvalidateRect(FHandle, nullptr, FALSE);
}

void TWinControl::InvalidateChild(const TRect& rect) {
  if (FHandle && !FDestroyingWindow) InvalidateRect(FHandle, &rect, FALSE);
}

void TWinControl::SetFocus() { ::SetFocus(Handle()); }

void TWinControl::PaintControls(HDC dc) {
  RECT clip;
  // Children wholly outside the clip are skipped to save work. If the clip box cannot be read, all
  // visible windowless children are painted.
  bool haveClip = GetClipBox(dc, &clip) != ERROR;
  for (TControl* c : std::vector<TControl*>(FControls)) {
    if (c->IsWindowed() || !c->Visible()) continue;
    RECT r = c->BoundsRect(), both;
    if (haveClip && !IntersectRect(&both, &r, &clip)) continue;
    c->PaintTo(dc, c->Left(), c->Top());
  }
}

void TWinControl::PaintWindow(HDC dc) {
  // The order layers the window: background, own content, then windowless children on top. With
  // clNone the background is left as it was.
  if (Color() != clNone) {
    win::UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(Color())));
    RECT r = ClientRect();
    ::FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
  }
  PaintOwn(dc);
  PaintControls(dc);
}

void TWinControl::PaintTo(HDC dc, int x, int y) {
  ui_internal::ControlPaintState state(dc, x, y, FWidth, FHeight);
  PaintWindow(dc);
  // PaintControls leaves out windowed children, since on screen they paint themselves. For
  // painting onto another surface they are added here, above the windowless ones.
  for (TControl* c : std::vector<TControl*>(FControls)) {
    if (c->IsWindowed() && c->Visible()) c->PaintTo(dc, c->Left(), c->Top());
  }
}

LRESULT TWinControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  // Calls WndProc directly rather than through StaticWndProc, so an exception from a handler
  // reaches the caller of Perform.
  WndProc(m);
  return m.Result;
}

void TWinControl::DefaultHandler(TMessage& m) {
  m.Result = FDefWndProc ? CallWindowProcW(FDefWndProc, FHandle, m.Msg, m.WParam, m.LParam)
                         : DefWindowProcW(FHandle, m.Msg, m.WParam, m.LParam);
}

LRESULT CALLBACK TWinControl::StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<TWinControl*>(GetPropW(hwnd, kControlProp));
  // Links the object before CreateWindowExW returns, so handlers run during creation already have
  // a valid FHandle. Messages that arrive before WM_NCCREATE go to DefWindowProcW.
  if (!self && msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    self = static_cast<TWinControl*>(cs->lpCreateParams);
    if (self) {
      SetPropW(hwnd, kControlProp, self);
      self->FHandle = hwnd;
    }
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  TMessage m{msg, wp, lp, 0};
  // Taken before dispatch, because a handler may delete the control. After WndProc, self is used
  // only if this token is still alive.
  std::weak_ptr<int> life = self->LifeToken();
  try {
    self->WndProc(m);
  } catch (...) {
    // No exception may cross the window procedure.
    ui_internal::ReportException(std::current_exception());
  }
  // The last message a window receives. The object is unlinked from it here, which also covers
  // windows destroyed by the system or along with their parent.
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, kControlProp);
    if (!life.expired()) {
      if (self->FDefWndProc) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->FDefWndProc));
        self->FDefWndProc = nullptr;
      }
      self->FHandle = nullptr;
    }
  }
  return m.Result;
}

void TWinControl::SetMouseControl(TControl* c) {
  if (c == FMouseControl) return;
  TControl* old = FMouseControl;
  // Stored before any handler runs, so a nested call sees the new state. If the MouseLeave handler
  // removes c, RemoveControl clears the field and the test below skips MouseEnter.
  FMouseControl = c;
  if (old) old->MouseLeave();
  if (c && FMouseControl == c) c->MouseEnter();
}

void TWinControl::MouseMessage(TMessage& m) {
  // The macros keep the sign, which matters while the mouse is captured: a pointer 5 pixels left
  // of the window gives x = -5.
  int x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
  TShiftState shift = MouseShift(m.WParam);
  std::weak_ptr<int> selfLife = LifeToken();
  // A TME_LEAVE request is used up by one WM_MOUSELEAVE, which clears the flag so that the next
  // mouse message asks again.
  if (!FTrackingLeave) {
    TRACKMOUSEEVENT t = {sizeof t, TME_LEAVE, FHandle, 0};
    FTrackingLeave = TrackMouseEvent(&t) != FALSE;
  }
  if (!FMouseInside) {
    FMouseInside = true;
    MouseEnter();
    if (selfLife.expired()) return;
  }
  TControl* hit = ControlAtPos(x, y);
  // Turns window coordinates into those of the target: with x = 55 and a child at Left 40, lx is
  // 15. The window itself takes them unchanged.
  auto local = [&](TControl* c, int& lx, int& ly) {
    lx = c == this ? x : x - c->Left();
    ly = c == this ? y : y - c->Top();
  };
  int lx, ly;
  switch (m.Msg) {
    case WM_MOUSEMOVE: {
      SetMouseControl(hit);
      if (selfLife.expired()) return;
      // Hover follows the pointer even during a press, but the move itself goes to the control
      // holding the capture, so a drag continues outside its rectangle.
      TControl* target = FCaptureControl ? FCaptureControl : hit ? hit : this;
      local(target, lx, ly);
      target->MouseMove(shift, lx, ly);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
      TMouseButton button = (m.Msg == WM_LBUTTONDOWN || m.Msg == WM_LBUTTONDBLCLK) ? mbLeft
                            : (m.Msg == WM_RBUTTONDOWN || m.Msg == WM_RBUTTONDBLCLK) ? mbRight
                                                                                      : mbMiddle;
      bool dbl = m.Msg == WM_LBUTTONDBLCLK || m.Msg == WM_RBUTTONDBLCLK ||
                 m.Msg == WM_MBUTTONDBLCLK;
      SetMouseControl(hit);
      if (selfLife.expired()) return;
      TControl* target = hit ? hit : this;
      // From here the pressed control gets the moves and releases, and SetCapture keeps them
      // coming when the pointer leaves the window.
      FCaptureControl = target;
      SetCapture(FHandle);
      // The second press of a double click gives DblClick; its release is no Click.
      if (button == mbLeft) FClickControl = dbl ? nullptr : target;
      local(target, lx, ly);
      std::weak_ptr<int> life = target->LifeToken();
      if (dbl) {
        shift |= ssDouble;
        if (button == mbLeft) {
          target->DblClick();
          if (life.expired()) return;
        }
      }
      target->MouseDown(button, shift, lx, ly);
      return;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      TMouseButton button = m.Msg == WM_LBUTTONUP ? mbLeft
                            : m.Msg == WM_RBUTTONUP ? mbRight : mbMiddle;
      TControl* target = FCaptureControl ? FCaptureControl : hit ? hit : this;
      // Decided before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED,
      // which clears FClickControl and FCaptureControl. The target is kept in a local for the same
      // reason.
      bool clicked = button == mbLeft && FClickControl == target;
      if (button == mbLeft) FClickControl = nullptr;
      // In a release message wParam names the buttons still held. If left is released while right
      // is down, MK_RBUTTON is set and the capture stays until right goes up too.
      if ((m.WParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) {
        FCaptureControl = nullptr;
        if (GetCapture() == FHandle) ReleaseCapture();
        if (selfLife.expired()) return;
      }
      local(target, lx, ly);
      std::weak_ptr<int> life = target->LifeToken();
      // A press that is dragged off the control and released outside gives only MouseUp.
      if (clicked && target->ClientRect().Contains(lx, ly)) {
        target->Click();
        if (life.expired()) return;
      }
      target->MouseUp(button, shift, lx, ly);
      return;
    }
  }
}

bool TWinControl::HandleKey(TMessage& m) {
  // The form around this control, as the windowed control it is.
  TWinControl* form = this;
  while (form && !form->AsForm()) form = form->FParent;
  // The form previews only keys meant for a control on it; when it has the focus itself, it would
  // otherwise get each key twice.
  bool preview = form && form != this && form->PreviewsKeys();
  std::weak_ptr<int> life = LifeToken();
  switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      bool down = m.Msg == WM_KEYDOWN || m.Msg == WM_SYSKEYDOWN;
      WORD key = static_cast<WORD>(m.WParam);
      TShiftState shift = KeyShift();
      if (preview) {
        if (down) form->KeyDown(key, shift);
        else form->KeyUp(key, shift);
        // A handler swallows a key by setting it to 0. True tells WndProc to skip the default
        // handling, and it is also returned when this control was freed, so that WndProc does not
        // touch it again.
        if (key == 0 || life.expired()) return true;
      }
      if (down) KeyDown(key, shift);
      else KeyUp(key, shift);
      return key == 0 || life.expired();
    }
    case WM_CHAR: {
      wchar_t ch = static_cast<wchar_t>(m.WParam);
      if (preview) {
        form->KeyPress(ch);
        if (ch == 0 || life.expired()) return true;
      }
      KeyPress(ch);
      if (ch == 0 || life.expired()) return true;
      // Hands a replaced character on to the default handling: if a handler turns 'a' into 'A',
      // the system control receives 'A'. Key-down and key-up codes are not written back.
      m.WParam = ch;
      return false;
    }
  }
  return false;
}

void TWinControl::KeyDown(WORD& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}
void TWinControl::KeyUp(WORD& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}
void TWinControl::KeyPress(wchar_t& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}

// A case that returns has dealt with the message completely; one that breaks also passes it to
// DefaultHandler at the end.
void TWinControl::WndProc(TMessage& m) {
  // A system control (a progress bar, say) paints itself and takes its own pointer input.
  if (FDefWndProc && ((m.Msg >= WM_MOUSEFIRST && m.Msg <= WM_MOUSELAST) ||
                      m.Msg == WM_PAINT || m.Msg == WM_ERASEBKGND || m.Msg == WM_MOUSELEAVE ||
                      m.Msg == WM_PRINTCLIENT)) {
    DefaultHandler(m);
    return;
  }
  switch (m.Msg) {
    case WM_PAINT: {
      if (m.WParam) {  // asked to paint onto a given surface
        PaintWindow(reinterpret_cast<HDC>(m.WParam));
        return;
      }
      win::PaintScope paint(FHandle);  // ended also when the painting raises
      HDC dc = paint.dc();
      if (FDoubleBuffered) {
        RECT cr;
        GetClientRect(FHandle, &cr);
        std::unique_ptr<ui_internal::Surface32> buffer;
        try {
          // An empty client area still gets a surface of at least 1 by 1. If the buffer cannot be
          // had for lack of resources, painting goes straight to the window.
          buffer = std::make_unique<ui_internal::Surface32>(std::max<LONG>(cr.right, 1),
                                                            std::max<LONG>(cr.bottom, 1));
        } catch (const EOutOfResources&) {
        }
        if (buffer) {
          // The error is reported here so that whatever was drawn before it is still copied to the
          // window.
          try {
            PaintWindow(buffer->dc());
          } catch (...) {
            ui_internal::ReportException(std::current_exception());
          }
          const RECT& r = paint.dirty();
          BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, buffer->dc(), r.left,
                 r.top, SRCCOPY);
        } else {
          PaintWindow(dc);
        }
      } else {
        PaintWindow(dc);
      }
      return;
    }
    case WM_ERASEBKGND:
      // A double-buffered window leaves the background to PaintWindow, which fills it in the
      // buffer and so avoids flicker. The result 1 reports the erasing as done in either case.
      if (!FDoubleBuffered && m.WParam && Color() != clNone) {
        win::UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(Color())));
        RECT r;
        GetClientRect(FHandle, &r);
        ::FillRect(reinterpret_cast<HDC>(m.WParam), &r, static_cast<HBRUSH>(brush.get()));
      }
      m.Result = 1;
      return;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      MouseMessage(m);
      return;
    case WM_MOUSELEAVE: {
      FTrackingLeave = false;
      std::weak_ptr<int> life = LifeToken();
      // The child under the pointer gets its leave before the window does, mirroring the order of
      // the enters.
      SetMouseControl(nullptr);
      if (life.expired()) return;
      if (FMouseInside) {
        FMouseInside = false;
        MouseLeave();
      }
      return;
    }
    case WM_CAPTURECHANGED:
      // Once another window takes the capture, or nobody has it, the press is over and can no
      // longer become a Click. A change that names this same window keeps it.
      if (reinterpret_cast<HWND>(m.LParam) != FHandle) {
        FCaptureControl = nullptr;
        FClickControl = nullptr;
      }
      break;
    case WM_SETCURSOR:
      // Outside the client area the message falls through to the default handling, which picks the
      // sizing cursors on borders.
      if (reinterpret_cast<HWND>(m.WParam) == FHandle && LOWORD(m.LParam) == HTCLIENT) {
        POINT p;
        GetCursorPos(&p);
        ::ScreenToClient(FHandle, &p);
        TControl* c = FCaptureControl ? FCaptureControl : ControlAtPos(p.x, p.y);
        TCursor cur = c ? c->Cursor() : crDefault;
        // A child with crDefault takes this window's cursor; if that is crDefault as well, the
        // system's handling chooses. crNone is passed on as a null cursor, which hides the
        // pointer.
        if (cur == crDefault) cur = Cursor();
        if (cur != crDefault) {
          ::SetCursor(CursorHandle(cur));
          m.Result = TRUE;
          return;
        }
      }
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
      if (HandleKey(m)) return;
      break;
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(m.LParam);
      if (!(wp->flags & SWP_NOMOVE)) {
        FLeft = wp->x;
        FTop = wp->y;
      }
      bool resized = false;
      // Catches sizes set by the user or the system. Comparing with the stored size avoids a
      // second Resize for one that SetBounds has already announced.
      if (!(wp->flags & SWP_NOSIZE) && (wp->cx != FWidth || wp->cy != FHeight)) {
        FWidth = wp->cx;
        FHeight = wp->cy;
        resized = true;
      }
      std::weak_ptr<int> life = LifeToken();
      if (resized) Resize();
      if (life.expired()) return;
      break;
    }
  }
  DefaultHandler(m);
}

// ---- TCustomControl ------------------------------------------------------------------------
void TCustomControl::PaintOwn(HDC dc) {
  // The canvas holds the dc only while Paint runs and is unbound on both ways out. An exception is
  // rethrown, so the caller that started the painting can report it.
  FCanvas.SetHandle(dc);
  try {
    Paint();
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    throw;
  }
  FCanvas.SetHandle(nullptr);
}
