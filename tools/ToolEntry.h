// The entry shared by the suite's command-line tools: ToolEntry.cpp reads the arguments
// (wide on Windows, so that any file name reaches the tool intact), gives them to the
// tool's ToolRun as UTF-8 text, and exits with what it answers.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Each tool defines it: its arguments without the program name; the exit code.
int ToolRun(const std::vector<std::string>& args);

namespace tool {

// Ends a command with exit status 1; the message says what went wrong and what to do.
struct Failure {
  std::string message;
};
// A command line the tool cannot understand: exit status 2 with the usage.
struct UsageError {
  std::string message;
};

// Runs one command of the tool called name and turns what it throws into the tools' exit
// statuses, with "name: message" on standard error: a Failure 1; a UsageError 2, followed
// by usage; running out of memory or another exception 1. Otherwise the command's answer.
int RunCommand(const char* name, const char* usage, const std::function<int()>& command);

}  // namespace tool
