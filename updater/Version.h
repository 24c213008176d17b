// Version numbers: decimal texts compared as floating-point numbers; newer means strictly
// greater. Portable.
#pragma once
#include <string>

// False (value untouched) for a text that is not a decimal number: empty, letters, a
// dotted four-part version.
bool ParseVersion(const std::wstring& text, double* value);
