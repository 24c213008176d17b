// TDownLoader: the download object behind CreateComponent. Its operation table (after the
// three IUnknown slots) is a binary interface towards the suite's programs: keep the order.
// It holds the object's life and shared count; FetchFile and the size probe are its HTTP
// exchange's (HttpExchange.h), the segmented download its TSegmentedDownload's.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "ErrorText.h"
#include "HttpExchange.h"
#include "SegmentedDownload.h"

namespace brannix {

// {B6AA48B2-DBC6-4BFC-B68C-1B633F336EC7}
extern const uint8_t kDownloadComponentIid[16];

class TDownLoader final : public IUnknown {
 public:
  TDownLoader();

  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override;
  ULONG __stdcall AddRef() override;
  ULONG __stdcall Release() override;
  virtual bool __stdcall StartDownload(const wchar_t* url, const wchar_t* digest,
                                       int segmentCount, const wchar_t* localPath);
  virtual int __stdcall GetState();
  virtual bool __stdcall FetchFile(const wchar_t* url, const wchar_t* localPath);
  virtual bool __stdcall ContinueDownload();
  virtual wchar_t* __stdcall GetErrorText();
  virtual int64_t __stdcall GetRemoteSize();
  virtual void __stdcall StopDownload();
  virtual int64_t __stdcall GetDownloadedSize();

  // Used by CreateComponent when the socket library could not be started.
  void Destroy();

 private:
  ~TDownLoader() = default;  // only through Destroy

  ErrorText error_;
  THttpExchange http_{error_};
  TSegmentedDownload segmented_{error_, http_};
};

}  // namespace brannix
