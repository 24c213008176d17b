// The component's HTTP text rules, without sockets: URL split, request text, the end of a
// header block, the three status-line rules and the Content-Length reader. Compiles in the
// Windows and the native build; texts are UTF-16 code units (char16_t) as in the object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brannix {

// Field sizes of the download object, in characters (with the terminating zero).
constexpr size_t kHostChars = 80;
constexpr size_t kPathChars = 1024;
constexpr size_t kAddressChars = 40;
constexpr size_t kHeaderBytes = 1024;
constexpr size_t kRequestBytes = 1024;
constexpr size_t kContentLengthChars = 23;

enum class UrlParse {
  kOk,
  kNoPath,       // no "/" after the host: nothing changes
  kHostTooLong,  // host part (with its port) of 80 characters or more
  kPathTooLong,  // path of 1024 characters or more
};

struct UrlParts {
  std::u16string host;  // without the port
  std::u16string path;  // from the first "/"
  int port = 80;
};

// Splits url after an optional "http://" (any letter case) into host, port and path.
UrlParse ParseUrl(std::u16string_view url, UrlParts* out);

// True when every character is "." or a decimal digit (the host is taken as the address).
bool IsNumericHost(std::u16string_view host);

// The 8-bit form of a text: the low byte of each UTF-16 unit.
std::string LowBytes(std::u16string_view text);

// Builds a GET request into buf (kRequestBytes, zeroed first). rangeFrom < 0 gives the plain
// form, otherwise the ranged one ("Range:bytes=<rangeFrom>-"). Returns the request's length,
// or 0 when it would not fit in 1023 bytes.
size_t BuildRequest(std::string_view host, std::string_view path, int32_t rangeFrom,
                    char* buf);

// The header block ends with CR LF CR LF at index i (only counted when i > 3).
inline bool IsHeaderEnd(const uint8_t* buf, size_t i) {
  return i > 3 && buf[i] == '\n' && buf[i - 1] == '\r' && buf[i - 2] == '\n' &&
         buf[i - 3] == '\r';
}

enum class HeaderRead { kComplete, kReceiveError, kClosed, kNoEnd };

// Reads a header block one byte at a time into buf (kHeaderBytes). recvOne(uint8_t*) acts like
// recv of one byte: 1 on a byte, 0 when the peer closed, below 0 on an error. *length gets the
// number of bytes stored.
template <class RecvOne>
HeaderRead ReadHeaderBlock(uint8_t* buf, RecvOne&& recvOne, size_t* length) {
  for (size_t i = 0; i < kHeaderBytes; ++i) {
    int got = recvOne(buf + i);
    if (got < 0) {
      *length = i;
      return HeaderRead::kReceiveError;
    }
    if (got == 0) {
      *length = i;
      return HeaderRead::kClosed;
    }
    if (IsHeaderEnd(buf, i)) {
      *length = i + 1;
      return HeaderRead::kComplete;
    }
  }
  *length = kHeaderBytes;
  return HeaderRead::kNoEnd;
}

// Status-line rules over a header block of `length` bytes.
bool ProbeStatusAccepted(const char* block, size_t length);  // " 200", else " 206" any case
bool FetchStatusAccepted(const char* block, size_t length);  // " 200", else " 206"

// A receiver's answer to "Range:bytes=<firstByte>-" of a file of `total` bytes: only status
// 206 with a Content-Range "bytes <first>-<last>/<total or *>" whose first byte is the one
// asked for, whose last lies at or after it and whose total, when given, is `total`.
bool RangedAnswerAccepted(const char* block, size_t length, int64_t firstByte, int64_t total);

// The value of header field `name` (without its colon): the text after "<name>:" up to the
// line's CR LF, where the name stands whole, in any letter case, at the start of a line
// after the status line. False when there is no such line (or it has no CR LF).
bool FindHeaderValue(const char* block, size_t length, std::string_view name,
                     std::string_view* value);

enum class LengthRead { kValue, kMissing, kTooLong };

// Reads "Content-Length:" (any case) of a header block. kValue sets *value (which may be
// negative or huge; the caller judges the range); kMissing when the field or its line end is
// absent; kTooLong when its text has more than 23 characters.
LengthRead ReadContentLength(const char* block, size_t length, int64_t* value);

}  // namespace brannix
