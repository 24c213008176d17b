// Ending suite programs by image name and starting a program: what the updater window
// publishes as ProcessEndAPP and RunFile, called on the update run's worker thread.
#pragma once
#include <string>

namespace velqor {

// The exit code a process ended by ProcessEndAPP gets (-9 as a signed value).
constexpr unsigned kEndedExitCode = 0xFFFFFFF7u;

// Terminates every process whose executable name (in the ANSI code page, after its last
// backslash) equals name byte for byte, case included, and whose image file lies in
// installFolder (or a folder below it), by its full image path as the file system resolves
// it: a program of the same name elsewhere is a stranger's and is left alone, whatever a
// listing names. True when every such match was ended or none matched; false when the
// process list cannot be read or a match could not be opened or ended. The calling process
// itself is never ended: a listing that names the updater's own file must not end the run
// that is placing it.
bool ProcessEndAPP(const std::string& name, const std::wstring& installFolder);

// The long form of a path as the file system resolves it: full, and every component that
// exists spelt as the file system holds it (8.3 aliases expanded); what does not exist yet
// is kept as written.
std::wstring LongForm(const std::wstring& path);

// Whether path is folder or lies below it, both in their long form, letter case aside.
bool LiesIn(const std::wstring& folder, const std::wstring& path);

// Starts "<path>" [+ " " + parameters] with no inherited handles and this process's
// environment and current folder; show false asks for its first window to be hidden. True
// when the process was created; nothing is waited for and no handle is kept.
bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show);

}  // namespace velqor
