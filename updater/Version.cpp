#include "Version.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "text/Trim.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

bool ParseVersion(const std::wstring& text, double* value) {
  const std::wstring_view t = text::TrimBlanks(text);
  // Check the whole grammar ourselves and hand only ASCII to from_chars, which knows no
  // locale and no leading '+'.
  std::string ascii;
  size_t i = 0;
  if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) {
    if (t[i] == L'-') ascii += '-';
    ++i;
  }
  size_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (IsDigit(t[i])) {
      ++digits;
    } else if (t[i] == L'.' && !point) {
      point = true;
    } else {
      break;
    }
    ascii += static_cast<char>(t[i]);
  }
  // Digits with a point and nothing else: a letter, an exponent's included, makes the
  // text no decimal number (so "1e3" cannot outrank every real version).
  if (digits == 0 || i != t.size()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(v)) {
    return false;  // out of range, or not all of it read
  }
  *value = v;
  return true;
}

bool ParseEntryCount(const std::wstring& text, int* value) {
  const std::wstring_view t = text::TrimBlanks(text);
  if (t.empty()) {
    *value = 0;
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (t[0] == L'+' || t[0] == L'-') {
    negative = t[0] == L'-';
    i = 1;
  }
  if (i == t.size()) return false;
  int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (!IsDigit(t[i])) return false;
    n = n * 10 + (t[i] - L'0');
    if (n > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (negative) n = -n;
  if (n > std::numeric_limits<int32_t>::max() || n < std::numeric_limits<int32_t>::min()) {
    return false;
  }
  *value = static_cast<int>(n);
  return true;
}
