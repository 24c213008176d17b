// Listing texts (names, versions, entry counts) come from a file another program writes.
// Besides not crashing: a name that is accepted never climbs above its target folder when
// the system resolves it, and never names a drive or a stream.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Placement.h"
#include "Version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(wchar_t(data[i] | (data[i + 1] << 8)));

  double v = 0;
  if (ParseVersion(text, &v) && !std::isfinite(v)) std::abort();
  int n = 0;
  ParseEntryCount(text, &n);

  std::wstring path;
  if (!velqor::TargetPath(L"C:\\S\\", text, &path)) return 0;
  if (path.compare(0, 5, L"C:\\S\\") != 0) std::abort();
  int depth = 0;  // below C:\S
  size_t start = 5;
  for (;;) {
    size_t sep = path.find_first_of(L"\\/", start);
    std::wstring c = path.substr(start, sep == std::wstring::npos ? sep : sep - start);
    if (c.empty() || c.find(L':') != std::wstring::npos) std::abort();
    // What the system strips or resolves: trailing points and blanks, "." and "..".
    std::wstring stripped = c;
    while (!stripped.empty() && (stripped.back() == L'.' || stripped.back() == L' ')) {
      stripped.pop_back();
    }
    if (stripped != c) std::abort();
    if (c == L"..") --depth; else if (c != L".") ++depth;
    if (depth < 0) std::abort();
    if (sep == std::wstring::npos) break;
    start = sep + 1;
  }
  return 0;
}
