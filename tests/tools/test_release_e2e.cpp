// A release as an operator ships it and a user receives it: publish.exe builds it from a
// suite folder into the nginx root, Velqor.exe runs from a sandbox installation whose
// listing is that release, its action button pressed with the real mouse. Then a release
// with one changed file (only that file fetched), and one whose file on the server was
// altered after publishing (its digest no longer matches: the entry fails). And a release
// built by the Linux publish (the fixture's "flat1"), applied from two servers that serve
// the folder as it stands: nginx without the backslash rewrite, and Python's http.server.
// And a release chain with patches, also built by the Linux publish: clients behind by one
// and two releases fetch only their patches; failed patches end in the whole file.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolsWin.h"
#include "VelqorKit.h"

namespace {

using testsupport::Quote;
using toolstest::RunTool;
using toolstest::Tool;

std::wstring Www() { return toolstest::FixtureDir() + L"www\\"; }
std::wstring AccessLog() { return toolstest::FixtureDir() + L"nginx\\access.log"; }

int PortIn(const wchar_t* file) {
  std::string text;
  testsupport::ReadFileBytes(toolstest::FixtureDir() + file, &text);
  return std::atoi(text.c_str());
}

std::wstring Ini(const std::wstring& file, const wchar_t* section, const std::wstring& key) {
  wchar_t value[512] = {};
  GetPrivateProfileStringW(section, key.c_str(), L"<none>", value, 512, file.c_str());
  return value;
}

std::string ReadAll(const std::wstring& path) {
  std::string bytes;
  testsupport::ReadFileBytes(path, &bytes);
  return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0, end;
  while ((end = text.find('\n', at)) != std::string::npos) {
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

FILETIME WriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// Whether the progress line (a windowless label at (140, 150), the form's Tahoma -11 in
// the window text colour) shows exactly text: the window's pixels there against the text
// drawn the same way on the label's own background.
bool ProgressLineShows(HWND w, const std::wstring& text) {
  testsupport::Capture shot;
  if (!testsupport::CaptureWindow(w, &shot)) return false;
  const int left = 140, top = 150;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
  HGDIOBJ oldFont = SelectObject(dc, font);
  RECT r = {0, 0, 0, 0};
  const UINT flags = DT_EXPANDTABS | DT_NOPREFIX | DT_LEFT | DT_TOP;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, flags | DT_CALCRECT);
  const int width = r.right + 4, height = 13;  // a little beyond the text: nothing more there
  void* bits = nullptr;
  HBITMAP bitmap = testsupport::CreateTopDownDib32(dc, width, height, &bits);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  const uint32_t background = shot.At(left, top);
  for (int i = 0; i < width * height; ++i) static_cast<uint32_t*>(bits)[i] = background;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  RECT box = {0, 0, width, height};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags);
  GdiFlush();
  int differ = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t want = static_cast<uint32_t*>(bits)[y * width + x];
      velqorkit::Rgb a = {static_cast<int>((want >> 16) & 255), static_cast<int>((want >> 8) & 255),
                          static_cast<int>(want & 255)};
      if (left + x >= shot.width || !velqorkit::Near(a, velqorkit::PixelOf(shot, left + x, top + y), 40)) {
        ++differ;
      }
    }
  }
  SelectObject(dc, oldBitmap);
  SelectObject(dc, oldFont);
  DeleteObject(bitmap);
  DeleteObject(font);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return differ == 0;
}

struct SuiteFile {
  std::wstring source;     // in the suite folder
  std::wstring installed;  // where the placement table puts it
  std::string bytes;
};

class ReleaseEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(toolstest::NginxPort(), 0) << "no nginx fixture";
    for (const wchar_t* r : kReleases) testsupport::RemoveTree(Www() + r);
    std::string standIn;
    ASSERT_TRUE(testsupport::ReadFileBytes(testsupport::TestBinDir() + L"updater_standin.exe", &standIn));
    files_ = {
        {L"ZaZid.exe", L"ZaZid.exe", standIn},  // started by the run's end
        {L"idrovel\\idrovel3.exe", L"idrovel\\idrovel3.exe", std::string(5000, 'i')},
        {L"ressrc\\logo.gif", L"ressrc\\logo.gif", "GIF89a pretend picture"},
        {L"helper.dll", L"helper.dll", "MZ pretend library"},
        {L"Data\\skin.xml", L"Data\\skin.xml", "<skin/>"},
    };
    for (const wchar_t* d : {L"suite\\idrovel", L"suite\\ressrc", L"suite\\Data"}) {
      ASSERT_TRUE(testsupport::MakeDirs(temp_ / d));
    }
    for (const SuiteFile& f : files_) ASSERT_TRUE(temp_.Write(L"suite\\" + f.source, f.bytes));
    install_ = temp_ / L"Lumetra Suite\\";
    MakeInstallation();
  }

  // A client at suite version 2.1 in install_ that holds none of the suite's files. The
  // updater creates no folder, so the suite's folders exist.
  void MakeInstallation() {
    for (const wchar_t* d : {L"Data", L"ressrc", L"idrovel"}) {
      ASSERT_TRUE(testsupport::MakeDirs(install_ + d));
    }
    ASSERT_TRUE(CopyFileW((testsupport::BinDir() + L"Velqor.exe").c_str(),
                          (install_ + L"Velqor.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((testsupport::BinDir() + L"Data\\Resource.dat").c_str(),
                          (install_ + L"Data\\Resource.dat").c_str(), FALSE));
    ASSERT_TRUE(testsupport::WriteFileBytes(State(), "[UpdateConfig]\r\nVersion=2.1\r\n"));
    ended_ = 0;
  }

  void TearDown() override {
    EndManagers();
    for (const wchar_t* r : kReleases) testsupport::RemoveTree(Www() + r);
  }

  std::wstring State() const { return install_ + L"Data\\UpdateConfig.ini"; }

  // publish build of the suite folder into the nginx root; the release's listing.
  std::wstring Publish(const wchar_t* release, const wchar_t* version, const wchar_t* previous,
                       const std::wstring& extra = L"") {
    std::wstring args = L"build --from " + Quote(temp_ / L"suite") + L" --version " + version +
                        L" --out " + Quote(Www() + release) + extra;
    if (previous) args += L" --previous " + Quote(Www() + previous + L"\\VersionFile.ini");
    std::string out;
    EXPECT_EQ(RunTool(Tool(L"publish.exe", args), &out), 0u) << out;
    return Www() + release + L"\\VersionFile.ini";
  }

  // The client is pointed at a release and given its listing, as an update check leaves it.
  void PointAt(const wchar_t* release, int port = toolstest::NginxPort()) {
    const std::wstring server = L"http://127.0.0.1:" + std::to_wstring(port);
    ASSERT_TRUE(WritePrivateProfileStringW(L"UpdateConfig", L"ServerName", server.c_str(), State().c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"UpdateConfig", L"UpdateFolder", release, State().c_str()));
    ASSERT_TRUE(CopyFileW((Www() + release + L"\\VersionFile.ini").c_str(),
                          (install_ + L"Data\\VersionFile.ini").c_str(), FALSE));
  }

  // Starts Velqor.exe, waits for its painted window and presses 更新.
  HWND StartAndPress() {
    EXPECT_TRUE(velqor_.Start(Quote(install_ + L"Velqor.exe"), install_));
    HWND w = nullptr;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return (w = velqorkit::FindWindowOf(velqor_.Pid(), nullptr, L"AUpdateForm")) != nullptr; },
        10000));
    if (!w) return nullptr;
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      testsupport::Capture c;
      return testsupport::CaptureWindow(w, &c) && velqorkit::Near(velqorkit::PixelOf(c, 5, 25), velqorkit::kBandBlue);
    }, 5000));
    Sleep(100);
    velqorkit::ClickClient(w, 391, 165);
    return w;
  }

  // The action button, now 关闭 or 取消, ends the program.
  void Close(HWND w) {
    Sleep(GetDoubleClickTime() + 100);
    velqorkit::ClickClient(w, 391, 165);
    DWORD code = 1;
    EXPECT_TRUE(velqor_.Wait(8000, &code)) << "still running";
    EXPECT_EQ(code, 0u);
  }

  // The manager stand-in's starts, from its own log beside it.
  std::vector<DWORD> ManagerPids() const {
    std::vector<DWORD> pids;
    for (const std::string& line : Lines(ReadAll(install_ + L"ZaZid.exe.started"))) {
      pids.push_back(static_cast<DWORD>(std::atoll(line.c_str() + 4)));  // "pid=N|..."
    }
    return pids;
  }

  // Ends the manager stand-ins the runs started, by their PIDs.
  void EndManagers() {
    std::vector<DWORD> pids = ManagerPids();
    for (size_t k = ended_; k < pids.size(); ++k) {
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pids[k])) {
        TerminateProcess(p, 1);
        WaitForSingleObject(p, 5000);
        CloseHandle(p);
      }
    }
    ended_ = pids.size();
  }

  // Requests for this test's releases in nginx's access log from line `from` on (the
  // fixture's other tests share the server).
  std::vector<std::string> RequestsSince(size_t from, const char* prefix = "\"GET /e2e") const {
    std::vector<std::string> lines = Lines(ReadAll(AccessLog())), ours;
    for (size_t k = from; k < lines.size(); ++k) {
      if (lines[k].find(prefix) != std::string::npos) ours.push_back(lines[k]);
    }
    return ours;
  }

  static constexpr const wchar_t* kReleases[] = {L"e2e1", L"e2e2", L"e2e3", L"e2e4", L"e2es1",
                                                 L"e2es2"};
  testsupport::TempDir temp_{L"release"};
  std::wstring install_;
  std::vector<SuiteFile> files_;
  size_t ended_ = 0;
  testsupport::ChildProcess velqor_;
};

TEST_F(ReleaseEndToEnd, PublishedReleasesAppliedChangedFileOnlyAndTamperedFileRefused) {
  // Release 2.4 over an installation at 2.1 that holds none of its files.
  const std::wstring first = Publish(L"e2e1", L"2.4", nullptr);
  PointAt(L"e2e1");
  size_t logged = Lines(ReadAll(AccessLog())).size();
  HWND w = StartAndPress();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ManagerPids().size() == 1; }, 30000))
      << "ZaZid.exe was not started";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新完成"); }, 5000));
  EXPECT_FALSE(ProgressLineShows(w, L"更新失败，请关闭后重试"));
  testsupport::SaveWindowCapture(w, L"release_e2e_done.png");
  EXPECT_EQ(RequestsSince(logged).size(), files_.size());
  const int n = _wtoi(Ini(first, L"VelqorNum", L"Num").c_str());
  ASSERT_EQ(n, static_cast<int>(files_.size()));
  for (const SuiteFile& f : files_) {
    SCOPED_TRACE(testsupport::Narrow(f.installed));
    EXPECT_EQ(ReadAll(install_ + f.installed), f.bytes);
  }
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(Ini(State(), L"FilesVersion", L"Value" + std::to_wstring(i)), L"2.4") << i;
  }
  EXPECT_EQ(Ini(State(), L"UpdateConfig", L"Version"), L"2.4");
  EXPECT_EQ(Ini(install_ + L"Data\\version.ini", L"800-13", L"Ver"), L"2.4");
  // A complete run points the client back at the built-in server.
  EXPECT_EQ(Ini(State(), L"UpdateConfig", L"ServerName"),
            L"http://" + testsupport::Widen(UPDATE_HOST_SETTING) + L":9081/qel-mrtv/pnlx-nuk");
  Close(w);
  EndManagers();

  // Release 2.5: idrovel3.exe changed. Only its entry is newer, only it is requested.
  const std::string changed(5000, 'j');
  ASSERT_TRUE(temp_.Write(L"suite\\idrovel\\idrovel3.exe", changed));
  const std::wstring second = Publish(L"e2e2", L"2.5", L"e2e1");
  PointAt(L"e2e2");
  std::vector<FILETIME> times;
  for (const SuiteFile& f : files_) times.push_back(WriteTime(install_ + f.installed));
  logged = Lines(ReadAll(AccessLog())).size();
  w = StartAndPress();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ManagerPids().size() == 2; }, 30000))
      << "ZaZid.exe was not started";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新完成"); }, 5000));
  std::vector<std::string> requests = RequestsSince(logged);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("/e2e2/idrovel"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("idrovel3.exet HTTP/1.1\" 200 5000 "), std::string::npos) << requests[0];
  for (size_t k = 0; k < files_.size(); ++k) {
    const SuiteFile& f = files_[k];
    SCOPED_TRACE(testsupport::Narrow(f.installed));
    const bool isChanged = f.installed == L"idrovel\\idrovel3.exe";
    EXPECT_EQ(ReadAll(install_ + f.installed), isChanged ? changed : f.bytes);
    FILETIME now = WriteTime(install_ + f.installed);
    EXPECT_EQ(CompareFileTime(&now, &times[k]) != 0, isChanged);
  }
  for (int i = 1; i <= n; ++i) {
    const std::wstring key = L"Value" + std::to_wstring(i);
    EXPECT_EQ(Ini(State(), L"FilesVersion", key), Ini(second, L"FilesVersion", key)) << i;
    EXPECT_EQ(Ini(second, L"FilesVersion", key),
              Ini(second, L"FilesValue", key) == L"idrovel\\idrovel3.exe" ? L"2.5" : L"2.4") << i;
  }
  EXPECT_EQ(Ini(State(), L"UpdateConfig", L"Version"), L"2.5");
  EXPECT_EQ(Ini(install_ + L"Data\\version.ini", L"800-13", L"Ver"), L"2.5");
  Close(w);
  EndManagers();

  // Release 2.6: logo.gif changed, and its file on the server altered after publishing.
  ASSERT_TRUE(temp_.Write(L"suite\\ressrc\\logo.gif", "GIF89a the new picture"));
  const std::wstring third = Publish(L"e2e3", L"2.6", L"e2e2");
  ASSERT_TRUE(testsupport::WriteFileBytes(Www() + L"e2e3\\logo.gift", "GIF89a the bad picture"));
  PointAt(L"e2e3");
  int logo = 0;
  for (int i = 1; i <= n; ++i) {
    if (Ini(third, L"FilesValue", L"Value" + std::to_wstring(i)) == L"logo.gif") logo = i;
  }
  ASSERT_NE(logo, 0);
  logged = Lines(ReadAll(AccessLog())).size();
  w = StartAndPress();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新失败，请关闭后重试"); }, 15000));
  testsupport::SaveWindowCapture(w, L"release_e2e_tampered.png");
  requests = RequestsSince(logged);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("/e2e3/logo.gift HTTP/1.1\" 200 "), std::string::npos) << requests[0];
  EXPECT_EQ(ReadAll(install_ + L"ressrc\\logo.gif"), "GIF89a pretend picture");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((install_ + L"ressrc\\*").c_str(), &found);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      ++entries;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(entries, 3) << "., .. and logo.gif: no temporary file left";
  EXPECT_EQ(Ini(State(), L"FilesVersion", L"Value" + std::to_wstring(logo)), L"2.4");
  EXPECT_EQ(Ini(State(), L"UpdateConfig", L"Version"), L"2.5");
  EXPECT_EQ(Ini(install_ + L"Data\\version.ini", L"800-13", L"Ver"), L"2.5");
  EXPECT_EQ(ManagerPids().size(), 2u) << "the manager is started only after a complete run";
  Close(w);
}

// Run by tools_release_cp936_tests only, under the code page scripts/cp936.sh gives: the
// updater passes each name through the ANSI code page, so a Chinese name reaches the server
// (and its place) only under 936.
TEST_F(ReleaseEndToEnd, ChineseNameArrivesUnderCodePage936) {
  ASSERT_EQ(GetACP(), 936u) << "run through tools_release_cp936_tests";
  const std::string skin = "<\xE7\x9A\xAE\xE8\x82\xA4/>";
  ASSERT_TRUE(temp_.Write(L"suite\\Data\\\u76AE\u80A4.xml", skin));
  const std::wstring listing = Publish(L"e2e4", L"2.4", nullptr);
  PointAt(L"e2e4");
  const size_t logged = Lines(ReadAll(AccessLog())).size();
  HWND w = StartAndPress();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ManagerPids().size() == 1; }, 30000))
      << "ZaZid.exe was not started";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新完成"); }, 5000));
  EXPECT_EQ(ReadAll(install_ + L"Data\\\u76AE\u80A4.xml"), skin);
  bool asked = false;
  for (const std::string& r : RequestsSince(logged)) {
    asked = asked || r.find("\"GET /e2e4/%E7%9A%AE%E8%82%A4.xmlt HTTP/1.1\" 200 ") != std::string::npos;
  }
  EXPECT_TRUE(asked) << ReadAll(AccessLog());
  Close(w);
}

TEST_F(ReleaseEndToEnd, FlatReleaseAppliedFromStaticServersWithoutARewrite) {
  // The suite folder the fixture published with the Linux publish, and where each of its
  // files belongs in an installation.
  const std::wstring suite = toolstest::FixtureDir() + L"suite\\";
  const wchar_t* const placed[] = {L"ZaZid.exe", L"idrovel\\idrovel3.exe", L"ressrc\\logo.gif",
                                   L"helper.dll", L"Data\\skin.xml"};
  const struct {
    const char* server;
    const wchar_t *portFile, *log;
    const char* subfolderRequest;  // how its log shows the updater's request for idrovel3.exe
  } servers[] = {
      {"nginx without the rewrite", L"nginx-plain.port", L"nginx\\plain-access.log",
       "\"GET /flat1/idrovel%5Cidrovel3.exet HTTP/1.1\" 200 5000 "},
      {"http.server", L"python.port", L"python.log",
       "\"GET /flat1/idrovel%5Cidrovel3.exet HTTP/1.1\" 200 "},
  };
  for (const auto& s : servers) {
    SCOPED_TRACE(s.server);
    const int port = PortIn(s.portFile);
    ASSERT_NE(port, 0);
    install_ = temp_ / (L"Client on " + testsupport::Widen(s.server) + L"\\");
    MakeInstallation();
    PointAt(L"flat1", port);
    HWND w = StartAndPress();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ManagerPids().size() == 1; }, 30000))
        << "ZaZid.exe was not started";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新完成"); }, 5000));
    for (const wchar_t* f : placed) {
      SCOPED_TRACE(testsupport::Narrow(f));
      const std::string want = ReadAll(suite + f);
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(ReadAll(install_ + f), want);
    }
    EXPECT_EQ(Ini(State(), L"UpdateConfig", L"Version"), L"2.4");
    const std::string log = ReadAll(toolstest::FixtureDir() + s.log);
    EXPECT_NE(log.find(s.subfolderRequest), std::string::npos) << log;
    Close(w);
    EndManagers();
  }
}

// The release chain the fixture built with the Linux publish (servers.sh): chain1 2.4,
// chain2 2.5 and chain3 2.6, the later ones with patches from the earlier for the two
// programs and the data file that change; chain3bad is chain3 with its idrovel3.exe patch
// against chain2 damaged and its records.dat patch against chain2 one that applies but makes
// another file. A client installed at an earlier release is pointed at a later one.
TEST_F(ReleaseEndToEnd, PatchesReplaceWholeFilesAndEveryFailedPatchFallsBackToTheFile) {
  const std::wstring chain = toolstest::FixtureDir() + L"chain\\";
  const wchar_t* const suiteFiles[] = {L"ZaZid.exe", L"idrovel\\idrovel3.exe", L"helper.dll",
                                       L"ressrc\\logo.gif", L"Data\\records.dat"};
  // Listing names of the changing entries, in the listing's order.
  const wchar_t* const changing[] = {L"records.dat", L"helper.dll", L"idrovel\\idrovel3.exe"};
  auto listingOf = [](const wchar_t* release) { return Www() + release + L"\\VersionFile.ini"; };
  auto entryOf = [](const std::wstring& listing, const std::wstring& name) {
    const int n = _wtoi(Ini(listing, L"VelqorNum", L"Num").c_str());
    for (int i = 1; i <= n; ++i) {
      if (Ini(listing, L"FilesValue", L"Value" + std::to_wstring(i)) == name) return i;
    }
    return 0;
  };
  // How nginx logs the request for a listed name: the backslash as %5C.
  auto logged = [](const wchar_t* release, const std::wstring& name) {
    std::string path = testsupport::Narrow(name), out;
    for (char c : path) out += c == '\\' ? std::string("%5C") : std::string(1, c);
    return "\"GET /" + testsupport::Narrow(release) + "/" + out + "t HTTP/1.1\" 200 ";
  };
  // The request for entry name's patch in release `to` against its file in release `from`.
  auto patchRequest = [&](const wchar_t* to, const wchar_t* from, const std::wstring& name) {
    const std::wstring listing = listingOf(to);
    const std::wstring base =
        Ini(listingOf(from), L"FilesHash", L"Value" + std::to_wstring(entryOf(listingOf(from), name)));
    const std::wstring entry = L"Value" + std::to_wstring(entryOf(listing, name));
    const int count = _wtoi(Ini(listing, L"FilesPatchNum", entry).c_str());
    for (int k = 1; k <= count; ++k) {
      const std::wstring key = entry + L"." + std::to_wstring(k);
      if (Ini(listing, L"FilesPatchBase", key) == base) {
        return logged(to, Ini(listing, L"FilesPatchName", key));
      }
    }
    ADD_FAILURE() << "no patch of " << testsupport::Narrow(name);
    return std::string("<no patch>");
  };

  const struct {
    const char* what;
    const wchar_t *from, *suite, *to;
    const wchar_t* changedHere;  // a file the user's installation holds in another content
    std::vector<std::string> requests;
  } cases[] = {
      {"one release behind: patches only", L"chain2", L"s2", L"chain3", nullptr,
       {patchRequest(L"chain3", L"chain2", changing[0]), patchRequest(L"chain3", L"chain2", changing[1]),
        patchRequest(L"chain3", L"chain2", changing[2])}},
      {"two releases behind: its own patches", L"chain1", L"s1", L"chain3", nullptr,
       {patchRequest(L"chain3", L"chain1", changing[0]), patchRequest(L"chain3", L"chain1", changing[1]),
        patchRequest(L"chain3", L"chain1", changing[2])}},
      {"a changed file and bad patches: whole files", L"chain2", L"s2", L"chain3bad", L"helper.dll",
       {patchRequest(L"chain3bad", L"chain2", changing[0]), logged(L"chain3bad", changing[0]),
        logged(L"chain3bad", changing[1]),
        patchRequest(L"chain3bad", L"chain2", changing[2]), logged(L"chain3bad", changing[2])}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install_ = temp_ / (std::wstring(L"Client ") + c.from + L" to " + c.to + L"\\");
    MakeInstallation();
    for (const wchar_t* f : suiteFiles) {
      ASSERT_TRUE(CopyFileW((chain + c.suite + L"\\" + f).c_str(), (install_ + f).c_str(), FALSE));
    }
    if (c.changedHere) {
      ASSERT_TRUE(testsupport::WriteFileBytes(install_ + c.changedHere, "MZ changed here"));
    }
    const std::wstring installed = listingOf(c.from);
    const int n = _wtoi(Ini(installed, L"VelqorNum", L"Num").c_str());
    ASSERT_EQ(n, 5);
    for (int i = 1; i <= n; ++i) {
      const std::wstring key = L"Value" + std::to_wstring(i);
      ASSERT_TRUE(WritePrivateProfileStringW(L"FilesVersion", key.c_str(),
                                             Ini(installed, L"FilesVersion", key).c_str(), State().c_str()));
    }
    ASSERT_TRUE(WritePrivateProfileStringW(L"UpdateConfig", L"Version",
                                           Ini(installed, L"UpdateConfig", L"Version").c_str(),
                                           State().c_str()));
    PointAt(c.to);
    const size_t from = Lines(ReadAll(AccessLog())).size();
    HWND w = StartAndPress();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ManagerPids().size() == 1; }, 30000))
        << "ZaZid.exe was not started";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新完成"); }, 5000));
    const std::vector<std::string> requests = RequestsSince(from, "\"GET /chain");
    ASSERT_EQ(requests.size(), c.requests.size()) << ReadAll(AccessLog());
    for (size_t k = 0; k < requests.size(); ++k) {
      EXPECT_NE(requests[k].find(c.requests[k]), std::string::npos) << requests[k] << "\nwanted " << c.requests[k];
    }
    for (const wchar_t* f : suiteFiles) {
      SCOPED_TRACE(testsupport::Narrow(f));
      EXPECT_EQ(ReadAll(install_ + f), ReadAll(chain + L"s3\\" + f));
    }
    const std::wstring latest = listingOf(c.to);
    for (int i = 1; i <= n; ++i) {
      const std::wstring key = L"Value" + std::to_wstring(i);
      EXPECT_EQ(Ini(State(), L"FilesVersion", key), Ini(latest, L"FilesVersion", key)) << i;
    }
    EXPECT_EQ(Ini(State(), L"UpdateConfig", L"Version"), L"2.6");
    EXPECT_EQ(Ini(install_ + L"Data\\version.ini", L"800-13", L"Ver"), L"2.6");
    Close(w);
    EndManagers();
  }
}

// The test build that trusts the build folder's test key: a release signed with it is
// applied whole and its serial recorded; an unsigned listing for a newer suite, as a
// swapped server would send it, fails the run before any request, process end or write.
TEST_F(ReleaseEndToEnd, ASignedReleaseIsAppliedAndAnUnsignedOneRefusedBeforeAnyRequest) {
  ASSERT_TRUE(CopyFileW((testsupport::TestBinDir() + L"VelqorTestKey.exe").c_str(),
                        (install_ + L"Velqor.exe").c_str(), FALSE));
  const std::wstring key = testsupport::Widen(TEST_LISTING_KEY);
  Publish(L"e2es1", L"2.4", nullptr, L" --sign " + Quote(key + L".key") + L" --serial 3");
  PointAt(L"e2es1");
  HWND w = StartAndPress();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ManagerPids().size() == 1; }, 30000))
      << "ZaZid.exe was not started";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新完成"); }, 5000));
  for (const SuiteFile& f : files_) EXPECT_EQ(ReadAll(install_ + f.installed), f.bytes);
  EXPECT_EQ(Ini(State(), L"UpdateConfig", L"ListingSerial"), L"3");
  Close(w);
  EndManagers();

  ASSERT_TRUE(temp_.Write(L"suite\\helper.dll", "MZ a program of the server's choosing"));
  Publish(L"e2es2", L"2.5", L"e2es1");  // unsigned
  PointAt(L"e2es2");
  std::string stateBefore = ReadAll(State());
  const size_t logged = Lines(ReadAll(AccessLog())).size();
  w = StartAndPress();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ProgressLineShows(w, L"更新失败，请关闭后重试"); }, 15000));
  testsupport::SaveWindowCapture(w, L"release_e2e_unsigned_refused.png");
  EXPECT_TRUE(RequestsSince(logged).empty());
  EXPECT_EQ(ReadAll(install_ + L"helper.dll"), "MZ pretend library");
  EXPECT_EQ(ReadAll(State()), stateBefore);
  EXPECT_EQ(ManagerPids().size(), 1u);
  Close(w);
}

}  // namespace
