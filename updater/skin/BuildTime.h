// Reformatting of the compiler's build date and time into "YYYY-MM-DD hh:mm:ss".
// Portable: no Win32, so the native build tests and fuzzes it.
#pragma once
#include <cstddef>

namespace lumetra {

constexpr std::size_t kBuildTimeUnits = 40;

// 1-based month number of a three-letter English abbreviation ("Jan" .. "Dec"),
// exact and case-sensitive; 0 when nothing matches.
int MonthNumber(const wchar_t* name);

// buf holds "<Mmm dd yyyy> <hh:mm:ss>" (kBuildTimeUnits units, terminated). When the text
// scans as month name, day, year, hour, minute and second, buf is cleared and rewritten
// as "%d-%02d-%02d %02d:%02d:%02d"; otherwise it is left as it stands.
// Returns whether it was rewritten.
bool ReformatBuildTime(wchar_t (&buf)[kBuildTimeUnits]);

}  // namespace lumetra
