// What the platform allows: N threads each receive one range of a file over its own
// connection in chunks of a given size and throw the bytes away (no file, no lock, no
// record), or, given an output file, write each chunk at its place in it with a positioned
// write (the file made at its full size first; no lock, no record). Run under Wine next to
// Brannix, it shows how much of Brannix's time is the cost of the receive calls themselves,
// and how much the writes into one file add.
//   recv_floor PORT PATH SIZE THREADS CHUNK [OUTPUT]  ->  "<MB/s> <receive calls>"
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Job {
  int port;
  std::string path;
  long long start, length;
  int chunk;
  long long calls = 0;
  HANDLE out = INVALID_HANDLE_VALUE;
  bool ok = false;
};

DWORD WINAPI Receive(void* param) {
  Job* job = static_cast<Job*>(param);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  to.sin_port = htons(static_cast<u_short>(job->port));
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
  std::string request = "GET " + job->path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                        std::to_string(job->start) + "-\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  // Skip the header a byte at a time, as the downloader does.
  char c, last[4] = {};
  while (!(last[0] == '\r' && last[1] == '\n' && last[2] == '\r' && last[3] == '\n')) {
    if (recv(s, &c, 1, 0) != 1) return 1;
    last[0] = last[1], last[1] = last[2], last[2] = last[3], last[3] = c;
  }
  std::vector<char> buffer(job->chunk);
  long long remaining = job->length;
  while (remaining > 0) {
    int want = remaining < job->chunk ? static_cast<int>(remaining) : job->chunk;
    int got = recv(s, buffer.data(), want, 0);
    if (got <= 0) break;
    if (job->out != INVALID_HANDLE_VALUE) {
      long long at = job->start + (job->length - remaining);
      OVERLAPPED place = {};
      place.Offset = static_cast<DWORD>(at);
      place.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD written = 0;
      if (!WriteFile(job->out, buffer.data(), static_cast<DWORD>(got), &written, &place) ||
          written != static_cast<DWORD>(got)) {
        break;
      }
    }
    remaining -= got;
    ++job->calls;
  }
  job->ok = remaining == 0;
  closesocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return 2;
  WSADATA data;
  WSAStartup(0x0202, &data);
  int port = std::atoi(argv[1]);
  long long size = std::atoll(argv[3]);
  int threads = std::atoi(argv[4]);
  int chunk = std::atoi(argv[5]);
  long long part = (size + threads - 1) / threads;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (argc == 7) {
    out = CreateFileA(argv[6], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = size;
    if (out == INVALID_HANDLE_VALUE || !SetFilePointerEx(out, end, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(out)) {
      std::printf("the output file cannot be made\n");
      return 1;
    }
  }
  std::vector<Job> jobs(threads);
  std::vector<HANDLE> handles;
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  for (int k = 0; k < threads; ++k) {
    long long start = part * k;
    long long length = start >= size ? 0 : (size - start < part ? size - start : part);
    jobs[k] = Job{port, argv[2], start, length, chunk};
    jobs[k].out = out;
    handles.push_back(CreateThread(nullptr, 0, Receive, &jobs[k], 0, nullptr));
  }
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  QueryPerformanceCounter(&t1);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  long long calls = 0;
  for (const Job& job : jobs) {
    if (!job.ok) {
      std::printf("a receiver failed\n");
      return 1;
    }
    calls += job.calls;
  }
  double seconds = static_cast<double>(t1.QuadPart - t0.QuadPart) / f.QuadPart;
  std::printf("%.1f %lld\n", size / 1e6 / seconds, calls);
  return 0;
}
