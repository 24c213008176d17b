// Velqor.exe as a user meets it: copied into a temporary installation folder, started as a
// process, its window found by its caption and pressed with the real mouse; and the built
// file's exports, subsystem and manifest.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "TestSupport.h"
#include "VelqorKit.h"

namespace {

using namespace velqorkit;
using testsupport::ChildProcess;
using testsupport::TempDir;

std::wstring BuiltVelqor() { return testsupport::BinDir() + L"Velqor.exe"; }

TEST(VelqorExports, NamesAreExportedUndecorated) {
  HMODULE exe = LoadLibraryExW(BuiltVelqor().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(exe, nullptr) << GetLastError();
  struct Row {
    const char* name;
    bool data;
  };
  const Row rows[] = {
      {"GetLastBuiltTimeStr", false},
      {"IsWow64", false},
      {"AUpdateForm", true},
      {"MsgBoxForm", true},
      {"Resloader", true},
      {"MsgBoxEx", false},
      {"MB_ID1", true},
      {"MB_ID2", true},
      {"MB_ID3", true},
      {"MB_ID4", true},
      {"MB_ID5", true},
      {"PicZoom_MMX", false},
      {"PicZoom3_SSE", false},
      {"Png8ToBmp32", false},
      {"PngToBmp32", false},
      {"PngFromBmp32A", false},
      {"GetRectData", false},
      {"SetRectData", false},
      {"GetWndFrameFromPng", false},
      {"CreatePngRgn", false},
      // TImageButton, the class: its class-wide list, construction, the virtual table.
      {"_ZN12TImageButton9GroupListE", true},
      {"_ZN12TImageButtonC1EP10TComponent", false},
      {"_ZN12TImageButtonD1Ev", false},
      {"_ZN12TImageButton11SetBtnFocusEb", false},
      {"_ZN12TImageButton12UnfocusGroupEv", false},
      {"_ZTV12TImageButton", true},
      // TActiveImage, the class.
      {"_ZN12TActiveImageC1EP10TComponent", false},
      {"_ZN12TActiveImage9SetActiveEb", false},
      {"_ZTV12TActiveImage", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FARPROC p = GetProcAddress(exe, r.name);
    ASSERT_NE(p, nullptr);
    MEMORY_BASIC_INFORMATION info = {};
    ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(p), &info, sizeof info), 0u);
    const DWORD code = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                       PAGE_EXECUTE_WRITECOPY;
    EXPECT_EQ((info.Protect & code) == 0, r.data) << std::hex << info.Protect;
  }
  // The instances are data that the program fills: nothing before it runs.
  for (const char* instance : {"AUpdateForm", "MsgBoxForm", "Resloader"}) {
    SCOPED_TRACE(instance);
    EXPECT_EQ(*reinterpret_cast<void* const*>(GetProcAddress(exe, instance)), nullptr);
  }
  FreeLibrary(exe);
}

TEST(VelqorExports, AWindowedProgramThatAsksForNoElevation) {
  HMODULE exe = LoadLibraryExW(BuiltVelqor().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr) << GetLastError();
  std::string file;
  ASSERT_TRUE(testsupport::ReadFileBytes(BuiltVelqor(), &file));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  HRSRC info = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(info, nullptr) << "no manifest";
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(exe, info))),
                       SizeofResource(exe, info));
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
      << manifest;
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
  FreeLibrary(exe);
}

// A temporary installation: Velqor.exe, Data\ with the two configuration files and, unless
// left out, the default skin's resource package.
class VelqorProgram : public testing::Test {
 protected:
  void Install(const char* latest, const char* installed, bool package = true,
               const std::string& more = "", const std::string& state = "") {
    ASSERT_TRUE(dir_.CopyIn(BuiltVelqor(), L"Velqor.exe"));
    ASSERT_TRUE(dir_.MakeDir(L"Data"));
    if (package) {
      ASSERT_TRUE(dir_.CopyIn(testsupport::BinDir() + L"Data\\Resource.dat", L"Data\\Resource.dat"));
    }
    ASSERT_TRUE(dir_.Write(L"Data\\VersionFile.ini", UpdateConfigIni(latest) + more));
    ASSERT_TRUE(dir_.Write(L"Data\\UpdateConfig.ini", UpdateConfigIni(installed, state)));
  }

  // Starts the program and waits for its painted window.
  HWND Start() {
    EXPECT_TRUE(child_.Start(testsupport::Quote(dir_ / L"Velqor.exe"), dir_.Path()));
    HWND w = nullptr;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return (w = FindWindowOf(child_.Pid(), nullptr, L"AUpdateForm")) != nullptr; },
        10000));
    if (!w) return nullptr;
    // Away from the screen's centre, where the windows of tests run alongside open.
    SetWindowPos(w, HWND_TOPMOST, 24, 300, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Near(Pixel(w, 5, 25), kBandBlue); }, 5000));
    Sleep(100);
    return w;
  }

  static Rgb Pixel(HWND w, int x, int y) {
    testsupport::Capture c;
    if (!testsupport::CaptureWindow(w, &c)) return {-1, -1, -1};
    return PixelOf(c, x, y);
  }

  // The program ends, normally, within a few seconds.
  void ExpectEnds() {
    DWORD code = 1;
    EXPECT_TRUE(child_.Wait(8000, &code)) << "still running";
    EXPECT_EQ(code, 0u);
  }

  TempDir dir_{L"velqor"};
  ChildProcess child_;  // ended at the end of the test if still running
};

// A loopback port that takes connections and never answers: a run against it waits in
// its first request for as long as the client lets it.
class SilentServer {
 public:
  SilentServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof a;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(socket_, 8) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentServer() {
    closesocket(socket_);
    WSACleanup();
  }
  int Port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(VelqorProgram, TheActionButtonPressedTwiceStartsTheRunThenEndsTheProgram) {
  // The run's one file never comes: the second press ends the program in the middle of it.
  SilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  Install("2.5", "2.1", true,
          "[VelqorNum]\r\nNum=1\r\n[FilesVersion]\r\nValue1=2.5\r\n"
          "[FilesValue]\r\nValue1=never.dat\r\n",
          "ServerName=http://127.0.0.1:" + std::to_string(silent.Port()) + "\r\nUpdateFolder=s\r\n");
  HWND w = Start();
  ASSERT_NE(w, nullptr);
  testsupport::SaveWindowCapture(w, L"velqor_program_offered.png");
  ClickClient(w, 391, 165);  // 更新
  // The run shows its progress bar, a window of the program's own.
  HWND bar = nullptr;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    bar = FindWindowExW(w, nullptr, L"msctls_progress32", nullptr);
    return bar && IsWindowVisible(bar);
  }, 5000));
  EXPECT_TRUE(child_.Running());
  ClickClient(w, 391, 165);  // now 取消, within the double-click time: closes
  ExpectEnds();
  EXPECT_FALSE(testsupport::FileExists(dir_ / L"Data\\never.dat"));
}

TEST_F(VelqorProgram, WithoutTheResourcePackageTheButtonsStillReactAndTheTextsAppear) {
  struct Row {
    const char* what;
    int x, y;  // the button that ends the program
  } rows[] = {
      {"close button", 437, 10},
      {"action button", 391, 165},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Install("2.1", "2.1", false);
    HWND w = Start();
    ASSERT_NE(w, nullptr);
    testsupport::Capture c;
    ASSERT_TRUE(testsupport::CaptureWindow(w, &c));
    EXPECT_GT(InkIn(c, 140, 72, 400, 94), 50) << "status line";
    EXPECT_GT(InkIn(c, 140, 99, 400, 116), 50) << "version line";
    EXPECT_TRUE(Near(PixelOf(c, 50, 105), kWhite)) << "no state picture";
    EXPECT_GT(InkIn(c, 354, 153, 429, 178), 20) << "the action button's frame and caption";
    if (r.x == 437) {
      testsupport::SavePng(c, testsupport::ArtifactDir() + L"velqor_no_package.png");
      ClickClient(w, 392, 10);  // minimise
      EXPECT_TRUE(testsupport::WaitUntil([&] { return IsIconic(w) != FALSE; }, 5000));
      ShowWindow(w, SW_RESTORE);
      ASSERT_TRUE(testsupport::WaitUntil([&] { return Near(Pixel(w, 5, 25), kBandBlue); }, 5000));
      Sleep(100);
    }
    ClickClient(w, r.x, r.y);
    ExpectEnds();
  }
}

// A run against the hold server (a ctest fixture), under a token of the test's own.
class VelqorRunning : public VelqorProgram {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Ready()) << "VELQOR_FIXTURE names no running hold server";
    token_ = "prog-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  }
  void TearDown() override { server_.Release(token_); }

  std::string Ini(const wchar_t* file, const wchar_t* section, const wchar_t* key) {
    wchar_t buf[256] = {};
    GetPrivateProfileStringW(section, key, L"<none>", buf, 256, (dir_ / file).c_str());
    return testsupport::Narrow(buf);
  }
  // Whether Data\ holds a file that is none of the given ones (a temporary file left).
  bool StrayInData(std::initializer_list<const wchar_t*> known) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir_ / L"Data\\*").c_str(), &fd);
    bool stray = false;
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
      std::wstring name = fd.cFileName;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      bool listed = false;
      for (const wchar_t* k : known) listed = listed || name == k;
      stray = stray || !listed;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return stray;
  }

  HoldServer server_;
  std::string token_;
};

// Closing the window in the middle of a run ends it in whatever step it waits: the request
// in flight is given up, no half-written file stays, the file placed before stays recorded,
// and the program ends by itself with code 0 within a second.
TEST_F(VelqorRunning, ClosingTheWindowCancelsTheRunInEveryStep) {
  const struct Row {
    const char* step;
    bool stuck;          // a server that never accepts the connection
    const char* second;  // the entry the run waits in ("" for a run of one entry)
  } rows[] = {
      {"connecting", true, ""},
      {"waiting for the answer", false, "head-b.dat"},
      {"in the body", false, "hold-b.dat"},
      {"in the pause after a file", false, "missing-b.dat"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    const bool two = *r.second != 0;
    const std::string first = r.stuck ? "b.dat" : "quick-a.dat";
    std::string listing = std::string("[VelqorNum]\r\nNum=") + (two ? "2" : "1") +
                          "\r\n[FilesVersion]\r\nValue1=2.5\r\nValue2=2.5\r\n"
                          "[FilesValue]\r\nValue1=" + first + "\r\nValue2=" + r.second + "\r\n";
    const std::string server = r.stuck ? server_.StuckServerName() : server_.ServerName("step");
    DeleteFileW((dir_ / L"Data\\quick-a.dat").c_str());
    Install("2.5", "2.1", true, listing, "ServerName=" + server + "\r\nUpdateFolder=" + token_ + "\r\n");
    HWND w = Start();
    ASSERT_NE(w, nullptr);
    ClickClient(w, 391, 165);  // 更新
    if (r.stuck) {
      Sleep(800);
    } else {
      const std::string tail = std::string("/") + r.second + "t";
      ASSERT_TRUE(testsupport::WaitUntil([&] { return server_.Seen(token_, tail); }, 10000));
      Sleep(200);
    }
    ASSERT_TRUE(child_.Running()) << "the run still waits";
    const DWORD closed = GetTickCount();
    ClickClient(w, 437, 10);  // the close button
    DWORD code = 1;
    ASSERT_TRUE(child_.Wait(5000, &code));
    EXPECT_LT(GetTickCount() - closed, 1000u);
    EXPECT_EQ(code, 0u);
    if (two) {
      std::string placed;
      EXPECT_TRUE(testsupport::ReadFileBytes(dir_ / L"Data\\quick-a.dat", &placed));
      EXPECT_EQ(placed.size(), 262144u);
      EXPECT_EQ(Ini(L"Data\\UpdateConfig.ini", L"FilesVersion", L"Value1"), "2.5");
    }
    EXPECT_EQ(Ini(L"Data\\UpdateConfig.ini", L"FilesVersion", two ? L"Value2" : L"Value1"),
              "<none>");
    EXPECT_EQ(Ini(L"Data\\UpdateConfig.ini", L"UpdateConfig", L"Version"), "2.1");
    EXPECT_FALSE(StrayInData({L"VersionFile.ini", L"UpdateConfig.ini", L"Resource.dat",
                              L"quick-a.dat"}))
        << "no temporary or half-written file";
  }
}

// An entry that names Velqor.exe itself: the running image is moved aside as
// Velqor.exe.old and the new file takes its name; the next start deletes the old image.
TEST_F(VelqorRunning, AnEntryNamingVelqorExeReplacesTheRunningProgram) {
  std::string old;
  ASSERT_TRUE(testsupport::ReadFileBytes(BuiltVelqor(), &old));
  // Bytes after the image's last section do not change how it runs.
  const std::string fresh = old + "-- a newer build --";
  ASSERT_TRUE(server_.Serve(token_, L"Velqor.exet", fresh));
  Install("2.5", "2.1", true,
          "[VelqorNum]\r\nNum=1\r\n[FilesVersion]\r\nValue1=2.5\r\n[FilesValue]\r\nValue1=Velqor.exe\r\n",
          "ServerName=" + server_.ServerName("files") + "\r\nUpdateFolder=" + token_ + "\r\n");
  HWND w = Start();
  ASSERT_NE(w, nullptr);
  ClickClient(w, 391, 165);  // 更新
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return Ini(L"Data\\UpdateConfig.ini", L"UpdateConfig", L"Version") == "2.5"; }, 15000))
      << "the run ends Done";
  std::string placed, aside;
  EXPECT_TRUE(testsupport::ReadFileBytes(dir_ / L"Velqor.exe", &placed));
  EXPECT_TRUE(placed == fresh) << "the new file in place (" << placed.size() << " bytes)";
  EXPECT_TRUE(testsupport::ReadFileBytes(dir_ / L"Velqor.exe.old", &aside));
  EXPECT_TRUE(aside == old) << "the running image moved aside (" << aside.size() << " bytes)";
  EXPECT_EQ(Ini(L"Data\\UpdateConfig.ini", L"FilesVersion", L"Value1"), "2.5");
  Sleep(300);
  ClickClient(w, 391, 165);  // 关闭
  ExpectEnds();

  // The new program starts, and deletes what its predecessor left.
  w = Start();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(testsupport::FileExists(dir_ / L"Velqor.exe.old"));
  ClickClient(w, 437, 10);
  ExpectEnds();
}

}  // namespace
