/*
 * Runs tools as child processes and gives the Windows tests independent means to check them. A
 * command line built by Tool goes to RunTool, which sends the child's output through a temporary
 * file and hands it back as text. The fixture functions find the folder and port of the running
 * nginx, from which a test can build URLs for the fetch functions. Those fill an HttpAnswer, and
 * Sha256Cng turns bytes into a digest to compare. No state is shared between calls.
 */
#include "ToolsWin.h"

#include <bcrypt.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"

namespace toolstest {

// 0xDEADBEEF also comes back when the output file cannot be created or the program cannot be
// started.
DWORD RunTool(const std::wstring& commandLine, std::string* output) {
  output->clear();
  wchar_t temp[MAX_PATH], file[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  GetTempFileNameW(temp, L"out", 0, file);
  // TRUE makes the file handle inheritable; without it the child could not write to it.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 0xDEADBEEF;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // Both streams use one handle and so one file position, which keeps their text in the order
  // written. A file, unlike a pipe, cannot fill up and block the child while this thread waits.
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into its command line, so it gets a copy that can be changed.
  std::wstring line = commandLine;
  DWORD code = 0xDEADBEEF;
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(pi.hProcess, &code);
    } else {
      TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The handle was opened without delete sharing, so DeleteFileW would fail while it is open.
  CloseHandle(out);
  testsupport::ReadFileBytes(file, output);
  DeleteFileW(file);
  // The C runtime writes text mode: CR LF at each line's end. Compare lines as lines.
  std::string lines;
  for (char c : *output) {
    if (c != '\r') lines.push_back(c);
  }
  output->swap(lines);
  return code;
}

std::wstring Tool(const wchar_t* name, const std::wstring& args) {
  return testsupport::Quote(testsupport::BinDir() + name) + L" " + args;
}

std::wstring FixtureDir() {
  return testsupport::FixtureDirFromEnv(L"TOOLS_FIXTURE");
}

// Text that does not start with a number gives 0.
int NginxPort() {
  std::string text;
  testsupport::ReadFileBytes(FixtureDir() + L"nginx.port", &text);
  return std::atoi(text.c_str());
}

namespace {

// As in the WinHTTP fetch, an absent header and one that does not fit both give "".
std::string QueryHeader(HINTERNET request, DWORD which) {
  char buffer[256] = {};
  DWORD size = sizeof buffer - 1, index = 0;
  if (!HttpQueryInfoA(request, which, buffer, &size, &index)) return "";
  return std::string(buffer, size);
}

}  // namespace

// True means the body was read to its end; an error status such as 404 is still an answer.
bool FetchWinInet(const std::wstring& url, HttpAnswer* out) {
  *out = HttpAnswer();
  HINTERNET session = InternetOpenW(L"tools-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return false;
  // The flags make WinINet ask the server instead of its cache and keep the answer out of the
  // cache.
  HINTERNET request = InternetOpenUrlW(session, url.c_str(), nullptr, 0,
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  bool ok = request != nullptr;
  if (ok) {
    out->status = std::atoi(QueryHeader(request, HTTP_QUERY_STATUS_CODE).c_str());
    out->contentLength = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH);
    out->contentEncoding = QueryHeader(request, HTTP_QUERY_CONTENT_ENCODING);
    char buffer[8192];
    DWORD n = 0;
    while ((ok = InternetReadFile(request, buffer, sizeof buffer, &n) != FALSE) && n > 0) {
      out->body.append(buffer, n);
    }
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
  return ok;
}

// Gives 64 lower-case hexadecimal digits, or "" when a CNG call fails.
std::string Sha256Cng(const std::string& bytes) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  uint8_t digest[32] = {};
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return "";
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  // Each step runs only if the one before it succeeded (status 0), so the first failure reaches
  // the check after the clean-up.
  if (status == 0) {
    status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                            static_cast<ULONG>(bytes.size()), 0);
  }
  if (status == 0) status = BCryptFinishHash(hash, digest, sizeof digest, 0);
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (status != 0) return "";
  std::string hex;
  // Two digits and the terminator: byte 0x0A becomes "0a", with its leading zero kept.
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

}  // namespace toolstest
