#include "GuardSwitch.h"

namespace guard {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Only the ASCII letters fold: the two switches are plain ASCII, and a locale's folding
// (a Kelvin sign becoming "k") must not turn some other text into a switch.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool EqualsFolded(std::u16string_view text, std::u16string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (FoldAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string_view CommandTail(std::u16string_view commandLine) {
  size_t i = 0;
  if (!commandLine.empty() && commandLine[0] == u'"') {
    size_t close = commandLine.find(u'"', 1);
    i = close == std::u16string_view::npos ? commandLine.size() : close + 1;
  } else {
    while (i < commandLine.size() && !IsBlank(commandLine[i])) ++i;
  }
  while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
  return commandLine.substr(i);
}

GuardMode ParseSwitch(std::u16string_view tail) {
  if (EqualsFolded(tail, u"-k")) return GuardMode::Kill;
  if (EqualsFolded(tail, u"-quit")) return GuardMode::Quit;
  return GuardMode::None;
}

}  // namespace guard
