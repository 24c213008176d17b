// The object's last-failure text: 512 UTF-16 characters that the host reads through
// GetErrorText. The host's thread and the receivers write it, one message at a time.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "Lock.h"

namespace brannix {

class ErrorText {
 public:
  ErrorText() { std::memset(text_, 0, sizeof text_); }
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  wchar_t* Text() { return text_; }

  // Clears the whole text, then formats the message into it (wsprintfW: "%d", "%s").
  void Set(const wchar_t* format, ...) {
    wchar_t message[1025];
    va_list args;
    va_start(args, format);
    wvsprintfW(message, format, args);
    va_end(args);
    LockHold hold(lock_);
    std::memset(text_, 0, sizeof text_);
    lstrcpynW(text_, message, 512);
  }

  // "创建文件失败: <path>." — a file the component could not create, open or replace.
  void SetFileError(const wchar_t* path) { Set(L"创建文件失败: %s.", path ? path : L""); }

 private:
  wchar_t text_[512];
  TMyLock lock_;
};

}  // namespace brannix
