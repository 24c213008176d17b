// Helpers shared by the Windows test programs: folders, child programs, loopback ports,
// waiting, and window captures saved as PNG.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// build\bin\ of this build, with its trailing separator (deliverables and tools).
std::wstring BinDir();
// Folder of the running test program, with its trailing separator.
std::wstring TestBinDir();
// Windows path of a file in the source tree, e.g. SourcePath(L"tests/registry/x.txt").
std::wstring SourcePath(const std::wstring& relative);
// The folder a fixture names in environment variable `variable` (a Unix path, as ctest
// passes it), as Wine shows it on drive Z:, with a trailing separator; empty when unset.
std::wstring FixtureDirFromEnv(const wchar_t* variable);
// Folder for artefacts a test leaves for people to look at (captures): build\artifacts\.
std::wstring ArtifactDir();

std::wstring Widen(const std::string& text, UINT codePage = CP_UTF8);
std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8);

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::wstring& prefix = L"lumetra");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder with its trailing separator.
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }
  // Copies a file into the folder under relative name (subfolders are created).
  bool CopyIn(const std::wstring& source, const std::wstring& name) const;
  bool Write(const std::wstring& name, const std::string& bytes) const;
  bool MakeDir(const std::wstring& name) const;

 private:
  std::wstring path_;
};

bool ReadFileBytes(const std::wstring& path, std::string* bytes);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
// Deletes a folder tree; true when it is gone.
bool RemoveTree(const std::wstring& path);
// Creates every missing folder of path (which names a folder).
bool MakeDirs(const std::wstring& path);

// A program started by a test; ended (terminated) at destruction if still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // commandLine is passed as it stands (quote the program path yourself).
  bool Start(const std::wstring& commandLine, const std::wstring& workDir = L"",
             WORD showWindow = SW_SHOWNORMAL);
  bool Running() const;
  // Waits for the end; returns false on time-out. exitCode may be null.
  bool Wait(DWORD timeoutMs, DWORD* exitCode = nullptr) const;
  void Terminate(UINT exitCode = 1);
  HANDLE Handle() const { return process_; }
  DWORD Pid() const { return pid_; }

 private:
  void Close();
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Quotes a path for a command line.
std::wstring Quote(const std::wstring& path);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Polls pred every stepMs until it is true or timeoutMs passed; returns its last value.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs = 10);

// Dispatches this thread's messages for about ms milliseconds.
void PumpMessages(DWORD ms);

// Top-down 32-bit BGRA pixels.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A 32-bit DIB section for dc (null: the screen) with its rows from the top, as Capture
// holds them; *bits gets its pixels. The tests make their own rather than use the UI
// layer's, whose painting these surfaces check. The caller deletes it (DeleteObject).
HBITMAP CreateTopDownDib32(HDC dc, int width, int height, void** bits);

// The window as it is on screen (its own rectangle from the screen surface).
bool CaptureWindow(HWND window, Capture* out);
// Any device context's rectangle.
bool CaptureDC(HDC dc, int x, int y, int width, int height, Capture* out);
// Writes 8-bit RGBA PNG (alpha forced to opaque unless keepAlpha).
bool SavePng(const Capture& image, const std::wstring& path, bool keepAlpha = false);
// Captures the window and saves it as ArtifactDir() + name.
bool SaveWindowCapture(HWND window, const std::wstring& name);
// The colour of a window's pixel (x, y of the window) as it is on screen; CLR_INVALID when
// it cannot be captured.
COLORREF ScreenPixel(HWND window, int x, int y);

// Real pointer input, as a user's hand gives it (tests that use it take the ctest lock
// "mouse_pointer"): the pointer to screen point (x, y), and a button event
// (MOUSEEVENTF_LEFTDOWN, ...) where the pointer stands.
void PointerTo(int x, int y);
void PointerButton(DWORD flag);

}  // namespace testsupport
