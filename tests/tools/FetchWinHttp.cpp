// WinHTTP apart from WinINet: their headers cannot share a unit.
#include <windows.h>
#include <winhttp.h>

#include <cstdlib>

#include "ToolsWin.h"

namespace toolstest {
namespace {

// Returns "" for a header that is absent and also for one longer than 255 characters, as the query
// fails in both cases.
std::string Header(HINTERNET request, DWORD which) {
  wchar_t buffer[256] = {};
  // The size is in bytes, not characters. Holding back one wchar_t of the zeroed buffer keeps a
  // terminator for the loop below.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  std::string out;
  // Each character is cut to its low byte, which keeps ASCII header text as it is.
  for (const wchar_t* p = buffer; *p; ++p) out.push_back(static_cast<char>(*p));
  return out;
}

}  // namespace

// True means the exchange ran to the end of the body, whatever the status: a 404 answer still
// returns true with status 404. A URL that does not fit host or path is refused before a handle is
// opened.
bool FetchWinHttp(const std::wstring& url, HttpAnswer* out) {
  *out = HttpAnswer();
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {}, path[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;
  HINTERNET session = WinHttpOpen(L"tools-test", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // Each handle needs the one before it, so a failure leaves the later ones null and ok false.
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", path, nullptr,
                                                      WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                 : nullptr;
  bool ok = request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            WinHttpReceiveResponse(request, nullptr);
  if (ok) {
    out->status = std::atoi(Header(request, WINHTTP_QUERY_STATUS_CODE).c_str());
    out->contentLength = Header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    out->contentEncoding = Header(request, WINHTTP_QUERY_CONTENT_ENCODING);
    char buffer[8192];
    DWORD n = 0;
    // A successful read of 0 bytes is the end of the body. A failed read also ends the loop but
    // leaves ok false, with the part already read still in out->body.
    while ((ok = WinHttpReadData(request, buffer, sizeof buffer, &n) != FALSE) && n > 0) {
      out->body.append(buffer, n);
    }
  }
  // Handles are closed in the reverse order of opening, the request before its connection and
  // session.
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return ok;
}

}  // namespace toolstest
