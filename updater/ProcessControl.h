// Ending suite programs by image name and starting a program: what the updater window
// publishes as ProcessEndAPP and RunFile, called on the update run's worker thread.
#pragma once
#include <string>

namespace velqor {

// The exit code a process ended by ProcessEndAPP gets (-9 as a signed value).
constexpr unsigned kEndedExitCode = 0xFFFFFFF7u;

// Terminates every process whose executable name (in the ANSI code page, after its last
// backslash) equals name byte for byte, case included. True when every match was ended or
// none matched; false when the process list cannot be read or a match could not be ended.
// The calling process itself is never ended: a listing that names the updater's own file
// must not end the run that is placing it.
bool ProcessEndAPP(const std::string& name);

// Starts "<path>" [+ " " + parameters] with no inherited handles and this process's
// environment and current folder; show false asks for its first window to be hidden. True
// when the process was created; nothing is waited for and no handle is kept.
bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show);

}  // namespace velqor
