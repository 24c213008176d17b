// Version numbers and entry counts: what converts, and how two versions compare.
#include <gtest/gtest.h>

#include "Version.h"

namespace {

// One pair of versions; newer is true only if latest is strictly greater, so equal numbers mean no
// update.
struct Comparison {
  const wchar_t* latest;
  const wchar_t* installed;
  bool newer;
};

// A version is one decimal number, not a list of parts: 1.10 is 1.1 and so older than 1.9, and
// 2.10 equals 2.1. A suite at 2.9 would therefore not take 2.10 as an update, but would take 3.0.
TEST(Version, ComparesAsNumbersNotAsText) {
  const Comparison rows[] = {
      {L"2.1", L"2.1", false},   {L"1.10", L"1.9", false}, {L"3", L"2.95", true},
      {L"2.10", L"2.1", false},  {L"2.15", L"2.1", true},  {L"2.0", L"2", false},
      {L"0.0", L"0.0", false},   {L"10", L"9.99", true},   {L"1.9", L"1.10", true},
      {L"-1", L"0.0", false},
  };
  for (const Comparison& row : rows) {
    SCOPED_TRACE(testing::Message() << "latest " << row.latest << " installed " << row.installed);
    double latest = -7, installed = -7;
    ASSERT_TRUE(ParseVersion(row.latest, &latest));
    ASSERT_TRUE(ParseVersion(row.installed, &installed));
    EXPECT_EQ(latest > installed, row.newer);
  }
}

// Blanks and tabs around the number are skipped, a sign is allowed, and digits may be missing on
// one side of the point.
TEST(Version, ConvertsDecimalTextsWithAPoint) {
  const struct {
    const wchar_t* text;
    double value;
  } rows[] = {
      {L"2.15", 2.15}, {L"7", 7.0},    {L"  2.5 ", 2.5}, {L"\t3\t", 3.0}, {L"+1.5", 1.5},
      {L"-0.5", -0.5}, {L".5", 0.5},   {L"4.", 4.0},     {L"007.10", 7.1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "text [" << row.text << "]");
    double v = -7;
    ASSERT_TRUE(ParseVersion(row.text, &v));
    // Exact equality is meant: the conversion must give the same double as the literal.
    EXPECT_EQ(v, row.value);
  }
}

// Exponents are refused even where they would convert, as in 1e3. Line ends, no-break blanks and
// full-width digits are refused too, since only plain blanks and tabs are skipped.
TEST(Version, RefusesWhatIsNotADecimalNumberAndLeavesTheValue) {
  const wchar_t* rows[] = {
      L"",      L" ",     L"1.0.0.5", L"abc",   L"2.1a", L"v2",    L"2,5",  L".",
      L"+",     L"-.",    L"1e",      L"1e+",   L"e5",   L"inf",   L"nan",  L"0x10",
      L"1 2",   L"1..2",  L"1e999",   L"1e-999", L"\uFF12.1", L"2.1\u3000", L"++1",
      L"1e3",   L"1.5E2", L"2e-1",   L"2.1\r",   L"\n2.1",  L"\u00A02.1",
  };
  for (const wchar_t* text : rows) {
    SCOPED_TRACE(testing::Message() << "text [" << text << "]");
    double v = -7;
    EXPECT_FALSE(ParseVersion(text, &v));
    // The caller's value stays at its preset after a refusal.
    EXPECT_EQ(v, -7);
  }
}

// Both ends of the int range convert, while 2147483648, one past the top, is refused and does not
// wrap round.
TEST(EntryCount, EmptyIsNoEntriesAndOnlyIntegersConvert) {
  const struct {
    const wchar_t* text;
    bool converts;
    int value;
  } rows[] = {
      {L"", true, 0},          {L"  ", true, 0},       {L"3", true, 3},
      {L"0", true, 0},         {L"-2", true, -2},      {L" 12 ", true, 12},
      {L"+4", true, 4},        {L"2147483647", true, 2147483647},
      {L"-2147483648", true, -2147483647 - 1},
      {L"x", false, 0},        {L"1.5", false, 0},     {L"0x10", false, 0},
      {L"2147483648", false, 0}, {L"3 4", false, 0},   {L"-", false, 0},
      {L"99999999999999999999", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "text [" << row.text << "]");
    int n = -7;
    EXPECT_EQ(ParseEntryCount(row.text, &n), row.converts);
    // In refused rows the value column is not used; n must still hold -7.
    EXPECT_EQ(n, row.converts ? row.value : -7);
  }
}

}  // namespace
