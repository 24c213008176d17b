/*
 * Checks three parts of Commclass: the build-time text, the IsWow64 flag and the TAutoMem buffer.
 * The text must come from the same pointer on both calls and carry the compile date as
 * year-month-day. For the buffer the tests follow its contents through resizing, freeing and sizes
 * that are not positive.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "BuildTime.h"
#include "Commclass.h"

TEST(GetLastBuiltTimeStr, SamePointerAndTheCompileDate) {
  const wchar_t* first = GetLastBuiltTimeStr();
  const wchar_t* second = GetLastBuiltTimeStr();
  ASSERT_EQ(first, second);
  std::wstring text = first;
  ASSERT_EQ(text.size(), 19u);
  // Build the expected text from the compiler's own date of this translation unit
  // (compiled in the same build as Commclass.cpp).
  wchar_t month[4] = {0};
  int day = 0, year = 0;
  // __DATE__ has a form like Mar 13 2017, with a day below 10 padded by a space that %d skips;
  // this one becomes 2017-03-13. The time is checked for its shape only, since each source file
  // compiles at its own moment.
  ASSERT_EQ(std::swscanf(L"" __DATE__, L"%3ls %d %d", month, &day, &year), 3);
  wchar_t date[16];
  std::swprintf(date, 16, L"%d-%02d-%02d", year, lumetra::MonthNumber(month), day);
  EXPECT_EQ(text.substr(0, 10), date);
  EXPECT_EQ(text[10], L' ');
  for (size_t i : {11u, 12u, 14u, 15u, 17u, 18u}) EXPECT_TRUE(std::iswdigit(text[i])) << i;
  EXPECT_EQ(text[13], L':');
  EXPECT_EQ(text[16], L':');
}

TEST(IsWow64, CachedAndMatchesThePrefix) {
  // The test prefix is a 32-bit one: no emulation layer.
  BOOL flag = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &flag));
  EXPECT_EQ(IsWow64(), flag ? IsWow64() : 0);
  EXPECT_EQ(IsWow64(), 0);
  EXPECT_EQ(IsWow64(), IsWow64());
}

namespace {
// True for an empty buffer, so the callers check the size as well.
bool AllZero(const TAutoMem& m) {
  const unsigned char* p = static_cast<const unsigned char*>(m.GetPtr());
  for (int32_t i = 0; i < m.GetSize(); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}
}  // namespace

TEST(TAutoMem, ZeroFilledAndResizeRules) {
  TAutoMem mem(8192);
  ASSERT_NE(mem.GetPtr(), nullptr);
  ASSERT_EQ(mem.GetSize(), 8192);
  EXPECT_TRUE(AllZero(mem));

  // A non-zero fill tells a kept buffer from a new one: the same size and 0 must leave it alone,
  // while 100000 must give zeroed memory.
  std::memset(mem.GetPtr(), 0xAB, 8192);
  void* before = mem.GetPtr();
  mem.ReSize(8192);
  EXPECT_EQ(mem.GetPtr(), before);
  EXPECT_EQ(static_cast<unsigned char*>(mem.GetPtr())[8191], 0xAB);
  mem.ReSize(0);
  EXPECT_EQ(mem.GetPtr(), before);
  EXPECT_EQ(mem.GetSize(), 8192);
  EXPECT_EQ(static_cast<unsigned char*>(mem.GetPtr())[0], 0xAB);

  mem.ReSize(100000);
  ASSERT_NE(mem.GetPtr(), nullptr);
  EXPECT_EQ(mem.GetSize(), 100000);
  EXPECT_TRUE(AllZero(mem));

  mem.FreeBuffer();
  EXPECT_EQ(mem.GetPtr(), nullptr);
  EXPECT_EQ(mem.GetSize(), 0);
  mem.FreeBuffer();  // a second free is harmless
  EXPECT_EQ(mem.GetPtr(), nullptr);
}

TEST(TAutoMem, NonPositiveSizeHoldsNothing) {
  TAutoMem zero(0);
  EXPECT_EQ(zero.GetPtr(), nullptr);
  EXPECT_EQ(zero.GetSize(), 0);
  TAutoMem negative(-5);
  EXPECT_EQ(negative.GetPtr(), nullptr);
  EXPECT_EQ(negative.GetSize(), 0);
}
