// The platform's floors for one large file (bench/updater/run.sh). Read loops on loopback
// that do nothing but read and drop the bytes, each over its own request:
//   http_floor HOST PORT PATH MODE CHUNK   prints "floor mode=<m> chunk=<c> bytes=<n> ms=<t>"
// MODE: winhttp-qda  WinHttpQueryDataAvailable, then WinHttpReadData of what arrived
//       winhttp      WinHttpReadData of CHUNK bytes straight
//       wininet-qda  InternetQueryDataAvailable, then InternetReadFile of what arrived
//       wininet      InternetReadFile of CHUNK bytes (HttpOpenRequest, no cache)
//       wininet-tls  the same over TLS (the certificate checked as the client does)
//       socket       a plain GET on a Winsock socket, recv of CHUNK bytes (the stack's floor)
// and ways of writing SIZE bytes from memory to a new file (flushed, as the placement does):
//   http_floor write PATH SIZE HOW          prints "write how=<h> bytes=<n> ms=<t>"
// HOW: chunks (16 MiB WriteFile calls), whole (one WriteFile), sequential (chunks with
//      FILE_FLAG_SEQUENTIAL_SCAN), noflush (chunks, no FlushFileBuffers)
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// WinINet and WinHTTP headers do not mix: the WinINet loop lives in http_floor_inet.cpp.
long long ViaWinInet(const wchar_t* host, INTERNET_PORT port, const wchar_t* path, DWORD chunk,
                     bool askFirst, bool secure);

namespace {

double Ms(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  ::QueryPerformanceFrequency(&f);
  return double(b.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart);
}

long long ViaWinHttp(const wchar_t* host, INTERNET_PORT port, const wchar_t* path, DWORD chunk,
                     bool askFirst) {
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = WinHttpConnect(session, host, port, 0);
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!request || !WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    return -1;
  }
  std::vector<char> buffer(chunk);
  long long total = 0;
  for (;;) {
    DWORD want = chunk, n = 0;
    if (askFirst) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) return -1;
      if (available == 0) break;
      if (available < want) want = available;
    }
    if (!WinHttpReadData(request, buffer.data(), want, &n)) return -1;
    if (n == 0) break;
    total += n;
  }
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return total;
}

long long ViaSocket(const char* host, unsigned short port, const char* path, DWORD chunk) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(host);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  std::string get = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host +
                    "\r\nConnection: close\r\n\r\n";
  send(s, get.data(), static_cast<int>(get.size()), 0);
  std::vector<char> buffer(chunk);
  long long total = 0;
  for (;;) {
    int n = recv(s, buffer.data(), static_cast<int>(chunk), 0);
    if (n <= 0) break;
    total += n;
  }
  closesocket(s);
  return total;  // headers included: a few hundred bytes
}

long long WriteWays(const char* path, size_t size, const std::string& how) {
  std::vector<char> data(size, 'x');
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (how == "sequential" ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  size_t step = how == "whole" ? size : size_t{16} << 20;
  long long total = 0;
  for (size_t at = 0; at < size; at += step) {
    DWORD chunk = static_cast<DWORD>(size - at < step ? size - at : step), done = 0;
    if (!WriteFile(file, data.data() + at, chunk, &done, nullptr) || done != chunk) break;
    total += done;
  }
  if (how != "noflush" && !FlushFileBuffers(file)) total = -1;
  CloseHandle(file);
  DeleteFileA(path);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "write") {
    LARGE_INTEGER t0, t1;
    ::QueryPerformanceCounter(&t0);
    long long n = WriteWays(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    ::QueryPerformanceCounter(&t1);
    std::printf("write how=%s bytes=%lld ms=%.1f\n", argv[4], n, Ms(t0, t1));
    return n < 0 ? 1 : 0;
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: http_floor HOST PORT PATH winhttp-qda|winhttp|wininet-qda|wininet|wininet-tls|socket CHUNK\n"
                 "       http_floor write PATH SIZE chunks|whole|sequential|noflush\n");
    return 2;
  }
  std::string mode = argv[4];
  DWORD chunk = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));
  unsigned short port = static_cast<unsigned short>(std::atoi(argv[2]));
  std::wstring host(argv[1], argv[1] + std::strlen(argv[1]));
  std::wstring path(argv[3], argv[3] + std::strlen(argv[3]));
  LARGE_INTEGER t0, t1;
  ::QueryPerformanceCounter(&t0);
  long long n = -1;
  if (mode == "winhttp-qda") n = ViaWinHttp(host.c_str(), port, path.c_str(), chunk, true);
  if (mode == "winhttp") n = ViaWinHttp(host.c_str(), port, path.c_str(), chunk, false);
  if (mode == "wininet-qda") n = ViaWinInet(host.c_str(), port, path.c_str(), chunk, true, false);
  if (mode == "wininet") n = ViaWinInet(host.c_str(), port, path.c_str(), chunk, false, false);
  if (mode == "wininet-tls") n = ViaWinInet(host.c_str(), port, path.c_str(), chunk, false, true);
  if (mode == "socket") n = ViaSocket(argv[1], port, argv[3], chunk);
  ::QueryPerformanceCounter(&t1);
  std::printf("floor mode=%s chunk=%lu bytes=%lld ms=%.1f\n", mode.c_str(),
              static_cast<unsigned long>(chunk), n, Ms(t0, t1));
  return n < 0 ? 1 : 0;
}
