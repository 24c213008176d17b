// Shared pieces of the download component's Windows tests: the library under test loaded
// through its export, the fixture servers' addresses and logs, and waiting with the
// thread's messages dispatched (the monitor runs on this thread's timer).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BrannixHost.h"

namespace dltest {

// build\testbin\<variant>\Brannix.dll: "brannix-loopback" (probe names that resolve here),
// "brannix-fallback" (first name fails), "brannix-offline" (neither resolves).
std::wstring VariantDll(const wchar_t* variant);
// The loopback variant, loaded once for the test program.
BrannixCreateComponent Factory();

// An object from CreateComponent, released twice at the end (the count a lone object has).
class Object {
 public:
  Object();
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  BrannixObject* get() const { return o_; }
  const BrannixVtbl* operator->() const { return o_->vtbl; }

  bool Start(const std::wstring& url, const std::wstring& digest, int segments,
             const std::wstring& path);
  bool Fetch(const std::wstring& url, const std::wstring& path);
  int State() const;
  std::wstring Error() const;
  int64_t Downloaded() const;
  // Dispatches messages until the state is no longer "downloading"; returns it.
  int WaitEnd(DWORD timeoutMs = 30000) const;
  // Hands the object over (the caller releases it).
  BrannixObject* Detach();

 private:
  BrannixObject* o_ = nullptr;
};

// Dispatches messages until the running download has at least bytes in (false when it
// ended or 20 s passed first).
bool WaitFor(const Object& o, int64_t bytes);

// Fixture folder (servers' files and logs), with a trailing separator.
std::wstring FixtureDir();
std::wstring NginxUrl(const std::wstring& name);
std::wstring FaultUrl(const std::wstring& token, const std::wstring& scenario, size_t size);
// The fault server's second port, which takes only `connections` more connections from now on
// (false when the server could not be told).
bool ArmLimited(int connections);
std::wstring LimitedUrl(const std::wstring& token, size_t size);
// A token no other test used in this run.
std::wstring NewToken();
// The fault server's body pattern for [start, end).
std::string FaultBody(size_t start, size_t end);
// Raw bytes of every request the fault server got for token.
std::string FaultRequests(const std::wstring& token);
// Range values ("bytes=N-") nginx logged for requests whose URI is uri, in order.
std::vector<std::string> NginxRanges(const std::string& uri);
std::string SourceFile(const std::wstring& name);  // a file nginx serves

// The resume record at the end of a record file, as a test reads it from disk.
struct DiskRecord {
  uint8_t head[20] = {};  // digest bytes and the zero field
  int32_t count = 0;
  int64_t start[10] = {}, length[10] = {}, received[10] = {};
  int64_t Received() const;
};
bool ReadDiskRecord(const std::wstring& mapPath, DiskRecord* out);

std::string Utf8(const std::wstring& text);
void Pump(DWORD ms);

constexpr wchar_t kDigest[] = L"0123456789abcdef0123456789ABCDEF";

}  // namespace dltest
