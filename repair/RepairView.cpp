/*
 * Shows a frameless progress window and keeps its bar up to date. Create makes the window and
 * calls InitRepairView, which loads the pictures and derives the layout from their sizes; only
 * then can Show size, place and shape the window. From there WM_PAINT redraws the whole content,
 * while SetRepairProgress draws just the bar, both from the stored percentage. The window's user
 * data points to the view and window_ points back; WM_DESTROY clears window_ and posts the quit
 * message.
 */
#include "RepairView.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cwchar>
#include <iterator>

#include "win/ScopedGdi.h"
#include "win/UniqueHandle.h"

namespace repair {

namespace {

// Stand-in colours for a picture that cannot be decoded, so the window still reads.
constexpr Gdiplus::ARGB kPanelFallback = 0xFF1E6FC0;
constexpr Gdiplus::ARGB kTrackFallback = 0xFF0B3A70;
constexpr Gdiplus::ARGB kBarFallback = 0xFF5CD2FF;
constexpr UINT_PTR kDragCommand = SC_MOVE | HTCAPTION;  // 0xF012: a drag by the caption

}  // namespace

// No stream is kept behind the bitmap: it stays valid on its own for the program's life.
std::unique_ptr<Gdiplus::Bitmap> LoadPngResource(HMODULE module, const wchar_t* name) {
  HRSRC info = ::FindResourceW(module, name, L"PNG");
  if (!info) return nullptr;
  HGLOBAL loaded = ::LoadResource(module, info);
  DWORD size = ::SizeofResource(module, info);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return nullptr;

  // The stream needs a movable global block, which resource memory is not, so the bytes are copied
  // into one first.
  win::UniqueGlobalMemory copy(::GlobalAlloc(GMEM_MOVEABLE, size));
  if (!copy) return nullptr;
  if (void* target = ::GlobalLock(copy.get())) {
    memcpy(target, bytes, size);
    ::GlobalUnlock(copy.get());
  }
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(copy.get(), TRUE, &stream))) return nullptr;
  copy.release();  // the stream frees the block when it is released
  // GDI+ may go on reading from the stream for as long as this bitmap lives. That is why the
  // pixels are drawn into a second bitmap that has no stream behind it.
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream));
  std::unique_ptr<Gdiplus::Bitmap> owned;
  if (decoded && decoded->GetLastStatus() == Gdiplus::Ok && decoded->GetWidth() > 0 &&
      decoded->GetHeight() > 0) {
    int w = static_cast<int>(decoded->GetWidth());
    int h = static_cast<int>(decoded->GetHeight());
    owned = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
    Gdiplus::Graphics g(owned.get());
    // Source copy takes over the pixels with their alpha instead of blending them with the new
    // bitmap's content.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    // The explicit w and h keep the copy at one pixel per pixel; without them GDI+ would scale by
    // the resolution stored in the image. A failure here gives the caller null, as a missing
    // resource does.
    if (owned->GetLastStatus() != Gdiplus::Ok ||
        g.DrawImage(decoded.get(), 0, 0, w, h) != Gdiplus::Ok) {
      owned.reset();
    }
  }
  // The decoded bitmap has to go before the stream it reads from.
  decoded.reset();
  stream->Release();
  return owned;
}

// A picture with its natural size, which serves both the layout and the source rectangle when
// drawing. Without a bitmap it takes the expected size, so the layout stays the same and a plain
// rectangle is drawn in its place.
struct RepairView::Picture {
  std::unique_ptr<Gdiplus::Bitmap> bitmap;  // null: not decodable, drawn as `fallback`
  int width = 0;
  int height = 0;
  Gdiplus::ARGB fallback = 0;

  static std::unique_ptr<Picture> Load(HMODULE module, const wchar_t* name, SIZE expected,
                                       Gdiplus::ARGB fallback) {
    auto picture = std::make_unique<Picture>();
    picture->bitmap = LoadPngResource(module, name);
    picture->fallback = fallback;
    if (picture->bitmap) {
      picture->width = static_cast<int>(picture->bitmap->GetWidth());
      picture->height = static_cast<int>(picture->bitmap->GetHeight());
    } else {
      picture->width = expected.cx;
      picture->height = expected.cy;
    }
    return picture;
  }
};

// Defined here rather than in the header because the unique_ptr members need the complete Picture
// type to delete it.
RepairView::RepairView() = default;

// Acts only if the window still exists. The user data is cleared first, so that WindowProc no
// longer finds this view while the window is being destroyed.
RepairView::~RepairView() {
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

bool RepairView::Create(HINSTANCE instance, HMODULE resources) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  // A class that is already registered is reused, since registering the same name a second time
  // would fail.
  if (!::GetClassInfoExW(instance, kWindowClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A window class names a system colour as its brush by the colour's index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_HIGHLIGHTTEXT + 1));
    wc.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&wc)) return false;
  }
  // The size given here is provisional; Show sets the real one. Passing `this` hands the view to
  // WindowProc through WM_NCCREATE.
  HWND window = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kWindowClass, kWindowTitle,
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                  nullptr, nullptr, instance, this);
  if (!window) return false;
  InitRepairView(window, resources);
  return true;
}

void RepairView::InitRepairView(HWND window, HMODULE resources) {
  window_ = window;
  panel_ = Picture::Load(resources, kPanelPicture, kPanelSize, kPanelFallback);
  track_ = Picture::Load(resources, kTrackPicture, kBarSize, kTrackFallback);
  bar_ = Picture::Load(resources, kBarPicture, kBarSize, kBarFallback);
  width_ = panel_->width;
  height_ = panel_->height;
  // With the expected sizes the bar starts at x = (331 - 303) / 2 = 14 and y = 63 / 2 + 4 = 35,
  // and the text at (14, 12).
  barOrigin_ = {(width_ - track_->width) / 2, height_ / 2 + 4};
  textOrigin_ = {barOrigin_.x, 12};
  // At most 39 characters are copied, so the last element of the zero-initialised array stays the
  // terminator.
  wcsncpy(text_, kStatusText, std::size(text_) - 1);
  percent_ = 0;
}

void RepairView::Show(int showMode) {
  int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
  int screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
  ::SetWindowPos(window_, HWND_TOPMOST, (screenWidth - width_) / 2, (screenHeight - height_) / 2,
                 width_, height_, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  LONG style = ::GetWindowLongW(window_, GWL_STYLE);
  ::SetWindowLongW(window_, GWL_STYLE, style & ~(WS_CAPTION | WS_THICKFRAME));
  // The frame is gone: let the client area cover the whole window again.
  ::SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // The region leaves out its right and bottom edges, hence the extra pixel in both directions.
  win::UniqueRegion shape(
      ::CreateRoundRectRgn(0, 0, width_ + 1, height_ + 1, kCornerEllipse, kCornerEllipse));
  // A region the window took is the window's to free.
  if (shape && ::SetWindowRgn(window_, shape.get(), TRUE)) shape.release();
  ::ShowWindow(window_, showMode);
  ::UpdateWindow(window_);
}

// Stretches the whole picture into the given rectangle, which is how DrawFill gets a narrower bar.
void RepairView::DrawPicture(Gdiplus::Graphics& graphics, const Picture& picture, float x,
                             float y, float width, float height) {
  if (picture.bitmap) {
    graphics.DrawImage(picture.bitmap.get(), Gdiplus::RectF(x, y, width, height), 0.0f, 0.0f,
                       static_cast<float>(picture.width), static_cast<float>(picture.height),
                       Gdiplus::UnitPixel);
  } else {
    Gdiplus::SolidBrush brush{Gdiplus::Color(picture.fallback)};
    graphics.FillRectangle(&brush, Gdiplus::RectF(x, y, width, height));
  }
}

void RepairView::DrawFill(Gdiplus::Graphics& graphics) {
  // The whole picture squeezed to a fractional width: 50 % of 303 is 151.5 pixels.
  float width = static_cast<float>(bar_->width) * static_cast<float>(percent_) / 100.0f;
  DrawPicture(graphics, *bar_, static_cast<float>(barOrigin_.x),
              static_cast<float>(barOrigin_.y), width, static_cast<float>(bar_->height));
}

// Paints from back to front: panel, track, fill, text. DrawFill uses the same origin as the track,
// so the fill lies exactly on it.
void RepairView::PaintRepairView(HDC dc) {
  Gdiplus::Graphics graphics(dc);
  DrawPicture(graphics, *panel_, 0, 0, static_cast<float>(panel_->width),
              static_cast<float>(panel_->height));
  DrawPicture(graphics, *track_, static_cast<float>(barOrigin_.x),
              static_cast<float>(barOrigin_.y), static_cast<float>(track_->width),
              static_cast<float>(track_->height));
  if (percent_ > 0) DrawFill(graphics);

  Gdiplus::FontFamily named(L"宋体");
  std::unique_ptr<Gdiplus::FontFamily> fallback;
  const Gdiplus::FontFamily* family = &named;
  if (named.GetLastStatus() != Gdiplus::Ok) {
    // GenericSansSerif returns an object that GDI+ owns; the clone is ours to delete.
    fallback.reset(Gdiplus::FontFamily::GenericSansSerif()->Clone());
    family = fallback.get();
  }
  Gdiplus::Font font(family, 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
  Gdiplus::SolidBrush brush(Gdiplus::Color(255, 224, 245, 255));
  Gdiplus::StringFormat format;
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  graphics.DrawString(text_, static_cast<INT>(wcslen(text_)), &font,
                      Gdiplus::PointF(static_cast<float>(textOrigin_.x),
                                      static_cast<float>(textOrigin_.y)),
                      &format, &brush);
}

void RepairView::SetRepairProgress(int percent) {
  // The timer passes the same value on many ticks, and those cost no drawing.
  if (percent == percent_) return;
  // Stored before any drawing, so the next WM_PAINT shows the right fill even if no device context
  // can be had now.
  percent_ = percent;
  if (!window_) return;
  // The percentage only grows: the longer fill covers the shorter one.
  win::WindowDC dc(window_);
  if (!dc) return;
  Gdiplus::Graphics graphics(dc.get());
  DrawFill(graphics);
}

LRESULT CALLBACK RepairView::WindowProc(HWND window, UINT message, WPARAM wParam,
                                        LPARAM lParam) {
  // Messages that arrive before this one find a null view. The message then goes on to
  // DefWindowProcW, whose result lets the creation continue.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<RepairView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      win::PaintScope paint(window);
      // During CreateWindowExW the user data is already set but window_ is not, so the comparison
      // keeps an uninitialised view, with null pictures, from being painted.
      if (view && view->window_ == window) view->PaintRepairView(paint.dc());
      return 0;
    }
    // Without a caption the window can be moved only by its client area. Releasing the mouse
    // capture and sending the move command makes Windows treat the press as a caption drag.
    case WM_LBUTTONDOWN:
      ::ReleaseCapture();
      ::SendMessageW(window, WM_SYSCOMMAND, kDragCommand, 0);
      return 0;
    case WM_MOUSEMOVE:
      return 0;
    case WM_DESTROY:
      // Clearing window_ keeps the destructor from destroying the window again and stops later
      // drawing.
      if (view && view->window_ == window) view->window_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace repair
