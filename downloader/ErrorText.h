// The object's last-failure text: 512 UTF-16 characters that the host reads through
// GetErrorText. The host's thread and the receivers write it, one message at a time.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <string_view>

#include "Lock.h"

namespace brannix {

// Failures of an answer, beside the documented texts of the connection, and the documented
// ones that several steps share.
inline constexpr wchar_t kHttpStatusText[] = L"HTTP错误: %d.";     // the status code
inline constexpr wchar_t kBadAnswerText[] = L"HTTP应答无效.";       // no status, or a 206 of another range
inline constexpr wchar_t kHeaderTooLongText[] = L"HTTP应答头过长.";  // no end within 1024 bytes
inline constexpr wchar_t kNoLengthText[] = L"缺少Content-Length.";
inline constexpr wchar_t kChunkedProbeText[] = L"chunked应答, 文件大小未知.";
inline constexpr wchar_t kContentCodedText[] = L"不支持的Content-Encoding: %s.";
inline constexpr wchar_t kTransferCodedText[] = L"不支持的Transfer-Encoding: %s.";
inline constexpr wchar_t kBadChunkedText[] = L"chunked数据无效.";
inline constexpr wchar_t kEmptyFileText[] = L"文件大小为0.";
inline constexpr wchar_t kNoRangesText[] = L"服务器不支持分段下载.";
inline constexpr wchar_t kChangedText[] = L"服务器上的文件已更改.";
inline constexpr wchar_t kSendFailedText[] = L"Socket发送HTTP请求失败.";
inline constexpr wchar_t kNoAddressText[] = L"ServerIP或下载Url为空.";
inline constexpr wchar_t kNoNetworkText[] = L"网络连接已断开.";
inline constexpr wchar_t kReceiveFailedText[] = L"接收数据时出错.";

class ErrorText {
 public:
  ErrorText() { std::memset(text_, 0, sizeof text_); }
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  wchar_t* Text() { return text_; }

  // Formats the message (wsprintfW: "%d", "%s") and puts it in place of the old one. The
  // host reads the text without a lock, at any time: the new characters go over the old
  // before the old rest is cleared, so a read never finds the text empty between two
  // messages.
  void Set(const wchar_t* format, ...) {
    wchar_t message[1025];
    va_list args;
    va_start(args, format);
    wvsprintfW(message, format, args);
    va_end(args);
    message[511] = L'\0';
    const size_t length = lstrlenW(message) + 1;
    LockHold hold(lock_);
    std::memcpy(text_, message, length * sizeof(wchar_t));
    std::memset(text_ + length, 0, (512 - length) * sizeof(wchar_t));
  }

  // "创建文件失败: <path>." — a file the component could not create, open or replace.
  void SetFileError(const wchar_t* path) { Set(L"创建文件失败: %s.", path ? path : L""); }

  // A message with an 8-bit text from the server (a coding's name), each byte one
  // character, cut to 100.
  void SetWithName(const wchar_t* format, std::string_view name) {
    wchar_t wide[101] = {};
    for (size_t i = 0; i < name.size() && i < 100; ++i) {
      wide[i] = static_cast<unsigned char>(name[i]);
    }
    Set(format, wide);
  }

 private:
  wchar_t text_[512];
  TMyLock lock_;
};

}  // namespace brannix
