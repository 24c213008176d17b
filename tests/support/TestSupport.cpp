/*
 * Gives Windows tests their surroundings: folders found from the running program, temporary trees,
 * whole-file reading and writing, child processes, timed waits, screen captures and mouse input.
 * Folder functions return paths with a trailing backslash, so callers append names directly, and
 * the functions that write into a TempDir create missing parents through MakeDirs. TempDir and
 * ChildProcess own what they hold: their destructors remove the tree and end the child. A capture
 * travels from a screen DC through a 32-bit bitmap into a Capture, which SavePng encodes with zlib
 * or ScreenPixel samples. Failures come back as false, zero, an empty string or CLR_INVALID, not
 * as exceptions thrown here.
 */
#include "TestSupport.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

// A null module handle means the running program itself. The separator is kept in the result, and
// a failed call gives an empty string.
std::wstring ModuleDir() {
  wchar_t path[MAX_PATH * 2] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring p(path, n);
  size_t cut = p.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : p.substr(0, cut + 1);
}

// Resolves ".." by text alone, so the path need not exist. If the call fails, the path is returned
// unchanged.
std::wstring Canonical(const std::wstring& path) {
  wchar_t full[MAX_PATH * 2] = {0};
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  return n ? std::wstring(full, n) : path;
}

}  // namespace

std::wstring TestBinDir() { return ModuleDir(); }

std::wstring BinDir() { return Canonical(ModuleDir() + L"..\\bin\\"); }

std::wstring ArtifactDir() {
  std::wstring dir = Canonical(ModuleDir() + L"..\\artifacts\\");
  MakeDirs(dir);
  return dir;
}

std::wstring FixtureDirFromEnv(const wchar_t* variable) {
  wchar_t value[1024] = {};
  DWORD n = GetEnvironmentVariableW(variable, value, 1024);
  // Zero means the variable is unset or empty, and 1024 or more is the size needed when the buffer
  // is too small. Leaving here also guarantees that path[0] and path.back() below have a character
  // to read.
  if (n == 0 || n >= 1024) return L"";
  std::wstring path = value;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // A path that starts at the root is taken as a Unix path and placed on Wine's drive Z:, so
  // /srv/data becomes Z:\srv\data\, while C:/data becomes C:\data\.
  if (path[0] == L'\\') path = L"Z:" + path;
  if (path.back() != L'\\') path += L'\\';
  return path;
}

std::wstring SourcePath(const std::wstring& relative) {
  // The source tree is known to the build as a Unix path; Wine shows it on drive Z:.
  std::wstring root = Widen(LUMETRA_SOURCE_DIR);
  std::wstring p = L"Z:" + root + L"/" + relative;
  for (auto& c : p) {
    if (c == L'/') c = L'\\';
  }
  return p;
}

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted; empty text leaves early because the API treats a length of zero as an error.
std::wstring Widen(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Works like Widen in the other direction. Both last arguments stay null, as UTF-8 requires; for
// other code pages, characters without an equivalent are replaced silently.
std::string Narrow(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The process id separates programs running at once, and the shared counter separates objects
// within one program. If the name is already taken, the loop tries again with the next count.
TempDir::TempDir(const std::wstring& prefix) {
  static std::atomic<unsigned> counter{0};
  wchar_t tmp[MAX_PATH] = {0};
  GetTempPathW(MAX_PATH, tmp);
  for (;;) {
    wchar_t name[64];
    std::swprintf(name, 64, L"%ls-%lu-%u-%lu", prefix.c_str(), GetCurrentProcessId(),
                  counter++, GetTickCount());
    std::wstring candidate = std::wstring(tmp) + name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate + L"\\";
      break;
    }
    // Any other error, such as a missing parent folder, leads to one attempt with MakeDirs, and
    // the path is adopted whether or not that succeeds.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      path_ = candidate + L"\\";
      MakeDirs(path_);
      break;
    }
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

// The name may contain subfolders separated by backslashes, which are created first. An existing
// target is overwritten.
bool TempDir::CopyIn(const std::wstring& source, const std::wstring& name) const {
  std::wstring target = path_ + name;
  size_t cut = target.find_last_of(L'\\');
  if (cut != std::wstring::npos) MakeDirs(target.substr(0, cut + 1));
  return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

bool TempDir::Write(const std::wstring& name, const std::string& bytes) const {
  std::wstring target = path_ + name;
  size_t cut = target.find_last_of(L'\\');
  if (cut != std::wstring::npos) MakeDirs(target.substr(0, cut + 1));
  return WriteFileBytes(target, bytes);
}

bool TempDir::MakeDir(const std::wstring& name) const { return MakeDirs(path_ + name); }

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  // Sharing reads, writes and deletion lets a test read a file, such as a log, that another
  // process still has open under compatible sharing.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                         FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  // A successful read of zero bytes marks the end of the file. A failed read also ends the loop
  // but leaves ok false, with the bytes read so far still in the output.
  while ((ok = ReadFile(f, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) {
    bytes->append(chunk, got);
  }
  CloseHandle(f);
  return ok;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  // Creating the file is enough for empty content. Otherwise a short write counts as failure.
  bool ok = bytes.empty() ||
            (WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
             put == bytes.size());
  CloseHandle(f);
  return ok;
}

// Folders count as well as files; MakeDirs and RemoveTree rely on that.
bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirs(const std::wstring& path) {
  std::wstring p = path;
  while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  if (p.empty() || FileExists(p)) return true;
  size_t cut = p.find_last_of(L"\\/");
  // Parents are made first, by recursion. The limit of 2 stops at the drive: in C:\a the last
  // separator is at index 2, so C: itself is never tried.
  if (cut != std::wstring::npos && cut > 2) MakeDirs(p.substr(0, cut));
  // An existing folder is accepted here because another process may create it between the check
  // above and this call.
  return CreateDirectoryW(p.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool RemoveTree(const std::wstring& path) {
  // An empty path has no last character to look at below, and adding a backslash to it would name
  // the root of the drive.
  if (path.empty()) return false;
  std::wstring dir = path;
  if (dir.back() != L'\\') dir += L'\\';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = dir + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // DeleteFileW refuses read-only files, so the attributes are cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(h, &fd));
    // The search handle must be closed before RemoveDirectoryW, since an open one keeps the folder
    // in use.
    FindClose(h);
  }
  dir.pop_back();
  return RemoveDirectoryW(dir.c_str()) || !FileExists(dir);
}

ChildProcess::~ChildProcess() {
  if (Running()) Terminate();
  Close();
}

// The source is emptied so that its destructor neither ends the child nor closes the handle a
// second time.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(other.process_), pid_(other.pid_) {
  other.process_ = nullptr;
  other.pid_ = 0;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (Running()) Terminate();
    Close();
    process_ = other.process_;
    pid_ = other.pid_;
    other.process_ = nullptr;
    other.pid_ = 0;
  }
  return *this;
}

// One object holds one child at a time: an earlier one is ended and released first. If the start
// fails, the object is left empty.
bool ChildProcess::Start(const std::wstring& commandLine, const std::wstring& workDir,
                         WORD showWindow) {
  if (Running()) Terminate();
  Close();
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = showWindow;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets a copy that can be changed. With no
  // separate program name, the first word is the program, and a path with spaces needs Quote.
  std::wstring cmd = commandLine;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  return true;
}

bool ChildProcess::Running() const {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// Returns false both when nothing was started and when the time runs out; a child that is late
// keeps running. The exit code is written only once the child has ended.
bool ChildProcess::Wait(DWORD timeoutMs, DWORD* exitCode) const {
  if (!process_) return false;
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  if (exitCode) GetExitCodeProcess(process_, exitCode);
  return true;
}

void ChildProcess::Terminate(UINT exitCode) {
  if (!process_) return;
  TerminateProcess(process_, exitCode);
  // TerminateProcess returns before the process is gone, so this waits up to five seconds. The
  // handle stays open, which lets Wait still fetch the exit code.
  WaitForSingleObject(process_, 5000);
}

void ChildProcess::Close() {
  if (process_) CloseHandle(process_);
  process_ = nullptr;
  pid_ = 0;
}

std::wstring Quote(const std::wstring& path) { return L"\"" + path + L"\""; }

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// port is not held after the return, so the caller should bind it soon; 0 means failure.
int FreeLoopbackPort() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  int port = 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    closesocket(s);
  }
  WSACleanup();
  return port;
}

bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs) {
  DWORD start = GetTickCount();
  for (;;) {
    if (pred()) return true;
    // The condition is tested once more at the deadline, so a change during the last sleep still
    // counts. Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start >= timeoutMs) return pred();
    Sleep(stepMs);
  }
}

// Handles messages for the calling thread's windows, at least once even when ms is 0. WaitUntil
// only sleeps, so such windows get no messages through it unless its condition pumps them.
void PumpMessages(DWORD ms) {
  DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(1);
  } while (GetTickCount() - start < ms);
}

HBITMAP CreateTopDownDib32(HDC dc, int width, int height, void** bits) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory. Rows of 32-bit pixels need no padding, so
  // CaptureDC can copy the pixels as one block.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

bool CaptureDC(HDC dc, int x, int y, int width, int height, Capture* out) {
  if (width <= 0 || height <= 0) return false;
  void* bits = nullptr;
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateTopDownDib32(dc, width, height, &bits);
  bool ok = false;
  if (mem && bmp) {
    HGDIOBJ old = SelectObject(mem, bmp);
    ok = BitBlt(mem, 0, 0, width, height, dc, x, y, SRCCOPY) != 0;
    // GDI may queue drawing calls, so the queue is flushed before the bitmap's memory is read
    // directly.
    GdiFlush();
    if (ok) {
      out->width = width;
      out->height = height;
      const uint32_t* p = static_cast<const uint32_t*>(bits);
      out->pixels.assign(p, p + static_cast<size_t>(width) * height);
    }
    // The bitmap has to be deselected before DeleteObject, which fails on one still selected into
    // a DC.
    SelectObject(mem, old);
  }
  if (bmp) DeleteObject(bmp);
  if (mem) DeleteDC(mem);
  return ok;
}

// Copies from the screen, not from the window itself, so the frame is included and anything lying
// over the window is captured too.
bool CaptureWindow(HWND window, Capture* out) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  HDC screen = GetDC(nullptr);
  bool ok = CaptureDC(screen, r.left, r.top, r.right - r.left, r.bottom - r.top, out);
  ReleaseDC(nullptr, screen);
  return ok;
}

namespace {

void PutBE32(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 24));
  s.push_back(static_cast<char>(v >> 16));
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

// The length counts the data alone, while the checksum covers type and data. IEND therefore has
// length 0 but still a CRC over its four letters.
void PutChunk(std::string& file, const char* type, const std::string& data) {
  PutBE32(file, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  file += body;
  PutBE32(file, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

bool SavePng(const Capture& image, const std::wstring& path, bool keepAlpha) {
  if (image.width <= 0 || image.height <= 0) return false;
  std::string raw;
  raw.reserve(static_cast<size_t>(image.height) * (1 + 4 * image.width));
  for (int y = 0; y < image.height; ++y) {
    // Each PNG row starts with its filter type, and 0 means unfiltered. A row thus takes 1 + 4 x
    // width bytes, or 9 for a width of 2.
    raw.push_back(0);
    for (int x = 0; x < image.width; ++x) {
      uint32_t p = image.At(x, y);
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
      // Screen copies carry no meaningful alpha in the top byte, so it is replaced with 255 unless
      // the caller asks to keep it; a zero there would make the picture transparent.
      raw.push_back(keepAlpha ? static_cast<char>(p >> 24) : static_cast<char>(0xFF));
    }
  }
  // compressBound gives the worst case, and compress2 replaces it with the real length, to which
  // the buffer is then cut.
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string file("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBE32(ihdr, static_cast<uint32_t>(image.width));
  PutBE32(ihdr, static_cast<uint32_t>(image.height));
  // Bit depth 8, colour type 6 (RGBA), then standard compression and filtering and no interlace.
  // The explicit length 5 is needed because the text contains zero bytes.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  PutChunk(file, "IHDR", ihdr);
  PutChunk(file, "IDAT", packed);
  PutChunk(file, "IEND", std::string());
  return WriteFileBytes(path, file);
}

bool SaveWindowCapture(HWND window, const std::wstring& name) {
  Capture c;
  return CaptureWindow(window, &c) && SavePng(c, ArtifactDir() + name);
}

// Coordinates count from the window's outer top left corner, frame included. COLORREF keeps red in
// the low byte, so the pixel 0x00112233 comes back as 0x00332211.
COLORREF ScreenPixel(HWND window, int x, int y) {
  Capture c;
  if (!CaptureWindow(window, &c) || x < 0 || y < 0 || x >= c.width || y >= c.height) {
    return CLR_INVALID;
  }
  uint32_t p = c.At(x, y);
  return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
}

void PointerTo(int x, int y) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  // Absolute positions span the screen in 65536 steps, and the added 1 offsets rounding down. For
  // x = 100 on a width of 1920, MulDiv gives 3413, which scales back to 99.99; 3414 gives 100.02
  // and lands on pixel 100.
  in.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
  in.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
}

// Sends one event at the pointer's current place, so a click takes two calls, one with the down
// flag and one with the up flag.
void PointerButton(DWORD flag) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flag;
  SendInput(1, &in, sizeof in);
}

}  // namespace testsupport
