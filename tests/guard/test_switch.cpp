/*
 * Checks in two tables how the guard's command line becomes a mode. CommandTail drops the program
 * name, quoted or not, and the blanks after it, while ParseSwitch maps a tail to a GuardMode.
 * Blanks at the end stay in the tail, and ParseSwitch then refuses it: "Ostrel.exe -k " gives "-k
 * ", which is None.
 */
#include <gtest/gtest.h>

#include <string>

#include "GuardSwitch.h"

namespace {

using guard::CommandTail;
using guard::GuardMode;
using guard::ParseSwitch;

// Cuts each unit down to a char, so it fits ASCII text; in the second test it only labels the
// trace.
std::string Show(std::u16string_view text) { return std::string(text.begin(), text.end()); }

TEST(GuardSwitch, TailIsWhatFollowsTheProgramName) {
  struct Case {
    std::u16string_view line, tail;
  } cases[] = {
      {u"\"C:\\Program Files\\Ostrel.exe\" -k", u"-k"},
      {u"\"C:\\a b\\Ostrel.exe\"-quit", u"-quit"},
      {u"Ostrel.exe   \t-k", u"-k"},
      {u"Ostrel.exe -k ", u"-k "},
      {u"Ostrel.exe -k -quit", u"-k -quit"},
      {u"Ostrel.exe", u""},
      {u"\"C:\\x\\Ostrel.exe\"", u""},
      {u"\"C:\\unclosed -k", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.line));
    EXPECT_EQ(Show(CommandTail(c.line)), Show(c.tail));
  }
}

// U+212A, the Kelvin sign, becomes 'k' under Unicode lower-casing, so it catches a comparison that
// folds more than ASCII. The view of three units holds a null, which a comparison of C strings
// would overlook.
TEST(GuardSwitch, OnlyTheWholeSwitchInAnyCaseCounts) {
  struct Case {
    std::u16string_view tail;
    GuardMode mode;
  } cases[] = {
      {u"-k", GuardMode::Kill},         {u"-K", GuardMode::Kill},
      {u"-quit", GuardMode::Quit},      {u"-QUIT", GuardMode::Quit},
      {u"-QuIt", GuardMode::Quit},      {u"", GuardMode::None},
      {u"-k ", GuardMode::None},        {u" -k", GuardMode::None},
      {u"/k", GuardMode::None},         {u"/quit", GuardMode::None},
      {u"-k -quit", GuardMode::None},   {u"-kill", GuardMode::None},
      {u"-qui", GuardMode::None},       {u"k", GuardMode::None},
      {u"-\u212A", GuardMode::None},    {std::u16string_view(u"-k\0", 3), GuardMode::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.tail));
    EXPECT_EQ(ParseSwitch(c.tail), c.mode);
  }
}

}  // namespace
