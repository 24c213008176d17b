// The build-time reformatting, portable: runs natively under sanitizers and under Wine.
#include <gtest/gtest.h>

#include <cwchar>

#include "BuildTime.h"

using lumetra::kBuildTimeUnits;

namespace {

std::wstring Reformat(const wchar_t* text, bool* rewritten = nullptr) {
  wchar_t buf[kBuildTimeUnits] = {0};
  std::wcsncpy(buf, text, kBuildTimeUnits - 1);
  bool r = lumetra::ReformatBuildTime(buf);
  if (rewritten) *rewritten = r;
  return buf;
}

}  // namespace

TEST(BuildTime, EveryMonthNameGivesItsNumber) {
  const wchar_t* names[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lumetra::MonthNumber(names[i]), i + 1);
    wchar_t in[40];
    std::swprintf(in, 40, L"%ls  7 2021 01:02:03", names[i]);
    wchar_t want[40];
    std::swprintf(want, 40, L"2021-%02d-07 01:02:03", i + 1);
    EXPECT_EQ(Reformat(in), want);
  }
}

TEST(BuildTime, RewritesOrLeavesTheText) {
  struct Row {
    const wchar_t* in;
    const wchar_t* out;
    bool rewritten;
  } rows[] = {
      {L"Mar 13 2017 11:08:42", L"2017-03-13 11:08:42", true},
      {L"Dec 31 1999 23:59:59", L"1999-12-31 23:59:59", true},
      // Unknown or differently cased month names still scan; their number is 0.
      {L"mar 13 2017 11:08:42", L"2017-00-13 11:08:42", true},
      {L"Xyz  1 2020 00:00:00", L"2020-00-01 00:00:00", true},
      // Texts that do not scan into all six fields stay as they are.
      {L"Mar 13 2017 11:08", L"Mar 13 2017 11:08", false},
      {L"March 13 2017 11:08:42", L"March 13 2017 11:08:42", false},
      {L"", L"", false},
      {L"Mar 13 2017 11-08-42", L"Mar 13 2017 11-08-42", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    bool rewritten = false;
    EXPECT_EQ(Reformat(row.in, &rewritten), row.out);
    EXPECT_EQ(rewritten, row.rewritten);
  }
}

TEST(BuildTime, HugeNumbersStayInsideTheBuffer) {
  bool rewritten = false;
  // 39 units in, the longest text the buffer can hold.
  std::wstring out = Reformat(L"Jan -21474836 -2147483647 99999:99999:1", &rewritten);
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(out, L"-2147483647-01--21474836 99999:99999:01");
}
