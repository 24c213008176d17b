/* How a host written in plain C sees Brannix.dll: the factory and the object's operation
   table as a struct of function pointers, nothing taken from the library's own headers. */
#pragma once
#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BrannixObject BrannixObject;

typedef struct BrannixVtbl {
  HRESULT(__stdcall* QueryInterface)(BrannixObject* self, const uint8_t* iid, void** out);
  ULONG(__stdcall* AddRef)(BrannixObject* self);
  ULONG(__stdcall* Release)(BrannixObject* self);
  uint8_t(__stdcall* StartDownload)(BrannixObject* self, const wchar_t* url,
                                    const wchar_t* digest, int segments, const wchar_t* path);
  int(__stdcall* GetState)(BrannixObject* self);
  uint8_t(__stdcall* FetchFile)(BrannixObject* self, const wchar_t* url, const wchar_t* path);
  uint8_t(__stdcall* ContinueDownload)(BrannixObject* self);
  const wchar_t*(__stdcall* GetErrorText)(BrannixObject* self);
  int64_t(__stdcall* GetRemoteSize)(BrannixObject* self);
  void(__stdcall* StopDownload)(BrannixObject* self);
  int64_t(__stdcall* GetDownloadedSize)(BrannixObject* self);
} BrannixVtbl;

struct BrannixObject {
  const BrannixVtbl* vtbl;
};

typedef HRESULT(__stdcall* BrannixCreateComponent)(const uint8_t* iid, void** out);

/* {B6AA48B2-DBC6-4BFC-B68C-1B633F336EC7} in memory order. */
static const uint8_t kBrannixIid[16] = {0xB2, 0x48, 0xAA, 0xB6, 0xC6, 0xDB, 0xFC, 0x4B,
                                        0xB6, 0x8C, 0x1B, 0x63, 0x3F, 0x33, 0x6E, 0xC7};
static const uint8_t kUnknownIid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

/* Brannix's states as GetState reports them. */
enum { kBrannixIdle = 0, kBrannixDownloading = 1, kBrannixStopped = 2, kBrannixFailed = 3,
       kBrannixCompleted = 4 };

#ifdef __cplusplus
}
#endif
