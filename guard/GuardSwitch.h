// The guard's command line: the text after the program name, read as exactly one switch.
// Portable, so that the native build can test and fuzz it.
#pragma once
#include <string_view>

namespace guard {

enum class GuardMode {
  None,  // anything but the two switches: the guard ends at once
  Kill,  // "-k": notify, then end both lists
  Quit,  // "-quit": notify and end the second list, unless a primary program runs
};

// The text after the program name of a whole command line (as GetCommandLineW gives it).
// The program name follows the system's rule for the first token: quoted up to the next
// quote, otherwise up to the first blank or tab. The blanks that separate it from the rest
// are skipped; everything after them, trailing blanks included, is kept.
std::u16string_view CommandTail(std::u16string_view commandLine);

// The whole tail, lower-cased, must equal "-k" or "-quit".
GuardMode ParseSwitch(std::u16string_view tail);

}  // namespace guard
