/*
 * Turns a URL into its parts and a GET request's text, and judges the header block that comes
 * back. On the way out the URL split yields the host, port and path that the request builder takes
 * in 8-bit form. On the way back the status rules look at the first line alone, while the range
 * and length checks draw their fields from one shared header lookup. No state is kept between
 * calls, and each block reader stops at the given length or at the first zero byte, whichever
 * comes first.
 */
#include "HttpText.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace brannix {
namespace {

// Only A to Z change, by the fixed distance of 32 ('A' 65 to 'a' 97), so matching does not depend
// on the locale and other UTF-16 units compare as they are.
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

// The range from tab to CR also covers LF, vertical tab and form feed.
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading white space, optional sign, digits up to the first other character; saturates.
template <class Ch>
int64_t ReadDecimal(std::basic_string_view<Ch> text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // The largest int64_t is 9223372036854775807, so limit is that number without its last digit 7.
  // Testing before the multiplication keeps value from overflowing, which would be undefined for a
  // signed type.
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
    // An empty, non-numeric, zero or negative port text falls back to 80; a huge one is capped
    // before the cast, so it cannot wrap into another number.
    port = value <= 0 ? 80
                      : static_cast<int>(value > std::numeric_limits<int>::max()
                                             ? std::numeric_limits<int>::max()
                                             : value);
    host = host.substr(0, colon);
  }
  // Written only once every check has passed, so a refused URL leaves the caller's parts as they
  // were.
  out->host.assign(host);
  out->path.assign(path);
  out->port = port;
  return UrlParse::kOk;
}

bool IsNumericHost(std::u16string_view host) {
  // Only the characters are tested, not the shape of an address; an empty host passes too.
  for (char16_t c : host) {
    if (c != u'.' && (c < u'0' || c > u'9')) return false;
  }
  return true;
}

std::string LowBytes(std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  // The high byte is dropped, not converted: U+0142 becomes 0x42, "B".
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
  return bytes;
}

size_t BuildRequest(std::string_view host, std::string_view path, int32_t rangeFrom,
                    char* buf, std::string_view ifRange) {
  std::memset(buf, 0, kRequestBytes);
  std::string text;
  text.reserve(256 + host.size() + path.size());
  text.append("GET ").append(path).append(" HTTP/1.1\r\n");
  text.append("Host: ").append(host).append("\r\n");
  if (rangeFrom >= 0) {
    // The longest text, "2147483647-", takes 12 bytes with its terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%d-", static_cast<int>(rangeFrom));
    text.append("Range:bytes=").append(number).append("\r\n");
    // The rest of the file only while it is the one whose first part is on disk: a server
    // whose file has changed answers with the whole new one instead.
    if (!ifRange.empty()) text.append("If-Range: ").append(ifRange).append("\r\n");
  }
  text.append("Accept: */*\r\n");
  text.append("User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.1)\r\n");
  text.append("Connection: Keep-Alive\r\n");
  text.append("\r\n");
  // At least one of the zeroed bytes stays behind the text, so buf is a terminated string; on a
  // refusal it is all zeros.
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

bool FindHeaderValue(const char* block, size_t length, std::string_view name,
                     std::string_view* value) {
  std::string_view text(block, strnlen(block, length));
  // Every line after the first begins after a CR LF.
  for (size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2)) {
    size_t from = at + 2;
    // Too little is left for the name and its colon, and later lines would have even less. This
    // also keeps the index of the colon test inside the text.
    if (text.size() - from < name.size() + 1) break;
    std::string_view candidate = text.substr(from, name.size());
    // The candidate is as long as the name, so a match can only be at 0 and means equality.
    if (FindNoCase(candidate, name) != 0 || text[from + name.size()] != ':') continue;
    from += name.size() + 1;
    size_t end = text.find("\r\n", from);
    // A value without its line end may be cut short, so it is not handed out. Otherwise the first
    // matching line wins, and the value is a view into block with its leading blanks kept.
    if (end == std::string_view::npos) return false;
    *value = text.substr(from, end - from);
    return true;
  }
  return false;
}

namespace {

// Reads decimal digits at text[*at...]; false when there are none or they overflow.
bool TakeNumber(std::string_view text, size_t* at, int64_t* value) {
  size_t begin = *at;
  int64_t v = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    // Stops while there is still room for any further digit, so the step below cannot overflow;
    // unlike ReadDecimal, a number too big is a failure and not a capped value.
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
    v = v * 10 + (text[*at] - '0');
    ++*at;
  }
  *value = v;
  return *at > begin;
}

}  // namespace

bool RangedAnswerAccepted(const char* block, size_t length, int64_t firstByte, int64_t total) {
  std::string_view line = StatusLine(block, length);
  size_t space = line.find(' ');
  if (space == std::string_view::npos || line.compare(0, 5, "HTTP/") != 0) return false;
  // Four characters are taken so that a longer number such as "2060" is refused, while a line
  // ending right after "206" still passes.
  std::string_view code = line.substr(space + 1, 4);
  if (code != "206" && code != "206 ") return false;
  std::string_view range;
  if (!FindHeaderValue(block, length, "Content-Range", &range)) return false;
  size_t at = 0;
  while (at < range.size() && IsSpace(range[at])) ++at;
  // A shorter remainder cannot match, so the step of 6 that follows stays within the text.
  if (FindNoCase(range.substr(at, 6), std::string_view("bytes ")) != 0) return false;
  at += 6;
  while (at < range.size() && range[at] == ' ') ++at;
  int64_t first = 0, last = 0, size = 0;
  // The order matters: each end check comes before the character it guards, and at moves past "-"
  // and "/" as they are tested. From "bytes 500-999/1000" this reads 500 and 999 and leaves at on
  // the total.
  if (!TakeNumber(range, &at, &first) || at >= range.size() || range[at++] != '-' ||
      !TakeNumber(range, &at, &last) || at >= range.size() || range[at++] != '/') {
    return false;
  }
  if (first != firstByte || last < first) return false;
  if (at < range.size() && range[at] == '*') return at + 1 == range.size() || IsSpace(range[at + 1]);
  if (!TakeNumber(range, &at, &size)) return false;
  while (at < range.size() && IsSpace(range[at])) ++at;
  // Positions count from 0, so the last byte of 1000 is 999 and a last of 1000 is refused.
  return at == range.size() && size == total && last < size;
}

LengthRead ReadContentLength(const char* block, size_t length, int64_t* value) {
  std::string_view field;
  if (!FindHeaderValue(block, length, "Content-Length", &field) || field.empty()) {
    return LengthRead::kMissing;
  }
  // Leading blanks count towards the limit. Text within it can still exceed an int64_t, which
  // ReadDecimal then caps.
  if (field.size() > kContentLengthChars) return LengthRead::kTooLong;
  *value = ReadDecimal(field);
  return LengthRead::kValue;
}

}  // namespace brannix
