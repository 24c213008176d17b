#include "ToolEntry.h"

#ifdef _WIN32
#include <filesystem>

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(std::filesystem::path(argv[i]).u8string());
  return ToolRun(args);
}
#else
int main(int argc, char** argv) { return ToolRun(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
