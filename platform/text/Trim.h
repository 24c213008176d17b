// The blanks around a text, as the suite's line formats and header fields know them: spaces
// and tabs only (a line break or a NUL is content, not a blank). Narrow and wide alike.
// Header only; builds anywhere.
#pragma once
#include <string>
#include <string_view>

namespace text {

namespace trim_detail {
template <typename Char>
constexpr std::basic_string_view<Char> WithoutBlanks(std::basic_string_view<Char> text) {
  auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}
}  // namespace trim_detail

// A view into text without its leading and trailing blanks.
constexpr std::string_view TrimBlanks(std::string_view text) {
  return trim_detail::WithoutBlanks(text);
}
constexpr std::wstring_view TrimBlanks(std::wstring_view text) {
  return trim_detail::WithoutBlanks(text);
}

// The same as a string of its own.
inline std::string Trimmed(std::string_view text) { return std::string(TrimBlanks(text)); }
inline std::wstring Trimmed(std::wstring_view text) { return std::wstring(TrimBlanks(text)); }

}  // namespace text
