// URLs of the HTTP client: http and https, split into what a request needs. Portable, so
// that it is tested and fuzzed natively; the request target comes out escaped (spaces,
// controls and non-ASCII characters as %XX of their UTF-8 bytes; '%' is kept, so an escaped
// URL goes out as it is), ready for the request line.
#pragma once
#include <cstdint>
#include <string>

namespace http {

struct Url {
  bool secure = false;  // https: TLS, the server's certificate checked
  std::wstring host;    // a name or dotted address, as written
  uint16_t port = 80;   // 443 by default for https
  std::string target;  // path with its query, starting with "/"; no fragment
};

// Splits an absolute http or https URL. False with a reason for anything else: another scheme, no
// host, a bad port, user names, characters a host name cannot hold.
bool ParseUrl(const std::wstring& text, Url* out, std::wstring* error);

// The URL a redirect's Location names, taken against the URL that was answered: absolute,
// scheme-relative ("//host/..."), absolute path ("/...") or relative to the answered path.
// A redirect from https to plain http is refused: it would drop the server's check.
bool ResolveLocation(const Url& base, const std::wstring& location, Url* out,
                     std::wstring* error);

// "http[s]://host[:port]/target" for messages.
std::wstring ToText(const Url& url);

}  // namespace http
