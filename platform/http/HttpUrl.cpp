/*
 * Cuts URL text into scheme, authority and target, and puts a Url back together as text. ParseUrl
 * checks the parts from left to right; ResolveLocation passes locations with a scheme or a leading
 * "//" through it, so they meet the same checks, and otherwise keeps the base's host and port. New
 * path and query text goes through TargetOf, which drops the fragment and escapes the rest. Both
 * public parsers build their result in a local, so a failed call sets only the error and leaves
 * *out as it was.
 */
#include "HttpUrl.h"

#include "text/Utf8.h"

#include <cwctype>

namespace http {
namespace {

bool IsAsciiAlpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Length of a leading "scheme:" (without the colon), or 0 when the text has none.
size_t SchemeLength(const std::wstring& text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() && (IsAsciiAlpha(text[i]) || IsAsciiDigit(text[i]) || text[i] == L'+' ||
                             text[i] == L'-' || text[i] == L'.')) {
    ++i;
  }
  // The colon has to end the run of scheme characters: "page?u=http:" gives 0 because the scan
  // stops at "?", while "host:8080" gives 4 and fails later in ParseUrl for want of "://".
  return i < text.size() && text[i] == L':' ? i : 0;
}


// Bytes that may not stand as they are in a request line: controls, space, non-ASCII and
// the characters no URL carries unescaped. "%" stays, so an escaped URL is kept as it is.
bool NeedsEscape(unsigned char b) {
  if (b <= 0x20 || b >= 0x7F) return true;
  switch (b) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// Escapes path and query text; characters outside UTF-16's valid pairs become U+FFFD.
std::string EscapeTarget(const std::wstring& text) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      uint32_t low = static_cast<uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of i skips the low half, which would otherwise become a U+FFFD of its own.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      c = 0xFFFD;
    }
    text::AppendUtf8(&utf8, c);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned, so that b >> 4 stays a valid index into kHex for values from
  // 0x80 up. U+00E9 is C3 A9 in UTF-8 and comes out as "%C3%A9".
  for (unsigned char b : utf8) {
    if (NeedsEscape(b)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

// Path and query up to the fragment, escaped; "/" when empty.
std::string TargetOf(const std::wstring& rest) {
  std::wstring part = rest.substr(0, rest.find(L'#'));
  // A query straight after the host still needs a path: "?a=1" becomes "/?a=1". ResolveLocation
  // counts on this slash and cuts it off again.
  if (part.empty() || part[0] != L'/') part.insert(0, 1, L'/');
  return EscapeTarget(part);
}

}  // namespace

bool ParseUrl(const std::wstring& text, Url* out, std::wstring* error) {
  size_t scheme = SchemeLength(text);
  if (scheme == 0 || text.compare(scheme, 3, L"://") != 0) {
    *error = L"Not an absolute URL";
    return false;
  }
  std::wstring name = text.substr(0, scheme);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  if (name != L"http" && name != L"https") {
    *error = L"Unsupported URL scheme \"" + text.substr(0, scheme) + L"\"";
    return false;
  }
  size_t start = scheme + 3;
  size_t end = text.find_first_of(L"/?#", start);
  if (end == std::wstring::npos) end = text.size();
  std::wstring authority = text.substr(start, end - start);
  if (authority.find(L'@') != std::wstring::npos) {
    *error = L"User names in URLs are not supported";
    return false;
  }
  Url url;
  url.secure = name == L"https";
  url.port = url.secure ? 443 : 80;
  size_t colon = authority.find(L':');
  // Without a colon the count is npos and the whole authority is the host. A bracketed IPv6
  // address is cut at its first colon and then refused for the "[".
  url.host = authority.substr(0, colon);
  if (url.host.empty()) {
    *error = L"The URL names no host";
    return false;
  }
  for (wchar_t c : url.host) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != L'-' && c != L'.' && c != L'_') {
      *error = L"Host name with a character it cannot hold";
      return false;
    }
  }
  if (colon != std::wstring::npos) {
    std::wstring port = authority.substr(colon + 1);
    unsigned long value = 0;
    for (wchar_t c : port) {
      // Testing the value before each further digit keeps it at 655359 or less, so a long run of
      // digits cannot overflow. 70000 merely marks a bad port for the range check below.
      if (!IsAsciiDigit(c) || value > 65535) {
        value = 70000;
        break;
      }
      value = value * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (!port.empty() && (value == 0 || value > 65535)) {
      *error = L"Bad port in the URL";
      return false;
    }
    if (!port.empty()) url.port = static_cast<uint16_t>(value);
  }
  url.target = TargetOf(text.substr(end));
  *out = std::move(url);
  return true;
}

bool ResolveLocation(const Url& base, const std::wstring& location, Url* out,
                     std::wstring* error) {
  if (location.empty()) {
    *error = L"Redirect without a location";
    return false;
  }
  Url next;
  if (SchemeLength(location) != 0 || location.compare(0, 2, L"//") == 0) {
    const std::wstring absolute =
        SchemeLength(location) != 0 ? location : (base.secure ? L"https:" : L"http:") + location;
    if (!ParseUrl(absolute, &next, error)) return false;
    if (base.secure && !next.secure) {
      *error = L"Redirect from https to http";
      return false;
    }
    *out = std::move(next);
    return true;
  }
  Url url = base;
  if (location[0] == L'/') {
    url.target = TargetOf(location);
  } else if (location[0] == L'?') {
    // With base "/p?a=1" and location "?b=2", TargetOf gives "/?b=2", and without its slash the
    // result is "/p?b=2".
    url.target = base.target.substr(0, base.target.find('?')) + TargetOf(location).substr(1);
  } else {
    // The query goes first, since a slash inside it would mislead rfind. Base "/a/b?x=1/2" with
    // location "c" gives "/a/" and then "/a/c".
    std::string path = base.target.substr(0, base.target.find('?'));
    path.erase(path.rfind('/') + 1);  // the target always starts with "/"
    std::string tail = TargetOf(location);
    url.target = path + tail.substr(1);
  }
  *out = std::move(url);
  return true;
}

std::wstring ToText(const Url& url) {
  std::wstring text = (url.secure ? L"https://" : L"http://") + url.host;
  if (url.port != (url.secure ? 443 : 80)) text += L":" + std::to_wstring(url.port);
  for (char c : url.target) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace http
