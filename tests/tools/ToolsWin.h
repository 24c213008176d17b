// Helpers of the tools' Windows tests: running a tool with its output captured, the nginx
// fixture, HTTP fetches through the platform's two HTTP stacks, and SHA-256 through CNG
// (a digest the tools' own code has no part in).
#pragma once
#include <windows.h>

#include <string>

namespace toolstest {

// Runs commandLine (program path quoted by the caller) with stdout and stderr together
// into *output; returns the exit code, or 0xDEADBEEF when it did not end within 30 s.
DWORD RunTool(const std::wstring& commandLine, std::string* output);
// A tool of build\bin\ with its arguments.
std::wstring Tool(const wchar_t* name, const std::wstring& args);

// The fixture folder (nginx's files under www\), with its trailing separator, and its port.
std::wstring FixtureDir();
int NginxPort();

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string contentLength;    // the header as sent, empty when absent
  std::string contentEncoding;  // empty when absent
};
// GET through WinINet's InternetOpenUrl (it sends a '\' of the path as '/').
bool FetchWinInet(const std::wstring& url, HttpAnswer* out);
// GET through WinHTTP (it sends a '\' as %5C and non-ASCII as UTF-8, percent-encoded).
bool FetchWinHttp(const std::wstring& url, HttpAnswer* out);

std::string Sha256Cng(const std::string& bytes);

}  // namespace toolstest
