/*
 * Finds processes by executable name and ends those whose image lies under a given folder, and
 * starts programs without waiting for them. ProcessEndAPP walks a process snapshot, and a name
 * match alone ends nothing: the image path read from the opened process must also pass LiesIn.
 * LiesIn compares two paths only after LongForm has brought both to one spelling, so that an 8.3
 * alias or a relative path cannot hide a match. RunFile stands apart and shares no state with the
 * rest.
 */
#include "ProcessControl.h"

#include <windows.h>
#include <tlhelp32.h>

#include "win/Text.h"
#include "win/UniqueHandle.h"

namespace velqor {

namespace {

// The first call returns the length with the terminating null, the second without it, so n >=
// out.size() means that the path grew in between; the path as given is then the answer.
std::wstring FullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (n == 0 || n >= out.size()) return path;
  out.resize(n);
  return out;
}

// An empty result tells LongForm that the path could not be resolved as a whole, so that it goes
// on with the parent.
std::wstring LongOfExisting(const std::wstring& path) {
  DWORD n = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  n = ::GetLongPathNameW(path.c_str(), out.data(), n);
  if (n == 0 || n >= out.size()) return {};
  out.resize(n);
  return out;
}

// The image file of a process, or empty when the system does not say.
std::wstring ImageOf(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  // The buffer grows fourfold on each try: 260, 1040, 4160, then 16640 characters. Any error other
  // than a short buffer ends the search at once.
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      return path;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    path.resize(path.size() * 4);
  }
  return {};
}

}  // namespace

std::wstring LongForm(const std::wstring& path) {
  std::wstring full = FullPath(path);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  std::wstring resolved = LongOfExisting(full);
  if (!resolved.empty()) return resolved;
  const size_t cut = full.find_last_of(L"\\/");
  // The recursion ends at the root: in "C:\x" the cut is 2. For "C:\Apps\New\a.exe" with only
  // "C:\Apps" there, the calls climb to that folder, and "New" and "a.exe" are then appended as
  // written.
  if (cut == std::wstring::npos || cut + 1 >= full.size() || cut < 3) return full;
  std::wstring parent = LongForm(full.substr(0, cut));
  if (!parent.empty() && parent.back() != L'\\') parent += L'\\';
  return parent + full.substr(cut + 1);
}

bool LiesIn(const std::wstring& folder, const std::wstring& path) {
  std::wstring f = LongForm(folder), p = LongForm(path);
  while (!f.empty() && f.back() == L'\\') f.pop_back();
  if (f.empty() || p.size() < f.size()) return false;
  if (::CompareStringOrdinal(p.data(), static_cast<int>(f.size()), f.data(),
                             static_cast<int>(f.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  // The character after the prefix must be a separator: "C:\App" is a prefix of "C:\Apps\x.exe",
  // but p[6] is 's', so that file lies outside.
  return p.size() == f.size() || p[f.size()] == L'\\';
}

bool ProcessEndAPP(const std::string& name, const std::wstring& installFolder) {
  win::UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  bool answer = true;
  const DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    std::string image = win::ToNarrow(entry.szExeFile);
    size_t cut = image.rfind('\\');
    if (cut != std::string::npos) image.erase(0, cut + 1);
    if (image != name || entry.th32ProcessID == self) continue;
    win::UniqueKernelHandle process(::OpenProcess(
        PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // Without a handle the image path cannot be read, so the match counts as not ended; the loop
    // still goes on to the others.
    if (!process) {
      answer = false;
      continue;
    }
    // Ended only when its image is the installation's: the name alone is a listing's word.
    const std::wstring imagePath = ImageOf(process.get());
    if (imagePath.empty() || !LiesIn(installFolder, imagePath)) continue;
    if (!::TerminateProcess(process.get(), kEndedExitCode)) answer = false;
  }
  return answer;
}

bool RunFile(const std::wstring& path, const std::wstring& parameters, bool show) {
  // With no application name passed, CreateProcessW takes the program from the command line, and
  // the quotes keep a path with blanks in one piece.
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!parameters.empty()) commandLine += L" " + parameters;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (!show) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return false;
  }
  // Nothing is waited for: both handles go at once.
  win::UniqueKernelHandle thread(info.hThread), process(info.hProcess);
  return true;
}

}  // namespace velqor
