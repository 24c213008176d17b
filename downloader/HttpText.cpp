#include "HttpText.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace brannix {
namespace {

template <class Ch>
Ch LowerAscii(Ch c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Ch>(c + 32) : c;
}

// First occurrence of what in text, ASCII letters compared without case.
template <class Ch>
size_t FindNoCase(std::basic_string_view<Ch> text, std::basic_string_view<Ch> what) {
  if (what.size() > text.size()) return std::basic_string_view<Ch>::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && LowerAscii(text[i + k]) == LowerAscii(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::basic_string_view<Ch>::npos;
}

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading white space, optional sign, digits up to the first other character; saturates.
template <class Ch>
int64_t ReadDecimal(std::basic_string_view<Ch> text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  const int64_t limit = std::numeric_limits<int64_t>::max() / 10;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value > limit || (value == limit && digit > 7)) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::string_view StatusLine(const char* block, size_t length) {
  std::string_view text(block, strnlen(block, length));
  size_t end = text.find("\r\n");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

UrlParse ParseUrl(std::u16string_view url, UrlParts* out) {
  std::u16string_view cur = url;
  size_t scheme = FindNoCase(url, std::u16string_view(u"http://"));
  if (scheme != std::u16string_view::npos) cur = url.substr(scheme + 7);
  size_t slash = cur.find(u'/');
  if (slash == std::u16string_view::npos) return UrlParse::kNoPath;
  std::u16string_view host = cur.substr(0, slash);
  std::u16string_view path = cur.substr(slash);
  if (host.size() >= kHostChars) return UrlParse::kHostTooLong;
  if (path.size() >= kPathChars) return UrlParse::kPathTooLong;
  int port = 80;
  size_t colon = host.find(u':');
  if (colon != std::u16string_view::npos) {
    int64_t value = ReadDecimal(host.substr(colon + 1));
    port = value <= 0 ? 80
                      : static_cast<int>(value > std::numeric_limits<int>::max()
                                             ? std::numeric_limits<int>::max()
                                             : value);
    host = host.substr(0, colon);
  }
  out->host.assign(host);
  out->path.assign(path);
  out->port = port;
  return UrlParse::kOk;
}

bool IsNumericHost(std::u16string_view host) {
  for (char16_t c : host) {
    if (c != u'.' && (c < u'0' || c > u'9')) return false;
  }
  return true;
}

std::string LowBytes(std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
  return bytes;
}

size_t BuildRequest(std::string_view host, std::string_view path, int32_t rangeFrom,
                    char* buf) {
  std::memset(buf, 0, kRequestBytes);
  std::string text;
  text.reserve(256 + host.size() + path.size());
  text.append("GET ").append(path).append(" HTTP/1.1\r\n");
  text.append("Host: ").append(host).append("\r\n");
  if (rangeFrom >= 0) {
    char number[16];
    std::snprintf(number, sizeof number, "%d-", static_cast<int>(rangeFrom));
    text.append("Range:bytes=").append(number).append("\r\n");
  }
  text.append("Accept: */*\r\n");
  text.append("User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.1)\r\n");
  text.append("Connection: Keep-Alive\r\n");
  text.append("\r\n");
  if (text.size() > kRequestBytes - 1) return 0;
  std::memcpy(buf, text.data(), text.size());
  return text.size();
}

bool ProbeStatusAccepted(const char* block, size_t length) {
  std::string_view line = StatusLine(block, length);
  size_t at = line.find(" 200");
  if (at == std::string_view::npos) at = FindNoCase(line, std::string_view(" 206"));
  return at != std::string_view::npos && at > 0;
}

bool FetchStatusAccepted(const char* block, size_t length) {
  std::string_view line = StatusLine(block, length);
  size_t at = line.find(" 200");
  if (at == std::string_view::npos) at = line.find(" 206");
  return at != std::string_view::npos && at > 0;
}

bool ReceiverStatusAccepted(const char* block, size_t length) {
  std::string_view line = StatusLine(block, length);
  // The last two characters are cut off, so a plain "200 OK" (range ignored) is refused.
  line = line.size() > 2 ? line.substr(0, line.size() - 2) : std::string_view();
  if (line.size() > 100) line = line.substr(0, 100);
  return line.find("OK") != std::string_view::npos || line.find("206") != std::string_view::npos;
}

LengthRead ReadContentLength(const char* block, size_t length, int64_t* value) {
  std::string_view text(block, strnlen(block, length));
  static constexpr std::string_view kName = "Content-Length:";
  size_t at = FindNoCase(text, kName);
  if (at == std::string_view::npos || at == 0) return LengthRead::kMissing;
  size_t from = at + kName.size();
  size_t end = text.find("\r\n", from);
  if (end == std::string_view::npos || end == from) return LengthRead::kMissing;
  if (end - from > kContentLengthChars) return LengthRead::kTooLong;
  *value = ReadDecimal(text.substr(from, end - from));
  return LengthRead::kValue;
}

}  // namespace brannix
