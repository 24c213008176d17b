// Fetching and placing one file against nginx and the scripted fault server on loopback,
// and update runs that fetch: failures, the next run, refused writes, hostile listing
// names and digests.
#include <gtest/gtest.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "Fetch.h"
#include "Sandbox.h"
#include "Servers.h"

namespace {

using updatertest::Ini;
using updatertest::RunRecorder;
using updatertest::RunUpdate;
using updatertest::Sandbox;
using updatertest::Servers;
using updatertest::Token;
using updatertest::WriteRefusal;
using updatertest::Quick;
using velqor::FetchOptions;
using velqor::TFetchSession;
using Calls = std::vector<std::wstring>;

// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
const wchar_t kAbcSha256[] = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Every file under folder (relative paths, sorted), folders left out.
std::set<std::wstring> Files(const std::wstring& folder, const std::wstring& under = L"") {
  std::set<std::wstring> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((folder + under + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      auto inner = Files(folder, under + name + L"\\");
      out.insert(inner.begin(), inner.end());
    } else {
      out.insert(under + name);
    }
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return out;
}

// SHA-256 of bytes as 64 lower-case digits (CNG, in one piece).
std::wstring Sha256Hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  std::string copy = bytes;
  const bool ok =
      BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM,
                                                   nullptr, 0)) &&
      BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(copy.data()),
                                      static_cast<ULONG>(copy.size()), 0)) &&
      BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, 32, 0));
  if (hash) ::BCryptDestroyHash(hash);
  if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  std::wstring hex;
  for (unsigned char b : digest) {
    hex += L"0123456789abcdef"[b >> 4];
    hex += L"0123456789abcdef"[b & 15];
  }
  return ok ? hex : L"<no digest>";
}

std::string Content(const std::wstring& path) {
  std::string bytes = "<missing>";
  testsupport::ReadFileBytes(path, &bytes);
  return bytes;
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(servers.Ready()) << "UPDATER_FIXTURE servers not up"; }
  // One fetch through the fixture's session (its cookies kept from fetch to fetch).
  bool Fetch(const std::string& base, const std::wstring& name,
             const std::optional<std::wstring>& sha256 = {},
             std::optional<int64_t> size = {}) {
    session->SetBaseUrl(base);
    return session->FetchAndPlace(box.Install(), name, sha256, size);
  }
  Servers servers;
  Sandbox box;
  std::unique_ptr<TFetchSession> session = std::make_unique<TFetchSession>(Quick());
};

TEST_F(FetchTest, PlacesEachNameByItsExtensionFromItsTNameOnTheServer) {
  const struct {
    const wchar_t* name;
    const wchar_t* placed;
  } rows[] = {
      {L"ZaZid.exe", L"ZaZid.exe"},
      {L"icudtl.dat", L"icudtl.dat"},
      {L"logo.gif", L"ressrc\\logo.gif"},
      {L"skin.png", L"Data\\skin.png"},
      {L"config.xml", L"Data\\config.xml"},
      {L"Setup.EXE", L"Data\\Setup.EXE"},
      {L"libfoo.dll.bak", L"Data\\libfoo.dll.bak"},
      {L"exe", L"exe"},
  };
  const std::string token = Token("place");
  std::set<std::wstring> expected = Files(box.Install());
  for (const auto& row : rows) {
    std::string body = "body of " + testsupport::Narrow(row.name);
    ASSERT_TRUE(servers.Publish(token, std::wstring(row.name) + L"t", body));
  }
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"ZaZid.exe", "old manager"));
  expected.insert(L"ZaZid.exe");
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "name " << row.name);
    EXPECT_TRUE(Fetch(servers.NginxBase(token), row.name));
    EXPECT_EQ(Content(box / row.placed), "body of " + testsupport::Narrow(row.name));
    expected.insert(row.placed);
  }
  EXPECT_EQ(Files(box.Install()), expected) << "nothing else, no temporary file";
}

// Only a whole, successful answer is placed. The stack takes a chunked body cut short for a
// whole one, so a body whose end no length vouches for needs the listed size or digest.
TEST_F(FetchTest, OnlyAWholeSuccessfulAnswerIsPlaced) {
  // SHA-256 of "ok:notes.txtt", what "ok" and "chunked" answer for notes.txt.
  const std::wstring whole = L"bf6874a07e133d393d45781a4c9bb77c85b401120ed2b8be8c8c56f0ba46df88";
  const struct {
    const char* what;
    const char* scenario;
    std::optional<std::wstring> digest;
    std::optional<int64_t> size;
    bool placed;
  } rows[] = {
      {"announced length", "ok", {}, {}, true},
      {"announced length, the size listed", "ok", {}, 13, true},
      {"announced length, a larger size listed", "ok", {}, 14, false},
      {"announced length, a smaller size listed", "ok", {}, 12, false},
      {"chunked, nothing to check its end by", "chunked", {}, {}, false},
      {"chunked, the digest listed", "chunked", whole, {}, true},
      {"chunked, the size listed", "chunked", {}, 13, true},
      {"chunked, cut inside a chunk", "chunkcut", {}, {}, false},
      {"chunked, cut inside a chunk, the size listed", "chunkcut", {}, 4000, false},
      {"chunked, no last chunk, the size listed", "chunknolast", {}, 6000, false},
      {"no status line", "nostatus", {}, {}, false},
      {"no status line, the size listed", "nostatus", {}, 13, false},
      {"204 No Content", "nocontent", {}, {}, false},
      {"206 to a request without a range", "partial", {}, {}, false},
      {"206 to a request without a range, the size listed", "partial", {}, 13, false},
      {"a gzip body never asked for", "gzip", {}, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(testsupport::WriteFileBytes(box / L"Data\\notes.txt", "old"));
    const std::set<std::wstring> before = Files(box.Root());
    EXPECT_EQ(Fetch(servers.FaultBase(row.scenario, Token("whole")), L"notes.txt", row.digest,
                    row.size),
              row.placed);
    EXPECT_EQ(Content(box / L"Data\\notes.txt"), row.placed ? "ok:notes.txtt" : "old");
    EXPECT_EQ(Files(box.Root()), before) << "no temporary file";
  }
}

// Known attacks on updaters that the fetch stops, one row each.
TEST_F(FetchTest, KnownAttacksOnUpdatersAreStopped) {
  FetchOptions options = Quick();
  options.floorBytesPerSecond = 100;
  options.floorWindowMs = 600;
  session = std::make_unique<TFetchSession>(options);
  int64_t mostReceived = 0;
  session->Client().OnWork = [&](TObject*, TWorkMode, int64_t count) {
    mostReceived = std::max(mostReceived, count);
  };
  // SHA-256 of "ok:swap.dllt", the file the listing means.
  const std::wstring meant = L"7e7120c4dc116e4f0ddf5295d4a090f9737493152c6f9d4e15e400ef60a75233";
  const struct {
    const char* attack;
    const char* scenario;
    std::optional<std::wstring> digest;
    std::optional<int64_t> size;
    int64_t readAtMost;
  } rows[] = {
      // Another file served under the listed name: its digest refuses it.
      {"arbitrary installation", "swapped", meant, {}, 1 << 20},
      // A body that never ends: reading stops at the listed size and the entry fails.
      {"endless data", "endless", {}, 100000, 100000},
      // A server that drips (20 bytes/s): the entry fails at the floor, not after hours.
      {"slow retrieval", "drip", {}, 100000, 1 << 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.attack);
    mostReceived = 0;
    ASSERT_TRUE(testsupport::WriteFileBytes(box / L"swap.dll", "old"));
    const std::set<std::wstring> before = Files(box.Root());
    const ULONGLONG began = ::GetTickCount64();
    EXPECT_FALSE(Fetch(servers.FaultBase(row.scenario, Token("attack")), L"swap.dll", row.digest,
                       row.size));
    EXPECT_LT(::GetTickCount64() - began, 5000u);
    EXPECT_LE(mostReceived, row.readAtMost);
    EXPECT_EQ(Content(box / L"swap.dll"), "old");
    EXPECT_EQ(Files(box.Root()), before) << "no temporary file";
  }
  // The same floor lets a body that keeps pace through.
  EXPECT_TRUE(Fetch(servers.FaultBase("ok", Token("attack")), L"swap.dll", meant));
  EXPECT_EQ(Content(box / L"swap.dll"), "ok:swap.dllt");
}

// ServerName may be https: the file comes byte-exact from a server whose certificate the
// system's store vouches for, and from no other.
TEST_F(FetchTest, HttpsPlacesOnlyFromAServerTheSystemVouchesFor) {
  const std::wstring tls = testsupport::FixtureDirFromEnv(L"TLS_FIXTURE");
  auto base = [&](const wchar_t* server) {
    std::string port = "0";
    testsupport::ReadFileBytes(tls + server + L".port", &port);
    // The certificates name localhost: Wine's check matches names, not addresses.
    return "https://localhost:" + std::to_string(std::stoi(port));
  };
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 9));
  ASSERT_TRUE(testsupport::WriteFileBytes(tls + L"www\\lumix.dllt", bytes));
  const struct {
    const wchar_t* server;
    bool placed;
  } rows[] = {{L"good", true}, {L"wronghost", false}, {L"expired", false}, {L"unknownca", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testsupport::Narrow(row.server));
    ASSERT_TRUE(testsupport::WriteFileBytes(box / L"lumix.dll", "old"));
    EXPECT_EQ(Fetch(base(row.server), L"lumix.dll"), row.placed);
    EXPECT_TRUE(Content(box / L"lumix.dll") == (row.placed ? bytes : "old"));
  }
}

// Velqor's own files under every name that reaches them: before any request.
TEST_F(FetchTest, OwnFilesUnderEveryAliasFailBeforeAnyRequest) {
  const char* const own[] = {"UpdateConfig.ini", "VersionFile.ini", "version.ini", "Resource.dat"};
  for (const char* name : own) {
    ASSERT_TRUE(testsupport::WriteFileBytes(box / (L"Data\\" + testsupport::Widen(name)),
                                            std::string("own ") + name));
  }
  auto shortName = [&](const wchar_t* file) {
    wchar_t out[MAX_PATH] = {};
    ::GetShortPathNameW((box / (std::wstring(L"Data\\") + file)).c_str(), out, MAX_PATH);
    std::wstring s = out;
    return s.substr(s.find_last_of(L'\\') + 1);
  };
  std::vector<std::wstring> names = {
      L"UpdateConfig.ini", L"VersionFile.ini", L"version.ini", L"Resource.dat",
      L"updateconfig.INI", L"VERSIONFILE.INI", L"Version.Ini", L"resource.DAT",
      // Trailing forms the system strips or opens as the same file.
      L"UpdateConfig.ini.", L"VersionFile.ini ", L"UpdateConfig.ini::$DATA", L"version.ini:x",
  };
  // 8.3 aliases, as the file system shows them (Wine makes them: UPDA~XLK.INI and the like).
  for (const wchar_t* file : {L"UpdateConfig.ini", L"VersionFile.ini", L"Resource.dat"}) {
    const std::wstring alias = shortName(file);
    ASSERT_FALSE(alias.empty()) << testsupport::Narrow(file);
    if (alias != file) names.push_back(alias);
  }
  EXPECT_GE(names.size(), 14u) << "the file system makes short names for the long ones";
  // Another name of the same file: a hard link beside it.
  if (::CreateHardLinkW((box / L"Data\\linked.ini").c_str(), box.State().c_str(), nullptr)) {
    names.push_back(L"linked.ini");
  }
  const std::string token = Token("own");
  const std::set<std::wstring> before = Files(box.Root());
  for (const std::wstring& name : names) {
    SCOPED_TRACE(testsupport::Narrow(name));
    EXPECT_FALSE(Fetch(servers.FaultBase("ok", token), name));
  }
  EXPECT_EQ(servers.Requests(token), "") << "no request for any of them";
  EXPECT_EQ(Files(box.Root()), before);
  for (const char* name : own) {
    EXPECT_EQ(Content(box / (L"Data\\" + testsupport::Widen(name))), std::string("own ") + name);
  }
  // Beside them, other files of Data\ are placed as ever.
  EXPECT_TRUE(Fetch(servers.FaultBase("ok", token), L"UpdateConfig.ini.bak"));
  EXPECT_EQ(Content(box / L"Data\\UpdateConfig.ini.bak"), "ok:UpdateConfig.ini.bakt");
  // The same session on another installation knows that one's own files.
  Sandbox other;
  ASSERT_TRUE(testsupport::WriteFileBytes(other / L"Data\\version.ini", "other's own"));
  EXPECT_FALSE(session->FetchAndPlace(other.Install(), L"version.ini"));
  EXPECT_EQ(Content(other / L"Data\\version.ini"), "other's own");
}

// A name is requested and written in the ANSI code page: one that does not convert exactly
// is refused, so that a look-alike (a fullwidth point or separator, which best-fit mapping
// turns into ".", "/" or "\\") never climbs out or asks for another file.
TEST_F(FetchTest, NamesThatDoNotConvertExactlyToTheCodePageAreRefused) {
  ASSERT_EQ(::GetACP(), 1252u) << "the rows are for the test prefix's Western code page";
  const std::string token = Token("ansi");
  const struct {
    const wchar_t* name;
    const wchar_t* placed;  // null: refused before any request
  } rows[] = {
      {L"\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cevil.exe", nullptr},  // fullwidth ..\..\evil.exe
      {L"idrovel\uFF0F..\uFF0Fevil.exe", nullptr},                   // fullwidth /
      {L"\uFF0E\uFF0E/evil.exe", nullptr},
      {L"a\u05D0.exe", nullptr},  // no form in the code page: it would become "?"
      {L"caf\u00E9.exe", L"caf\u00E9.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testsupport::Narrow(row.name));
    const std::set<std::wstring> before = Files(box.Root());
    EXPECT_EQ(Fetch(servers.FaultBase("ok", token), row.name), row.placed != nullptr);
    if (row.placed) {
      EXPECT_EQ(Content(box / row.placed), "ok:" + testsupport::Narrow(row.placed, CP_UTF8) + "t");
    } else {
      EXPECT_EQ(Files(box.Root()), before);
    }
  }
  const std::string requests = servers.Requests(token);
  EXPECT_EQ(requests.find("GET "), requests.rfind("GET ")) << "only the last row asks: " << requests;
  EXPECT_EQ(requests.find(".."), std::string::npos) << requests;
}

// A write that stops short (the file system is full): the target stays whole and no
// temporary file is left, both for a body of announced length (written as it arrives) and
// for a block written out at once.
TEST_F(FetchTest, AShortWriteLeavesTheTargetWholeAndNoTemporaryFile) {
  const std::wstring install = servers.Dir() + L"small\\";
  ULARGE_INTEGER freeBytes, totalBytes;
  if (!::GetDiskFreeSpaceExW(install.c_str(), &freeBytes, &totalBytes, nullptr) ||
      totalBytes.QuadPart > 1024 * 1024) {
    GTEST_SKIP() << "no small file system mounted at the fixture's small/";
  }
  const std::wstring target = install + L"Data\\big.dat";
  ASSERT_TRUE(testsupport::WriteFileBytes(target, "old"));
  const std::set<std::wstring> before = Files(install);
  session->SetBaseUrl(servers.NginxBase("fixed"));
  EXPECT_FALSE(session->FetchAndPlace(install, L"big.dat")) << "1 MiB into 256 KiB";
  EXPECT_EQ(Content(target), "old");
  EXPECT_EQ(Files(install), before);
  const std::string block(1024 * 1024, 'b');
  EXPECT_FALSE(velqor::ReplaceFileContent(target, block.data(), block.size()));
  EXPECT_EQ(Content(target), "old");
  EXPECT_EQ(Files(install), before);
  ::DeleteFileW(target.c_str());
}

TEST_F(FetchTest, ASubfolderNameMakesItsMissingFoldersInsideTheInstallationOnly) {
  const std::string token = Token("folders");
  // The fault server answers every name, "ok:" and the name as requested.
  const std::string base = servers.FaultBase("ok", token);
  EXPECT_TRUE(Fetch(base, L"a\\b\\c.exe")) << "a chain of two missing folders";
  EXPECT_EQ(Content(box / L"a\\b\\c.exe"), "ok:a\\b\\c.exet");
  ASSERT_TRUE(testsupport::MakeDirs(box / L"idrovel\\"));
  EXPECT_TRUE(Fetch(base, L"idrovel\\idrovel3.exe")) << "an existing folder";
  EXPECT_EQ(Content(box / L"idrovel\\idrovel3.exe"), "ok:idrovel\\idrovel3.exet");

  // An installation whose folder "away" is a link to a folder outside it (made by the
  // fixture): nothing is made or written through the link.
  const std::wstring linked = servers.Dir() + L"links\\install\\";
  const std::wstring outside = servers.Dir() + L"links\\outside\\";
  ASSERT_NE(::GetFileAttributesW((linked + L"away").c_str()), INVALID_FILE_ATTRIBUTES);
  for (const wchar_t* name : {L"away\\x.exe", L"away\\deeper\\y.exe"}) {
    SCOPED_TRACE(testing::Message() << testsupport::Narrow(name));
    session->SetBaseUrl(base);
    EXPECT_FALSE(session->FetchAndPlace(linked, name));
    EXPECT_TRUE(Files(outside).empty());
    EXPECT_EQ(::GetFileAttributesW((outside + L"deeper").c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(FetchTest, SendsTheFixedHeadersAndKeepsCookies) {
  const std::string token = Token("headers");
  ASSERT_TRUE(Fetch(servers.FaultBase("ok", token), L"ZaZid.exe"));
  EXPECT_EQ(Content(box / L"ZaZid.exe"), "ok:ZaZid.exet");
  ASSERT_TRUE(Fetch(servers.FaultBase("ok", token), L"b.gif"));
  std::string requests = servers.Requests(token);
  size_t second = requests.find("GET /ok/" + token + "/b.gift HTTP/1.1\r\n");
  ASSERT_EQ(requests.rfind("GET /ok/" + token + "/ZaZid.exet HTTP/1.1\r\n", 0), 0u) << requests;
  ASSERT_NE(second, std::string::npos) << requests;
  std::string first = requests.substr(0, second);
  EXPECT_NE(first.find("\r\nAccept: text/html, */*\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("Accept:"), first.rfind("Accept:")) << "one Accept header: " << first;
  EXPECT_NE(first.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"),
            std::string::npos) << first;
  EXPECT_NE(requests.find("Cookie: seen=" + token, second), std::string::npos)
      << "the first answer's cookie goes back: " << requests.substr(second);
}

TEST_F(FetchTest, FailuresPlaceNothingAndKeepTheOldFile) {
  const std::string token = Token("fail");
  // Published on nginx, where only a followed redirect would find it.
  ASSERT_TRUE(servers.Publish(token, L"ZaZid.exet", "redirected body"));
  const struct {
    const char* what;
    std::string base;
  } rows[] = {
      {"404 from nginx", servers.NginxBase(token + "-none")},
      {"404 from the fault server", servers.FaultBase("missing", token)},
      {"body cut short", servers.FaultBase("short", token)},
      {"stalled body", servers.FaultBase("stall", token)},
      {"redirect (not followed)", servers.FaultBase("redirect", token)},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())},
  };
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"ZaZid.exe", "old manager"));
  const std::set<std::wstring> before = Files(box.Root());
  FetchOptions options = Quick();
  options.timeoutMs = 1000;  // the stall lasts 5 s
  session = std::make_unique<TFetchSession>(options);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(Fetch(row.base, L"ZaZid.exe"));
    EXPECT_EQ(Content(box / L"ZaZid.exe"), "old manager");
    EXPECT_EQ(Files(box.Root()), before);
  }
}

TEST_F(FetchTest, AHeldTargetFailsAndStaysWhole) {
  const std::string token = Token("held");
  ASSERT_TRUE(servers.Publish(token, L"DoZozi.exet", std::string(200000, 'n')));
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"DoZozi.exe", "old tray"));
  const std::set<std::wstring> before = Files(box.Root());
  HANDLE held = ::CreateFileW((box / L"DoZozi.exe").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Fetch(servers.NginxBase(token), L"DoZozi.exe"));
  ::CloseHandle(held);
  EXPECT_EQ(Content(box / L"DoZozi.exe"), "old tray");
  EXPECT_EQ(Files(box.Root()), before) << "no temporary file left";
  EXPECT_TRUE(Fetch(servers.NginxBase(token), L"DoZozi.exe"));
  EXPECT_EQ(Content(box / L"DoZozi.exe"), std::string(200000, 'n'));
}

TEST_F(FetchTest, ADigestMustMatchTheBody) {
  const std::string token = Token("digest");
  ASSERT_TRUE(servers.Publish(token, L"a.dllt", "abc"));
  std::wstring upper = kAbcSha256;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
  std::wstring wrong = kAbcSha256;
  wrong[63] = L'c';
  const struct {
    const wchar_t* what;
    std::wstring digest;
    bool placed;
  } rows[] = {
      {L"lower case", kAbcSha256, true},
      {L"upper case", upper, true},
      {L"last digit differs", wrong, false},
      {L"too short", std::wstring(kAbcSha256).substr(0, 62), false},
      {L"empty", L"", false},
      {L"not hexadecimal", std::wstring(64, L'g'), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(testsupport::WriteFileBytes(box / L"a.dll", "old"));
    EXPECT_EQ(Fetch(servers.NginxBase(token), L"a.dll", row.digest), row.placed);
    EXPECT_EQ(Content(box / L"a.dll"), row.placed ? "abc" : "old");
  }
}

// The body is written through a few fixed blocks: bodies that end inside a block, on its
// edge, after one pass over all of them and after wrapping around arrive whole, in order,
// under their digest; a digest off by one bit fails a body of many blocks.
TEST_F(FetchTest, BodiesOfEverySizeAcrossTheWriteBlocksArriveWhole) {
  const std::string token = Token("blocks");
  const int64_t mib = 1 << 20;
  const int64_t sizes[] = {0, 1, 4 * mib - 1, 4 * mib, 4 * mib + 1, 16 * mib, 21 * mib + 3};
  uint32_t seed = 12345;
  for (int64_t size : sizes) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    std::string body(static_cast<size_t>(size), '\0');
    for (char& c : body) {  // no period that a block could hide a swap behind
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 24);
    }
    const std::wstring name = L"b" + std::to_wstring(size) + L".dll";
    ASSERT_TRUE(servers.Publish(token, name + L"t", body));
    const std::wstring digest = Sha256Hex(body);
    EXPECT_TRUE(Fetch(servers.NginxBase(token), name, digest, size));
    EXPECT_TRUE(Content(box / name) == body) << "placed bytes differ";
    std::wstring wrong = digest;
    wrong[0] = wrong[0] == L'0' ? L'1' : L'0';
    ASSERT_TRUE(testsupport::WriteFileBytes(box / name, "old"));
    EXPECT_FALSE(Fetch(servers.NginxBase(token), name, wrong));
    EXPECT_EQ(Content(box / name), "old");
  }
}

TEST_F(FetchTest, TheDefaultPauseFollowsEveryFetch) {
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  session = std::make_unique<TFetchSession>();
  EXPECT_FALSE(Fetch(servers.NginxBase(Token("pause")), L"x.exe"));
  ::QueryPerformanceCounter(&end);
  EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 1000);
}

// ---- Update runs that fetch ------------------------------------------------------------

class FetchingRun : public FetchTest {
 protected:
  // UpdateConfig.ini pointing at base (split into ServerName and UpdateFolder at its last
  // separator), installed suite version 1.0, and the given installed entry versions.
  void ServeFrom(const std::string& base, const std::string& filesVersion = "") {
    box.WriteState("[UpdateConfig]\r\nVersion=1.0\r\nServerName=" +
                   base.substr(0, base.rfind('/')) + "\r\nUpdateFolder=" +
                   base.substr(base.rfind('/') + 1) + "\r\n[FilesVersion]\r\n" + filesVersion);
  }
  std::wstring Url(const std::string& base) { return L"url " + testsupport::Widen(base); }
  std::wstring DoneRun() { return L"run " + (box / L"ZaZid.exe") + L"||shown"; }
};

TEST_F(FetchingRun, AFailedEntryFailsTheRunAndTheNextRunFetchesOnlyIt) {
  const std::string token = Token("rerun");
  const std::string base = servers.NginxBase(token);
  ASSERT_TRUE(servers.Publish(token, L"one.dllt", "one"));
  ASSERT_TRUE(servers.Publish(token, L"three.gift", "three"));
  box.WriteListing(
      "[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=3\r\n"
      "[FilesVersion]\r\nValue1=1.5\r\nValue2=1.10\r\nValue3=2\r\n"
      "[FilesValue]\r\nValue1=one.dll\r\nValue2=two.xml\r\nValue3=three.gif\r\n");
  ServeFrom(base, "Value2=1.09\r\n");
  {
    RunRecorder host;
    RunUpdate(box.Install(), host);
    EXPECT_EQ(host.WindowAndFetchCalls(),
              (Calls{Url(base), L"entry one.dll",
                     L"entry two.xml", L"entry three.gif", L"ended Failed"}));
    EXPECT_EQ(Content(box / L"one.dll"), "one");
    EXPECT_EQ(Content(box / L"ressrc\\three.gif"), "three");
    EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value1"), L"1.5");
    EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value2"), L"1.09");
    EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value3"), L"2") << "the text as read";
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"1.0");
    EXPECT_FALSE(testsupport::FileExists(box.VersionIni()));
  }
  ASSERT_TRUE(servers.Publish(token, L"two.xmlt", "two"));
  {
    RunRecorder host;
    RunUpdate(box.Install(), host);
    EXPECT_EQ(host.WindowAndFetchCalls(),
              (Calls{Url(base), L"entry two.xml", L"ended Done", DoneRun()}));
    EXPECT_EQ(Content(box / L"Data\\two.xml"), "two");
    EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value2"), L"1.10");
    EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"Version"), L"2.0");
    EXPECT_EQ(Ini(box.VersionIni(), L"800-13", L"Ver"), L"2.0");
  }
}

TEST_F(FetchingRun, ListedProgramsAreEndedBeforeTheirFetchAndTheNewManagerStarts) {
  const std::string token = Token("programs");
  const std::string base = servers.NginxBase(token);
  // The new manager is a stand-in too, so that the finished run can start it.
  ASSERT_TRUE(servers.PublishFile(token, L"ZaZid.exet", updatertest::StandIn()));
  ASSERT_TRUE(servers.Publish(token, L"Lumix.exet", "new lumix"));
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"Data\\zqcommdb.db3", "db"));
  ASSERT_TRUE(box.Start(L"ZaZid.exe"));
  ASSERT_TRUE(box.Start(L"Lumix.exe"));
  // Strangers' processes under the same names, outside the installation: left alone.
  const std::wstring strangers[] = {box.Root() + L"Other\\ZaZid.exe",
                                    box.Root() + L"Other\\Lumix.exe"};
  for (const std::wstring& path : strangers) ASSERT_TRUE(box.StartAt(path));
  box.WriteListing(
      "[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=2\r\n"
      "[FilesVersion]\r\nValue1=3\r\nValue2=3\r\n"
      "[FilesValue]\r\nValue1=Lumix.exe\r\nValue2=ZaZid.exe\r\n");
  ServeFrom(base);
  RunRecorder host;
  RunUpdate(box.Install(), host);

  EXPECT_EQ(host.calls,
            (Calls{Url(base), L"end ZaZid.exe", L"end RIVeroVova.exe", L"end DoZozi.exe",
                   L"entry Lumix.exe", L"end Lumix.exe",
                   L"end ZaZid.exe", L"end RIVeroVova.exe", L"end DoZozi.exe",
                   L"entry ZaZid.exe", L"end ZaZid.exe",
                   L"ended Done", DoneRun()}));
  for (const wchar_t* app : {L"ZaZid.exe", L"Lumix.exe"}) {
    DWORD code = 0;
    EXPECT_TRUE(box.Started(app)[0]->Wait(5000, &code)) << app;
    EXPECT_EQ(code, 0xFFFFFFF7u) << app;
  }
  EXPECT_EQ(host.endFolders, std::set<std::wstring>{box.Install()});
  for (const std::wstring& path : strangers) {
    DWORD code = 0;
    EXPECT_FALSE(box.Started(path)[0]->Wait(0, &code)) << testsupport::Narrow(path);
  }
  EXPECT_EQ(Content(box / L"Lumix.exe"), "new lumix");
  EXPECT_FALSE(testsupport::FileExists(box / L"Data\\zqcommdb.db3"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return box.Starts(L"ZaZid.exe").size() == 2; }, 10000))
      << "the fetched manager was started";
}

TEST_F(FetchingRun, ARefusedVersionWriteStopsTheRunAfterThatFile) {
  const std::string token = Token("refused");
  const std::string base = servers.NginxBase(token);
  ASSERT_TRUE(servers.Publish(token, L"a.pakt", "a"));
  ASSERT_TRUE(servers.Publish(token, L"b.pakt", "b"));
  box.WriteListing(
      "[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=2\r\n"
      "[FilesVersion]\r\nValue1=3\r\nValue2=3\r\n[FilesValue]\r\nValue1=a.pak\r\nValue2=b.pak\r\n");
  ServeFrom(base);
  RunRecorder host;
  {
    WriteRefusal refusal(box.State());
    ASSERT_TRUE(refusal.Held());
    RunUpdate(box.Install(), host);
  }
  EXPECT_EQ(host.WindowAndFetchCalls(),
            (Calls{Url(base), L"entry a.pak", L"ended Stopped"}))
      << "stopped: the window stays Running";
  EXPECT_EQ(Content(box / L"a.pak"), "a");
  EXPECT_FALSE(testsupport::FileExists(box / L"b.pak"));
  EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value1"), L"<none>");
}

TEST_F(FetchingRun, HostileListingNamesPlaceNothingAnywhere) {
  const std::string token = Token("hostile");
  // The fault server answers every name, so only the name check keeps these out.
  const std::string base = servers.FaultBase("ok", token);
  const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
  const std::wstring escapes[] = {
      L"..\\evil" + tag + L".exe",
      L"../evil" + tag + L".dll",
      L"..\\..\\evil" + tag + L".gif",
      L"idrovel\\..\\..\\evil" + tag + L".exe",
      L"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\evil" + tag + L".exe",
      box.Root() + L"abs" + tag + L".exe",
      L"\\\\?\\" + box.Root() + L"dev" + tag + L".exe",
      L"\\\\.\\" + box.Root() + L"dot" + tag + L".exe",
      L"\\\\127.0.0.1\\c$\\unc" + tag + L".exe",
      L"\\root" + tag + L".exe",
      L"C:evil" + tag + L".exe",
  };
  // (A trailing blank never reaches the run: the profile functions strip it.)
  // The run's own state and listing, which an entry must never replace mid-run.
  const std::wstring oddities[] = {L"a.exe:stream", L"trail.exe.", L"NUL",
                                   L"con.dat", L"COM1.exe", L"sub.\\x.exe", L"a\\\\b.exe", L"",
                                   L"UpdateConfig.ini", L"versionfile.INI"};
  std::vector<std::wstring> names(std::begin(escapes), std::end(escapes));
  names.insert(names.end(), std::begin(oddities), std::end(oddities));
  std::string listing = "[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=" +
                        std::to_string(names.size()) + "\r\n[FilesVersion]\r\n";
  for (size_t i = 1; i <= names.size(); ++i) listing += "Value" + std::to_string(i) + "=3\r\n";
  listing += "[FilesValue]\r\n";
  for (size_t i = 1; i <= names.size(); ++i) {
    listing += "Value" + std::to_string(i) + "=" + testsupport::Narrow(names[i - 1], CP_ACP) + "\r\n";
  }
  box.WriteListing(listing);
  ServeFrom(base);
  const std::set<std::wstring> before = Files(box.Root());

  RunRecorder host;
  RunUpdate(box.Install(), host);

  EXPECT_EQ(host.calls.back(), L"ended Failed");
  EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(),
                          [](const std::wstring& c) { return c.compare(0, 6, L"entry ") == 0; }),
            static_cast<long>(names.size()));
  EXPECT_EQ(Files(box.Root()), before);
  EXPECT_EQ(servers.Requests(token), "") << "no request for any of them";
  EXPECT_EQ(Ini(box.State(), L"UpdateConfig", L"ServerName"),
            testsupport::Widen(base.substr(0, base.rfind('/'))));
  EXPECT_EQ(Ini(box.Listing(), L"VelqorNum", L"Num"), std::to_wstring(names.size()));
  for (const std::wstring& name : escapes) {
    // Where the name would have landed, for each target folder.
    for (const wchar_t* folder : {L"", L"Data\\", L"ressrc\\"}) {
      wchar_t full[MAX_PATH] = {};
      if (::GetFullPathNameW((box.Install() + folder + name).c_str(), MAX_PATH, full, nullptr)) {
        EXPECT_FALSE(testsupport::FileExists(full)) << testsupport::Narrow(full);
      }
    }
  }
  for (const wchar_t* root : {L"C:\\", L"Z:\\tmp\\"}) {
    for (const wchar_t* stem : {L"evil", L"abs", L"dev", L"dot", L"unc", L"root"}) {
      for (const wchar_t* ext : {L".exe", L".dll", L".gif"}) {
        std::wstring path = std::wstring(root) + stem + tag + ext;
        EXPECT_FALSE(testsupport::FileExists(path)) << testsupport::Narrow(path);
      }
    }
  }
}

TEST_F(FetchingRun, TheListedDigestDecidesWhetherAFileIsPlaced) {
  const std::string token = Token("rundigest");
  const std::string base = servers.NginxBase(token);
  for (const wchar_t* name : {L"m.dllt", L"x.dllt", L"n.dllt"}) {
    ASSERT_TRUE(servers.Publish(token, name, "abc"));
  }
  box.WriteListing(
      "[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=3\r\n"
      "[FilesVersion]\r\nValue1=3\r\nValue2=3\r\nValue3=3\r\n"
      "[FilesValue]\r\nValue1=m.dll\r\nValue2=x.dll\r\nValue3=n.dll\r\n"
      "[FilesHash]\r\nValue1=" + testsupport::Narrow(kAbcSha256) + "\r\n"
      "Value2=0000000000000000000000000000000000000000000000000000000000000000\r\n");
  ServeFrom(base);
  RunRecorder host;
  RunUpdate(box.Install(), host);

  EXPECT_EQ(host.WindowAndFetchCalls(),
            (Calls{Url(base), L"entry m.dll",
                   L"entry x.dll",
                   L"entry n.dll", L"ended Failed"}));
  EXPECT_EQ(Content(box / L"m.dll"), "abc");
  EXPECT_FALSE(testsupport::FileExists(box / L"x.dll"));
  EXPECT_EQ(Content(box / L"n.dll"), "abc") << "no key, no check";
  EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value1"), L"3");
  EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value2"), L"<none>");
  EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value3"), L"3");
}

// Cancel ends the run in every step it takes, at once: nothing of the entry in hand is
// placed or recorded (a whole body that arrived is not put in place either), no temporary
// file stays, and the run ends Cancelled.
TEST_F(FetchingRun, CancelEndsTheRunInEveryStep) {
  const std::string token = Token("cancel");
  ASSERT_TRUE(servers.Publish(token, L"big.dllt", std::string(4 << 20, 'n')));
  const struct Row {
    const char* step;
    std::string base;
    bool atLastByte;  // cancel from the run's report that the whole body arrived
  } rows[] = {
      {"connecting", servers.StuckBase(), false},
      {"waiting for the answer", servers.FaultBase("stallhead", token), false},
      {"in the body", servers.FaultBase("stall", token), false},
      {"in the pause after a failed fetch", servers.FaultBase("missing", token), false},
      {"at the body's last byte", servers.NginxBase(token), true},
  };
  ASSERT_TRUE(testsupport::WriteFileBytes(box / L"big.dll", "old"));
  box.WriteListing(
      "[UpdateConfig]\r\nVersion=2.0\r\n[VelqorNum]\r\nNum=2\r\n"
      "[FilesVersion]\r\nValue1=3\r\nValue2=3\r\n[FilesValue]\r\nValue1=big.dll\r\nValue2=big.dll\r\n");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    ServeFrom(r.base);
    const std::set<std::wstring> before = Files(box.Root());
    FetchOptions options;
    options.pauseMs = 5000;
    options.timeoutMs = 60000;
    RunRecorder recorder;
    velqor::TUpdateRun run(box.Install(), recorder, recorder, options);
    DWORD cancelled = 0;
    recorder.onEvent = [&](const velqor::RunEvent& e) {
      if (r.atLastByte && e.phase == velqor::RunPhase::Body && e.bytes == (4 << 20)) {
        cancelled = GetTickCount();
        run.Cancel();
      }
    };
    std::thread canceller([&] {
      if (r.atLastByte) return;
      Sleep(400);
      cancelled = GetTickCount();
      run.Cancel();
    });
    run.Execute();
    const DWORD ended = GetTickCount();
    canceller.join();
    ASSERT_NE(cancelled, 0u) << "the run ended before the cancel";
    EXPECT_LT(ended - cancelled, 500u);
    EXPECT_EQ(recorder.calls.back(), L"ended Cancelled");
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), L"entry big.dll"), 1)
        << "the second entry is not begun";
    EXPECT_EQ(Content(box / L"big.dll"), "old");
    EXPECT_EQ(Files(box.Root()), before) << "no temporary file";
    EXPECT_EQ(Ini(box.State(), L"FilesVersion", L"Value1"), L"<none>");
  }
  // A cancel that comes while the file is written: the target stays, the temporary goes.
  const std::set<std::wstring> before = Files(box.Root());
  HANDLE raised = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const std::string body(1 << 20, 'w');
  EXPECT_FALSE(velqor::ReplaceFileContent(box / L"big.dll", body.data(), body.size(), raised));
  ::CloseHandle(raised);
  EXPECT_EQ(Content(box / L"big.dll"), "old");
  EXPECT_EQ(Files(box.Root()), before);
}

}  // namespace
