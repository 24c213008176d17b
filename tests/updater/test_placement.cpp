// Where a listing name is placed, and which names are refused because they would reach
// outside the installation folder.
#include <gtest/gtest.h>

#include "Placement.h"

namespace {

using velqor::IsPlaceableName;
using velqor::TargetPath;

// The text after the first point is compared whole and by case: exe, dll, pak and bpl stay in the
// root, gif goes to ressrc, and everything else to Data. So "a.b.exe" gives "b.exe" and
// "Setup.EXE" gives "EXE", and both land in Data. A name without a point is compared as it stands,
// and icudtl.dat is an exception by its exact spelling.
TEST(Placement, ByTheTextAfterTheFirstPointWithCase) {
  const struct {
    const wchar_t* name;
    const wchar_t* path;
  } rows[] = {
      {L"ZaZid.exe", L"C:\\Suite\\ZaZid.exe"},
      {L"icudtl.dat", L"C:\\Suite\\icudtl.dat"},
      {L"logo.gif", L"C:\\Suite\\ressrc\\logo.gif"},
      {L"skin.png", L"C:\\Suite\\Data\\skin.png"},
      {L"config.xml", L"C:\\Suite\\Data\\config.xml"},
      {L"Setup.EXE", L"C:\\Suite\\Data\\Setup.EXE"},
      {L"libfoo.dll.bak", L"C:\\Suite\\Data\\libfoo.dll.bak"},
      {L"exe", L"C:\\Suite\\exe"},
      {L"gif", L"C:\\Suite\\ressrc\\gif"},
      {L"core.dll", L"C:\\Suite\\core.dll"},
      {L"res.pak", L"C:\\Suite\\res.pak"},
      {L"rtl.bpl", L"C:\\Suite\\rtl.bpl"},
      {L"a.b.exe", L"C:\\Suite\\Data\\a.b.exe"},
      {L"ICUDTL.dat", L"C:\\Suite\\Data\\ICUDTL.dat"},
      {L"other.dat", L"C:\\Suite\\Data\\other.dat"},
      {L"zqcommdb.db3", L"C:\\Suite\\Data\\zqcommdb.db3"},
      {L"idrovel\\idrovel3.exe", L"C:\\Suite\\idrovel\\idrovel3.exe"},
      {L"pics/anim.gif", L"C:\\Suite\\ressrc\\pics/anim.gif"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "name " << row.name);
    // The preset would show if TargetPath returned true without setting the path.
    std::wstring path = L"untouched";
    ASSERT_TRUE(TargetPath(L"C:\\Suite\\", row.name, &path));
    EXPECT_EQ(path, row.path);
  }
}

TEST(Placement, NamesReachingOutsideTheFolderAreRefused) {
  // Windows drops trailing points and blanks, so "x.exe." would reach x.exe, and "aux .dat" still
  // counts as the device AUX, as does COM with a superscript one. "C:x.exe" is relative to the
  // current folder of drive C. In a URL, # begins the fragment and %41 means A.
  const wchar_t* rows[] = {
      L"",
      L"..\\ZaZid.exe",
      L"../ZaZid.exe",
      L"idrovel\\..\\..\\x.exe",
      L"..",
      L".\\x.exe",
      L"C:\\Windows\\x.exe",
      L"C:x.exe",
      L"\\x.exe",
      L"/x.exe",
      L"\\\\server\\share\\x.exe",
      L"\\\\?\\C:\\x.exe",
      L"\\\\.\\C:\\x.exe",
      L"\\??\\C:\\x.exe",
      L"a.exe:stream",
      L"CON",
      L"nul.txt",
      L"Com1.exe",
      L"LPT9",
      L"aux .dat",
      L"CONOUT$",
      L"sub\\PRN.gif",
      L"x.exe.",
      L"x.exe ",
      L"dir.\\x.exe",
      L"dir \\x.exe",
      L"a\\\\b.exe",
      L"a\\",
      L"a\\b.exe\\",
      L"a*.exe",
      L"a?.exe",
      L"a|b.exe",
      L"a<b.exe",
      L"a\"b.exe",
      L"a\tb.exe",
      L"COM\u00B9.exe",
      L"a#b.exe",
      L"a%41.dat",
  };
  for (const wchar_t* name : rows) {
    SCOPED_TRACE(testing::Message() << "name [" << name << "]");
    EXPECT_FALSE(IsPlaceableName(name));
    std::wstring path = L"untouched";
    EXPECT_FALSE(TargetPath(L"C:\\Suite\\", name, &path));
    // A refusal must leave the caller's path as it was.
    EXPECT_EQ(path, L"untouched");
  }
}

// Device numbers run from 1 to 9, so COM10 and LPT0 are plain names. Points are refused only as a
// whole part or at its end, and a leading blank is kept.
TEST(Placement, NamesThatOnlyLookLikeDevicesOrDotsStay) {
  const wchar_t* rows[] = {L"CONSOLE.exe", L"COM10.dll", L"LPT0.dat", L"NULL", L"..a.exe",
                           L"a..b.exe",    L" lead.exe", L"idrovel\\idrovel3.exe",
                           L"\u65B0\u7248.exe"};
  for (const wchar_t* name : rows) {
    SCOPED_TRACE(testing::Message() << "name [" << name << "]");
    EXPECT_TRUE(IsPlaceableName(name));
  }
}

}  // namespace
