// Mendral's progress window: a blue rounded panel with a fixed text and a bar that fills
// as the repair advances, drawn with GDI+ from three PNG resources of the executable.
#pragma once
#include <windows.h>

#include <memory>

namespace Gdiplus {
class Bitmap;
class Graphics;
}  // namespace Gdiplus

namespace repair {

inline constexpr wchar_t kWindowClass[] = L"TClassSvcMgr";
inline constexpr wchar_t kWindowTitle[] = L"Mendral";
inline constexpr wchar_t kStatusText[] = L"正在检查服务...";
inline constexpr int kCornerEllipse = 15;

// Resource names (type "PNG") and the sizes their roles are drawn for.
inline constexpr wchar_t kPanelPicture[] = L"R101";  // 331 x 63, the window's size
inline constexpr wchar_t kTrackPicture[] = L"R102";  // 303 x 13, empty track
inline constexpr wchar_t kBarPicture[] = L"R103";    // 303 x 13, full bar
inline constexpr SIZE kPanelSize = {331, 63};
inline constexpr SIZE kBarSize = {303, 13};

// Decodes the "PNG" resource `name` of `module` into a bitmap that owns its pixels; null
// when it is missing or cannot be decoded.
std::unique_ptr<Gdiplus::Bitmap> LoadPngResource(HMODULE module, const wchar_t* name);

// One view per window. GDI+ must be running while it exists.
class RepairView {
 public:
  RepairView();
  ~RepairView();
  RepairView(const RepairView&) = delete;
  RepairView& operator=(const RepairView&) = delete;

  // Registers the class once, creates the window hidden and initialises the view from the
  // pictures in `resources`. False when the window cannot be created.
  bool Create(HINSTANCE instance, HMODULE resources);
  // Centres the window on the primary screen, always on top, shapes it and shows it.
  void Show(int showMode);

  void InitRepairView(HWND window, HMODULE resources);
  void PaintRepairView(HDC dc);
  // Draws the longer fill at once (no full repaint) when the percentage changed.
  void SetRepairProgress(int percent);

  HWND Window() const { return window_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  POINT BarOrigin() const { return barOrigin_; }
  POINT TextOrigin() const { return textOrigin_; }
  int Percent() const { return percent_; }

 private:
  struct Picture;
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void DrawPicture(Gdiplus::Graphics& graphics, const Picture& picture, float x, float y,
                   float width, float height);
  void DrawFill(Gdiplus::Graphics& graphics);

  HWND window_ = nullptr;
  std::unique_ptr<Picture> panel_, track_, bar_;
  int width_ = kPanelSize.cx;
  int height_ = kPanelSize.cy;
  POINT barOrigin_ = {};
  POINT textOrigin_ = {};
  wchar_t text_[40] = {};
  int percent_ = 0;
};

}  // namespace repair
