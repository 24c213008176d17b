// Any URL text (from configuration or a redirect's Location): what comes out as a request
// target is a line-safe "/..." text, whatever went in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpUrl.h"

namespace {

void CheckTarget(const http::Url& url) {
  const std::string& t = url.target;
  if (t.empty() || t[0] != '/') __builtin_trap();
  for (unsigned char c : t) {
    if (c <= 0x20 || c >= 0x7F || c == '#') __builtin_trap();
  }
  if (url.host.empty() || url.port == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two texts of 16-bit units, split at the first 0x0000 unit: a URL and a Location.
  std::wstring texts[2];
  int which = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    wchar_t c = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (c == 0 && which == 0) {
      which = 1;
      continue;
    }
    texts[which].push_back(c);
  }
  http::Url base, next;
  std::wstring error;
  if (!http::ParseUrl(texts[0], &base, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  CheckTarget(base);
  if (http::ResolveLocation(base, texts[1], &next, &error)) CheckTarget(next);
  http::ToText(base);
  return 0;
}
