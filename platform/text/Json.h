// A JSON string literal of UTF-8 text, for the tools' --json output. Header only.
#pragma once
#include <cstdio>
#include <string>

namespace text {

// The text in double quotes, with '"' and '\' escaped and control bytes as \u00XX.
inline std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace text
