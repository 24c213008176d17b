// The download object's life, its operation table and CreateComponent.
#include "Httpdownloader.h"

#include <cstring>
#include <new>

namespace brannix {

const uint8_t kDownloadComponentIid[16] = {0xB2, 0x48, 0xAA, 0xB6, 0xC6, 0xDB, 0xFC, 0x4B,
                                           0xB6, 0x8C, 0x1B, 0x63, 0x3F, 0x33, 0x6E, 0xC7};

namespace {

const uint8_t kUnknownIid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// One count shared by every object: constructions and added references together. Host
// threads change it at once, so every change is interlocked.
volatile LONG g_componentCount = 0;

// Receivers whose sockets were shut leave within milliseconds; this bounds the wait for
// them all the same.
constexpr DWORD kDestroyWaitMs = 2 * kReceiveTimeoutMs;

}  // namespace

TDownLoader::TDownLoader() {
  int error = 0;
  if (!StartSocketLibrary(&error)) {
    error_.Set(L"Failed to initial winsock enviroment!,error no: %d.", error);
    return;  // the count is not raised: CreateComponent destroys the object
  }
  InterlockedIncrement(&g_componentCount);
}

void TDownLoader::Destroy() {
  // Receivers use the record file, the lock and the record until they have left; one that
  // does not leave keeps the object allocated rather than freed under it.
  bool left = segmented_.Shutdown(kDestroyWaitMs);
  if (g_componentCount == 0) EndSocketLibrary();
  if (!left) return;
  delete this;
}

HRESULT __stdcall TDownLoader::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_FAIL;
  if (std::memcmp(&iid, kDownloadComponentIid, 16) == 0 ||
      std::memcmp(&iid, kUnknownIid, 16) == 0) {
    *out = this;
    AddRef();
    return 0;
  }
  *out = nullptr;
  return E_FAIL;
}

ULONG __stdcall TDownLoader::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&g_componentCount));
}

ULONG __stdcall TDownLoader::Release() {
  // Never below 0: a release of a count that is already 0 keeps it there (and destroys).
  LONG now = g_componentCount;
  for (;;) {
    const LONG next = now > 0 ? now - 1 : 0;
    const LONG seen = InterlockedCompareExchange(&g_componentCount, next, now);
    if (seen == now) {
      now = next;
      break;
    }
    now = seen;
  }
  if (now == 0) Destroy();
  return static_cast<ULONG>(now);
}

int __stdcall TDownLoader::GetState() { return HostState(segmented_.State()); }
wchar_t* __stdcall TDownLoader::GetErrorText() { return error_.Text(); }
int64_t __stdcall TDownLoader::GetRemoteSize() { return http_.RemoteSize(); }
int64_t __stdcall TDownLoader::GetDownloadedSize() { return segmented_.Received(); }

bool __stdcall TDownLoader::StartDownload(const wchar_t* url, const wchar_t* digest,
                                          int segmentCount, const wchar_t* localPath) {
  try {
    return segmented_.Start(url, digest ? digest : L"", segmentCount,
                            localPath ? localPath : L"");
  } catch (...) {
    return false;
  }
}

bool __stdcall TDownLoader::ContinueDownload() {
  try {
    return segmented_.Continue();
  } catch (...) {
    return false;
  }
}

void __stdcall TDownLoader::StopDownload() { segmented_.Stop(); }

bool __stdcall TDownLoader::FetchFile(const wchar_t* url, const wchar_t* localPath) {
  try {
    return http_.FetchFile(url, localPath ? localPath : L"");
  } catch (...) {
    return false;
  }
}

}  // namespace brannix

using brannix::TDownLoader;

extern "C" __declspec(dllexport) HRESULT __stdcall CreateComponent(const uint8_t* iid,
                                                                   void** out) {
  HRESULT result = E_FAIL;
  if (!iid || !out || std::memcmp(iid, brannix::kDownloadComponentIid, 16) != 0) return result;
  TDownLoader* object = new (std::nothrow) TDownLoader();
  if (!object) return result;
  if (brannix::SocketLibraryStarted()) {
    return object->QueryInterface(*reinterpret_cast<const IID*>(iid), out);
  }
  object->Destroy();
  return result;
}
