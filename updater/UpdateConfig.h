// The updater's three INI files in the installation folder's Data\ folder, read and written
// through the private-profile functions (TIniFile):
//   VersionFile.ini  the latest listing (read only; written by a program outside Velqor)
//   UpdateConfig.ini the installed state and the server settings (read and written)
//   version.ini      the installed suite version for the rest of the suite (written only)
// Every write goes to its file at once and raises EIniFileException when refused.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/IniFiles.h"

namespace velqor {

// "http://<host>:9081/qel-mrtv/pnlx-nuk", the host being the build setting
// VELQOR_UPDATE_HOST.
std::wstring DefaultServerName();

// "Value" followed by the entry number in decimal: the key of entry i in every section.
std::wstring EntryKey(int i);

// One patch listed for an entry: the SHA-256 of the installed file it applies to, the name it
// is served under (followed by "t" like a file), its size and its own SHA-256.
struct TListedPatch {
  std::wstring base, name, sha256;
  uint64_t size = 0;
};

// Data\VersionFile.ini.
class TListingFile {
 public:
  explicit TListingFile(const std::wstring& installFolder);
  std::wstring SuiteVersion();         // "UpdateConfig"/"Version", default empty
  std::wstring EntryCount();           // "VelqorNum"/"Num", default empty
  std::wstring EntryVersion(int i);    // "FilesVersion"/"Value<i>", default "0.0"
  std::wstring EntryName(int i);       // "FilesValue"/"Value<i>", default empty
  // "FilesHash"/"Value<i>": the SHA-256 of entry i in hexadecimal, when the key is there.
  std::optional<std::wstring> EntryDigest(int i);
  // The patches of entry i, from "FilesPatchNum"/"Value<i>" (a count of 1 to 64 in digits)
  // and the keys "Value<i>.<k>" of "FilesPatchBase", "FilesPatchName", "FilesPatchSize" and
  // "FilesPatchHash". A count that is no such number gives none; a patch with a key
  // missing or a size that is not digits is left out.
  std::vector<TListedPatch> EntryPatches(int i);
  // "FilesSize"/"Value<i>": the size of entry i's file, when it is there in digits.
  std::optional<uint64_t> EntrySize(int i);

 private:
  TIniFile FIni;
};

// Data\UpdateConfig.ini.
class TStateFile {
 public:
  explicit TStateFile(const std::wstring& installFolder);
  std::wstring SuiteVersion();       // "UpdateConfig"/"Version", default empty
  std::wstring ServerName();         // "UpdateConfig"/"ServerName", default empty
  std::wstring UpdateFolder();       // "UpdateConfig"/"UpdateFolder", default empty
  std::wstring EntryVersion(int i);  // "FilesVersion"/"Value<i>", default "0.0"
  // "UpdateConfig"/"ListingSerial": the highest serial of a signed listing taken, default empty.
  std::wstring ListingSerial();
  void WriteListingSerial(const std::wstring& serial);
  void WriteSuiteVersion(const std::wstring& version);
  void WriteServerName(const std::wstring& url);
  void WriteEntryVersion(int i, const std::wstring& version);

 private:
  TIniFile FIni;
};

// Data\version.ini, "800-13"/"Ver".
void WriteSuiteVersionFile(const std::wstring& installFolder, const std::wstring& version);

}  // namespace velqor
