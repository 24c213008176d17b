// Questions about paths in the file system.
#pragma once
#include <windows.h>

#include <string>

namespace win {

// True when path names an existing file; a folder or a path that cannot be reached is not.
inline bool IsFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace win
