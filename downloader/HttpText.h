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
// form, otherwise the ranged one ("Range:bytes=<rangeFrom>-", then "If-Range: <ifRange>" when
// one is given). Returns the request's length, or 0 when it would not fit in 1023 bytes.
size_t BuildRequest(std::string_view host, std::string_view path, int32_t rangeFrom,
                    char* buf, std::string_view ifRange = {});

// The header block ends with CR LF CR LF at index i (only counted when i > 3).
inline bool IsHeaderEnd(const uint8_t* buf, size_t i) {
  return i > 3 && buf[i] == '\n' && buf[i - 1] == '\r' && buf[i - 2] == '\n' &&
         buf[i - 3] == '\r';
}

enum class HeaderRead { kComplete, kReceiveError, kClosed, kNoEnd };

// Reads a header block into buf (kHeaderBytes, zeroed by the caller) the way a socket gives
// it, in as few receives as the data allows: peek(dst, n) copies up to n waiting bytes
// without taking them (it waits for one at least; 0 when the peer closed, below 0 on an
// error) and take(dst, n) takes n bytes a peek has shown (returning n). Only the block's
// own bytes are taken, so the body that follows stays unread in the socket, and the
// outcome is that of reading one byte per receive: the same bytes, result and *length
// (the number of bytes stored; the rest of buf stays zero).
template <class Peek, class Take>
HeaderRead ReadHeaderBlock(uint8_t* buf, Peek&& peek, Take&& take, size_t* length) {
  size_t have = 0;
  while (have < kHeaderBytes) {
    const int seen = peek(buf + have, kHeaderBytes - have);
    if (seen <= 0 || static_cast<size_t>(seen) > kHeaderBytes - have) {
      *length = have;
      return seen == 0 ? HeaderRead::kClosed : HeaderRead::kReceiveError;
    }
    const size_t shown = have + static_cast<size_t>(seen);
    size_t upTo = shown;
    bool complete = false;
    for (size_t i = have; i < shown; ++i) {
      if (IsHeaderEnd(buf, i)) {
        upTo = i + 1;
        complete = true;
        break;
      }
    }
    for (size_t i = upTo; i < shown; ++i) buf[i] = 0;  // body bytes the peek copied
    const int wanted = static_cast<int>(upTo - have);
    if (take(buf + have, wanted) != wanted) {
      *length = have;
      return HeaderRead::kReceiveError;
    }
    have = upTo;
    if (complete) {
      *length = have;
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
