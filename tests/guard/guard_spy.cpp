// A Sablink.dll that stands between the guard and the real library (copied beside it as
// "Sablink.real.dll"): every operation the guard calls is forwarded and written, in call
// order, to "Sablink.calls.txt" in the same folder. Tests read the order of the guard's
// lookups and notifications from it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ITShareObj.h"

namespace {

// Set by DllMain before the export can be called. Beside needs it: with a null module handle,
// GetModuleFileNameW would give the path of the host program and not of this library.
HMODULE g_self = nullptr;

// Keeps the path up to and including the last backslash, so "C:\g\Sablink.dll" becomes "C:\g\"
// plus name.
std::wstring Beside(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(g_self, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + name;
}

// Opens, appends and closes for each line, so the record is complete even when the calling process
// is ended abruptly. Arguments the format does not use are ignored.
void Log(const char* format, unsigned a = 0, unsigned b = 0) {
  char line[96];
  int n = std::snprintf(line, sizeof line, format, a, b);
  HANDLE f = ::CreateFileW(Beside(L"Sablink.calls.txt").c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  // A line that cannot be recorded is dropped, and the forwarded call still goes ahead.
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
  ::CloseHandle(f);
}

class Spy : public ITShareObj {
 public:
  explicit Spy(ITShareObj* real) : real_(real) {}

  // The pointer handed out comes from the real object, so calls made through it would bypass the
  // record.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    Log("QueryInterface\n");
    return real_->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    Log("AddRef\n");
    return real_->AddRef();
  }
  // The count is that of the real object; the wrapper is not deleted here.
  ULONG STDMETHODCALLTYPE Release() override {
    Log("Release\n");
    return real_->Release();
  }
  bool STDMETHODCALLTYPE OpenShare(uint32_t id) override {
    Log("OpenShare %u\n", id);
    return real_->OpenShare(id);
  }
  void STDMETHODCALLTYPE CloseShare() override {
    Log("CloseShare\n");
    real_->CloseShare();
  }
  bool STDMETHODCALLTYPE RegisterApp(int32_t a, int32_t b, const wchar_t* name) override {
    Log("RegisterApp\n");
    return real_->RegisterApp(a, b, name);
  }
  // Records only the second word of the message, or 0 for a null message: "PostAppMsg 1000 55".
  bool STDMETHODCALLTYPE PostAppMsg(uint32_t id, const ShareMsg* msg) override {
    Log("PostAppMsg %u %u\n", id, msg ? msg->aWords[1] : 0);
    return real_->PostAppMsg(id, msg);
  }
  bool STDMETHODCALLTYPE GetAppMsg(ShareMsg* out) override {
    Log("GetAppMsg\n");
    return real_->GetAppMsg(out);
  }
  void STDMETHODCALLTYPE ClearAppMsgs() override {
    Log("ClearAppMsgs\n");
    real_->ClearAppMsgs();
  }
  // Forwards before logging, because the line carries the answer as 1 or 0; AttachShare does the
  // same.
  bool STDMETHODCALLTYPE IsAppAlive(uint32_t id) override {
    bool alive = real_->IsAppAlive(id);
    Log("IsAppAlive %u %u\n", id, alive);
    return alive;
  }
  bool STDMETHODCALLTYPE AttachShare() override {
    bool attached = real_->AttachShare();
    Log("AttachShare %u\n", attached);
    return attached;
  }

 private:
  ITShareObj* real_;
};

}  // namespace

// Logged before anything can fail, so even an unsuccessful attempt leaves a line. On failure *out
// is left untouched.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateComponent(const void* iid,
                                                                          void** out) {
  Log("CreateComponent\n");
  HMODULE real = ::LoadLibraryW(Beside(L"Sablink.real.dll").c_str());
  auto create =
      real ? reinterpret_cast<CreateComponentProc>(::GetProcAddress(real, "CreateComponent"))
           : nullptr;
  ITShareObj* object = nullptr;
  if (!create || create(iid, reinterpret_cast<void**>(&object)) != S_OK || !object) {
    return E_FAIL;
  }
  *out = new Spy(object);  // the guard never releases it; it ends its process instead
  return S_OK;
}

// Only the handle is kept here. The real library is loaded later, in CreateComponent, because
// LoadLibraryW must not be called under the loader lock.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  return TRUE;
}
