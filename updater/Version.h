// Version numbers: decimal texts compared as floating-point numbers; newer means strictly
// greater. Portable.
//
// What converts (never depending on the locale): optional blanks (space, tab) around the
// number, an optional sign, decimal digits with at most one point and at least one digit
// ("2", "2.", ".5", "2.15"), in the range of a double. Anything else fails: the empty text,
// "1.0.0.5", letters (an exponent too), a comma as decimal separator, "inf", "nan",
// hexadecimal, digits other than 0-9.
#pragma once
#include <string>

// False (value untouched) for a text that is not a decimal number: empty, letters, a
// dotted four-part version.
bool ParseVersion(const std::wstring& text, double* value);

// The entry count of the listing: optional blanks around an optional sign and decimal
// digits that fit a 32-bit signed integer. The empty (or all-blank) text converts to 0.
// False (value untouched) for anything else ("x", "1.5", "0x10").
bool ParseEntryCount(const std::wstring& text, int* value);
