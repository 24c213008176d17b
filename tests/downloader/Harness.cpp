/*
 * Drives download objects from a test and gathers the evidence to check them against. Object
 * forwards to the vtable of a component made by the library's exported factory, and the waiting
 * calls alternate between polling that object and Pump, so the thread's messages keep flowing
 * while a transfer runs. URLs are built from port numbers read out of the fixture folder, so the
 * servers must have written those files before the first URL is asked for. Afterwards the server
 * logs, the expected bodies and the resume record on disk are read back as plain bytes.
 */
#include "Harness.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "TestSupport.h"

namespace dltest {
namespace {

// Text that does not begin with a number gives port 0.
int PortFile(const wchar_t* name) {
  std::string text;
  testsupport::ReadFileBytes(FixtureDir() + name, &text);
  return std::atoi(text.c_str());
}

}  // namespace

std::wstring VariantDll(const wchar_t* variant) {
  return testsupport::TestBinDir() + variant + L"\\Brannix.dll";
}

BrannixCreateComponent Factory() {
  // The static keeps the first outcome for the whole process: a failed load stays null and is not
  // retried. The library is not freed here, so the function pointer stays valid.
  static BrannixCreateComponent create = [] {
    HMODULE library = LoadLibraryW(VariantDll(L"brannix-loopback").c_str());
    return library ? reinterpret_cast<BrannixCreateComponent>(reinterpret_cast<void*>(
                         GetProcAddress(library, "CreateComponent")))
                   : nullptr;
  }();
  return create;
}

Object::Object() {
  BrannixCreateComponent create = Factory();
  if (create) create(kBrannixIid, reinterpret_cast<void**>(&o_));
}

Object::~Object() {
  // Null after Detach or a failed creation, and then there is nothing to release.
  if (o_) {
    o_->vtbl->Release(o_);
    o_->vtbl->Release(o_);
  }
}

// Clears o_ so the destructor skips its releases. The forwarding methods go through o_ and must
// not be called afterwards.
BrannixObject* Object::Detach() {
  BrannixObject* o = o_;
  o_ = nullptr;
  return o;
}

bool Object::Start(const std::wstring& url, const std::wstring& digest, int segments,
                   const std::wstring& path) {
  return o_->vtbl->StartDownload(o_, url.c_str(), digest.c_str(), segments, path.c_str()) != 0;
}

bool Object::Fetch(const std::wstring& url, const std::wstring& path) {
  return o_->vtbl->FetchFile(o_, url.c_str(), path.c_str()) != 0;
}

int Object::State() const { return o_->vtbl->GetState(o_); }
std::wstring Object::Error() const { return o_->vtbl->GetErrorText(o_); }
int64_t Object::Downloaded() const { return o_->vtbl->GetDownloadedSize(o_); }

int Object::WaitEnd(DWORD timeoutMs) const {
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20,
  // or 32 ms.
  DWORD begin = GetTickCount();
  while (State() == kBrannixDownloading && GetTickCount() - begin < timeoutMs) Pump(5);
  // After a timeout this is still kBrannixDownloading, which tells the caller that the download
  // did not end.
  return State();
}

bool WaitFor(const Object& o, int64_t bytes) {
  DWORD begin = GetTickCount();
  while (o.Downloaded() < bytes && o.State() == kBrannixDownloading &&
         GetTickCount() - begin < 20000) {
    Pump(5);
  }
  // Counted again after the loop, so a download that finished with enough bytes is a success
  // although its state ended the wait.
  return o.Downloaded() >= bytes;
}

void Pump(DWORD ms) {
  DWORD begin = GetTickCount();
  do {
    // With no handles this wakes on input or after ms. Input can wake it early, so the outer loop
    // repeats until ms have passed; even Pump(0) drains the queue once.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  } while (GetTickCount() - begin < ms);
}

std::wstring FixtureDir() {
  static std::wstring dir = testsupport::FixtureDirFromEnv(L"BRANNIX_FIXTURE");
  return dir;
}

std::wstring NginxUrl(const std::wstring& name) {
  static int port = PortFile(L"nginx.port");
  return L"http://127.0.0.1:" + std::to_wstring(port) + L"/" + name;
}

std::wstring FaultUrl(const std::wstring& token, const std::wstring& scenario, size_t size) {
  static int port = PortFile(L"fault.port");
  return L"http://127.0.0.1:" + std::to_wstring(port) + L"/" + token + L"/" + scenario + L"/" +
         std::to_wstring(size);
}

bool ArmLimited(int connections) {
  testsupport::TempDir dir(L"brannix-arm");
  Object o;
  // The count travels in the URL's size place: ArmLimited(3) fetches /token/arm/3.
  return o.Fetch(FaultUrl(NewToken(), L"arm", static_cast<size_t>(connections)), dir / L"ok");
}

std::wstring LimitedUrl(const std::wstring& token, size_t size) {
  static int port = PortFile(L"limited.port");
  return L"http://127.0.0.1:" + std::to_wstring(port) + L"/" + token + L"/ok/" +
         std::to_wstring(size);
}

std::wstring NewToken() {
  static int next = 0;
  // The x keeps process 12 with count 31 (t12x31) apart from process 123 with count 1 (t123x1).
  return L"t" + std::to_wstring(GetCurrentProcessId()) + L"x" + std::to_wstring(++next);
}

std::string FaultBody(size_t start, size_t end) {
  std::string bytes;
  // Each byte depends on its absolute offset, so a range can be checked without the bytes before
  // it. The i / 251 term breaks the 256-byte period: offset 0 gives 0, offset 256 gives 1.
  for (size_t i = start; i < end; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  return bytes;
}

std::string FaultRequests(const std::wstring& token) {
  std::string bytes;
  testsupport::ReadFileBytes(FixtureDir() + L"requests\\" + token + L".req", &bytes);
  return bytes;
}

std::vector<std::string> NginxRanges(const std::string& uri) {
  std::string log;
  testsupport::ReadFileBytes(FixtureDir() + L"nginx\\access.log", &log);
  std::vector<std::string> ranges;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // The added space demands the whole URI, so /a does not also match /a.bin.
    if (line.compare(0, uri.size() + 1, uri + " ") != 0) continue;
    size_t open = line.find("range=[");
    size_t close = line.find(']', open);
    if (open != std::string::npos && close != std::string::npos) {
      // Skips the 7 characters of "range=[", so range=[bytes=100-] yields bytes=100-.
      ranges.push_back(line.substr(open + 7, close - open - 7));
    }
  }
  return ranges;
}

std::string SourceFile(const std::wstring& name) {
  std::string bytes;
  std::wstring path = FixtureDir() + L"www\\" + name;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  testsupport::ReadFileBytes(path, &bytes);
  return bytes;
}

int64_t DiskRecord::Received() const {
  int64_t sum = 0;
  // The count comes from disk and may be anything; the second bound keeps the sum inside the
  // array.
  for (int k = 0; k < count && k < 10; ++k) sum += received[k];
  return sum;
}

bool ReadDiskRecord(const std::wstring& mapPath, DiskRecord* out) {
  // The downloader may hold the file open for writing meanwhile.
  HANDLE file = CreateFileW(mapPath.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char r[264];
  LARGE_INTEGER back;
  // 264 bytes are 20 of head, 4 of count and ten segments of 24. In a shorter file the seek would
  // land before the start and fails, so the result is false and out is untouched.
  back.QuadPart = -264;
  DWORD got = 0;
  bool ok = SetFilePointerEx(file, back, nullptr, FILE_END) &&
            ReadFile(file, r, sizeof r, &got, nullptr) && got == sizeof r;
  CloseHandle(file);
  if (!ok) return false;
  std::memcpy(out->head, r, 20);
  std::memcpy(&out->count, r + 20, 4);
  // Segment 2, for example, has its start at byte 72, length at 80 and received at 88. All ten
  // slots are copied, whatever count says.
  for (int k = 0; k < 10; ++k) {
    std::memcpy(&out->start[k], r + 24 + 24 * k, 8);
    std::memcpy(&out->length[k], r + 32 + 24 * k, 8);
    std::memcpy(&out->received[k], r + 40 + 24 * k, 8);
  }
  return true;
}

std::string Utf8(const std::wstring& text) { return testsupport::Narrow(text); }

}  // namespace dltest
