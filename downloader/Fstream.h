// TFStream: the file wrapper the downloader writes through. Every operation does nothing
// and answers 0 or false while the file is not open.
#pragma once
#include <windows.h>

#include <cstdint>

#include "win/UniqueHandle.h"

namespace brannix {

class TFStream {
 public:
  enum Mode : unsigned {
    kCreate = 0x01,      // read and write, created or emptied; 0x02 and 0x04 ignored
    kRead = 0x02,        // without kCreate: the file must exist
    kWrite = 0x04,
    kShareRead = 0x08,
    kShareWrite = 0x10,
    kExclusive = 0x20,   // overrides the two share bits
  };
  static constexpr unsigned kCreateShareRead = kCreate | kShareRead;            // 9
  static constexpr unsigned kOpenReadWrite = kRead | kWrite | kShareRead;       // 14

  TFStream(const wchar_t* path, unsigned mode);
  ~TFStream();
  TFStream(const TFStream&) = delete;
  TFStream& operator=(const TFStream&) = delete;

  bool IsOpen() const { return open_; }
  HANDLE Handle() const { return handle_.get(); }
  DWORD Write(const void* buffer, DWORD count);
  // Writes at offset in one positioned write (no seek first); bytes written.
  DWORD WriteAt(int64_t offset, const void* buffer, DWORD count);
  DWORD Read(void* buffer, DWORD count);
  DWORD Seek(LONG distance, DWORD origin);
  int64_t Seek64(DWORD origin, int64_t distance);
  bool SetSize(int64_t size);
  int64_t Size() const;
  void Close();

 private:
  win::UniqueFile handle_;
  bool open_ = false;
};

}  // namespace brannix
