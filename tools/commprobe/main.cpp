// Prints the build-time text and the 64-bit host probe of this build.
#include <windows.h>

#include <cstdio>

#include "Commclass.h"

int main() {
  std::printf("built: %ls\n", GetLastBuiltTimeStr());
  std::printf("IsWow64: %d\n", static_cast<int>(IsWow64()));
  return 0;
}
