// The WinINet read loop of http_floor (its headers clash with WinHTTP's).
#include <windows.h>
#include <wininet.h>

#include <vector>

// Downloads one resource with a GET and drops the bytes, returning how many arrived or -1 on
// failure; every read overwrites the same chunk-sized buffer.
long long ViaWinInet(const wchar_t* host, INTERNET_PORT port, const wchar_t* path, DWORD chunk,
                     bool askFirst, bool secure) {
  HINTERNET session = InternetOpenW(L"floor", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection =
      InternetConnectW(session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  // Reload and no-cache-write keep the WinINet cache out of it, so a repeated run still measures
  // the transfer.
  HINTERNET request =
      HttpOpenRequestW(connection, L"GET", path, nullptr, nullptr, nullptr,
                       INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD |
                           (secure ? INTERNET_FLAG_SECURE : 0),
                       0);
  if (!request || !HttpSendRequestW(request, nullptr, 0, nullptr, 0)) return -1;
  std::vector<char> buffer(chunk);
  long long total = 0;
  for (;;) {
    DWORD want = chunk, n = 0;
    if (askFirst) {
      DWORD available = 0;
      if (!InternetQueryDataAvailable(request, &available, 0, 0)) return -1;
      if (available == 0) break;
      // With a chunk of 65536, 8192 available asks for 8192; 100000 asks for 65536 and leaves the
      // rest to later passes.
      if (available < want) want = available;
    }
    if (!InternetReadFile(request, buffer.data(), want, &n)) return -1;
    // A successful read of zero bytes marks the end of the body.
    if (n == 0) break;
    total += n;
  }
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
  InternetCloseHandle(session);
  return total;
}

