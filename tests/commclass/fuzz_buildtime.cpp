// Any text in the build-time buffer: the reformatting never reads or writes past it.
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "BuildTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wchar_t buf[lumetra::kBuildTimeUnits];
  size_t n = size < lumetra::kBuildTimeUnits - 1 ? size : lumetra::kBuildTimeUnits - 1;
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<wchar_t>(data[i] ? data[i] : ' ');
  buf[n] = 0;
  lumetra::ReformatBuildTime(buf);
  if (std::wcslen(buf) >= lumetra::kBuildTimeUnits) __builtin_trap();
  return 0;
}
