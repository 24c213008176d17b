// The entry shared by the suite's command-line tools: ToolEntry.cpp reads the arguments
// (wide on Windows, so that any file name reaches the tool intact), gives them to the
// tool's ToolRun as UTF-8 text, and exits with what it answers.
#pragma once
#include <string>
#include <vector>

// Each tool defines it: its arguments without the program name; the exit code.
int ToolRun(const std::vector<std::string>& args);
