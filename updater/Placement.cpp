#include "Placement.h"

namespace velqor {

TargetFolder PlacementOf(const std::wstring& name) {
  size_t point = name.find(L'.');
  std::wstring ext = point == std::wstring::npos ? name : name.substr(point + 1);
  if (ext == L"exe" || ext == L"dll" || ext == L"pak" || ext == L"bpl") {
    return TargetFolder::Install;
  }
  if (name == L"icudtl.dat") return TargetFolder::Install;
  if (ext == L"gif") return TargetFolder::Ressrc;
  return TargetFolder::Data;
}

const wchar_t* FolderPrefix(TargetFolder folder) {
  switch (folder) {
    case TargetFolder::Install:
      return L"";
    case TargetFolder::Ressrc:
      return L"ressrc\\";
    case TargetFolder::Data:
      break;
  }
  return L"Data\\";
}

namespace {

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

// A name the system opens as a device in every folder, whatever follows its first point.
bool IsDeviceName(const std::wstring& component) {
  std::wstring base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = AsciiUpper(c);
  static const wchar_t* const kFixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                          L"CONOUT$"};
  for (const wchar_t* d : kFixed) {
    if (base == d) return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    wchar_t n = base[3];
    // Digits 1-9 and the superscripts 1, 2, 3 that newer systems take as the same ports.
    return (n >= L'1' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
  }
  return false;
}

bool IsPlaceableComponent(const std::wstring& c) {
  if (c.empty()) return false;
  if (c.back() == L'.' || c.back() == L' ') return false;  // also "." and ".."
  for (wchar_t ch : c) {
    // '#' and '%' would change the URL the name is fetched from (a fragment, an escape),
    // so another file of the server would be placed under this name.
    if (ch < 0x20 || ch == L':' || ch == L'<' || ch == L'>' || ch == L'"' || ch == L'|' ||
        ch == L'?' || ch == L'*' || ch == L'#' || ch == L'%') {
      return false;
    }
  }
  return !IsDeviceName(c);
}

}  // namespace

bool IsPlaceableName(const std::wstring& name) {
  if (name.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t sep = name.find_first_of(L"\\/", start);
    std::wstring component =
        name.substr(start, sep == std::wstring::npos ? std::wstring::npos : sep - start);
    if (!IsPlaceableComponent(component)) return false;
    if (sep == std::wstring::npos) return true;
    start = sep + 1;
  }
}

bool TargetPath(const std::wstring& installFolder, const std::wstring& name,
                std::wstring* path) {
  if (!IsPlaceableName(name)) return false;
  *path = installFolder + FolderPrefix(PlacementOf(name)) + name;
  return true;
}

}  // namespace velqor
