/*
 * Gives the tools their process entry points and a shared way to turn exceptions into exit
 * statuses. The entry points call ToolRun directly, not through RunCommand, so a tool that wants
 * the mapping calls RunCommand itself.
 */
#include "ToolEntry.h"

#include <iostream>
#include <new>
#include <stdexcept>

namespace tool {

int RunCommand(const char* name, const char* usage, const std::function<int()>& command) {
  try {
    return command();
  } catch (const UsageError& e) {
    if (!e.message.empty()) std::cerr << name << ": " << e.message << "\n";
    std::cerr << usage;
    return 2;
  } catch (const Failure& e) {
    std::cerr << name << ": " << e.message << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, since bad_alloc derives from it.
    std::cerr << name << ": out of memory\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tool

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
