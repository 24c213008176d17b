#include "BuildTime.h"

#include <cwchar>
#include <cstring>

namespace lumetra {

namespace {
const wchar_t* const kMonths[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                    L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
}

int MonthNumber(const wchar_t* name) {
  for (int i = 0; i < 12; ++i) {
    if (std::wcscmp(name, kMonths[i]) == 0) return i + 1;
  }
  return 0;
}

bool ReformatBuildTime(wchar_t (&buf)[kBuildTimeUnits]) {
  buf[kBuildTimeUnits - 1] = 0;
  // The month name has room for three letters and the terminator; the width keeps a
  // longer first word from running past it.
  wchar_t month[4] = {0};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::swscanf(buf, L"%3ls %d %d %d:%d:%d", month, &day, &year, &hour, &minute,
                   &second) != 6) {
    return false;
  }
  const int monthNumber = MonthNumber(month);
  std::memset(buf, 0, sizeof buf);
  std::swprintf(buf, kBuildTimeUnits, L"%d-%02d-%02d %02d:%02d:%02d", year, monthNumber, day,
                hour, minute, second);
  buf[kBuildTimeUnits - 1] = 0;
  return true;
}

}  // namespace lumetra
