// Where a fetched file of the listing goes, and which listing names may be placed at all.
// Portable: names are UTF-16 texts relative to their target folder.
#pragma once
#include <string>

namespace velqor {

enum class TargetFolder {
  Install,  // the installation folder itself
  Ressrc,   // ressrc\ under it
  Data,     // Data\ under it
};

// By the text after the first point of the name (the whole name when it has none),
// compared exactly, with case: "exe", "dll", "pak", "bpl" and the whole name "icudtl.dat"
// go to the installation folder, "gif" to ressrc\, everything else to Data\.
TargetFolder PlacementOf(const std::wstring& name);

// The folder's relative path with its trailing separator ("" for the installation folder).
const wchar_t* FolderPrefix(TargetFolder folder);

// Whether a listing name stays inside its target folder. Refused: the empty name, empty
// components (a leading, trailing or doubled separator, so also UNC and "\\?\" or "\\.\"
// prefixes), "." and ".." components, a ":" anywhere (drives, streams), a component ending
// in a point or a blank (Windows strips them), device names (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$, with or without extension, any case), control characters and
// the characters < > " | ? *. Both '\' and '/' separate components. Subfolders such as
// "idrovel\idrovel3.exe" are allowed.
bool IsPlaceableName(const std::wstring& name);

// installFolder (with its trailing separator) + the target folder + name; false (path
// untouched) for a name that IsPlaceableName refuses.
bool TargetPath(const std::wstring& installFolder, const std::wstring& name, std::wstring* path);

}  // namespace velqor
