// The INI file class over the system's private-profile functions: section and key names
// match without regard to case, a missing file, section or key reads as the default, and
// every write goes to the file at once. A file the profile functions make is written in the
// ANSI code page.
#pragma once
#include <string>
#include <vector>

#include "Classes.h"

class TIniFile : public TObject {
 public:
  explicit TIniFile(const std::wstring& fileName) : FFileName(fileName) {}

  const std::wstring& FileName() const { return FFileName; }
  // The whole value, however long.
  std::wstring ReadString(const std::wstring& section, const std::wstring& ident,
                          const std::wstring& defaultValue);
  // EIniFileException when the system refuses the write (a read-only file, say).
  void WriteString(const std::wstring& section, const std::wstring& ident,
                   const std::wstring& value);
  // Decimal or "0x" hexadecimal; anything else gives the default.
  int ReadInteger(const std::wstring& section, const std::wstring& ident, int defaultValue);
  void WriteInteger(const std::wstring& section, const std::wstring& ident, int value);
  bool ReadBool(const std::wstring& section, const std::wstring& ident, bool defaultValue);
  void WriteBool(const std::wstring& section, const std::wstring& ident, bool value);
  bool SectionExists(const std::wstring& section);
  bool ValueExists(const std::wstring& section, const std::wstring& ident);
  std::vector<std::wstring> ReadSection(const std::wstring& section);
  void DeleteKey(const std::wstring& section, const std::wstring& ident);
  void EraseSection(const std::wstring& section);
  // Flushes the system's cached copy of the file.
  void UpdateFile();

 private:
  std::wstring FFileName;
};
