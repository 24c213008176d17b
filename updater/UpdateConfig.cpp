/*
 * Maps the updater's settings to sections and keys of INI files under Data\, one class for the
 * listing and one for the installed state. Both number their entries through EntryKey, so entry i
 * of the listing and entry i of the state share a key. Values pass as text, except that sizes and
 * patch counts go through Digits, which turns anything malformed into "nothing" rather than zero.
 * The classes do no comparing of versions or digests; that is left to the caller.
 */
#include "UpdateConfig.h"

#ifndef VELQOR_UPDATE_HOST
#error "VELQOR_UPDATE_HOST (the update server's host name) is a build setting"
#endif

namespace velqor {

namespace {

// Decimal digits only, at most 19 of them (so no overflow in 64 bits).
std::optional<uint64_t> Digits(const std::wstring& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  return value;
}

// Bounds the loop in EntryPatches, whatever count the listing states.
constexpr uint64_t kMaxPatches = 64;

}  // namespace

std::wstring DefaultServerName() {
  // The host setting must be a string literal, since it is joined to its wide neighbours at
  // compile time.
  return L"http://" VELQOR_UPDATE_HOST L":9081/qel-mrtv/pnlx-nuk";
}

std::wstring EntryKey(int i) { return L"Value" + std::to_wstring(i); }

// The folder must end in a separator, because the relative path is appended to it directly.
TListingFile::TListingFile(const std::wstring& installFolder)
    : FIni(installFolder + L"Data\\VersionFile.ini") {}

std::wstring TListingFile::SuiteVersion() { return FIni.ReadString(L"UpdateConfig", L"Version", L""); }
std::wstring TListingFile::EntryCount() { return FIni.ReadString(L"VelqorNum", L"Num", L""); }
// TStateFile::EntryVersion has the same default, so an entry missing from both files reads as the
// same version.
std::wstring TListingFile::EntryVersion(int i) {
  return FIni.ReadString(L"FilesVersion", EntryKey(i), L"0.0");
}
std::wstring TListingFile::EntryName(int i) {
  return FIni.ReadString(L"FilesValue", EntryKey(i), L"");
}
// A key that is there with an empty value gives an empty text, not nothing, so a caller can tell a
// blank digest from an absent one.
std::optional<std::wstring> TListingFile::EntryDigest(int i) {
  if (!FIni.ValueExists(L"FilesHash", EntryKey(i))) return std::nullopt;
  return FIni.ReadString(L"FilesHash", EntryKey(i), L"");
}

std::vector<TListedPatch> TListingFile::EntryPatches(int i) {
  std::vector<TListedPatch> patches;
  const std::optional<uint64_t> count = Digits(FIni.ReadString(L"FilesPatchNum", EntryKey(i), L""));
  // A missing count reads as empty text, which Digits refuses, so it ends here too; a count of 0
  // passes and the loop does not run.
  if (!count || *count > kMaxPatches) return patches;
  for (uint64_t k = 1; k <= *count; ++k) {
    // Patch 2 of entry 3 has the key "Value3.2" in all four sections.
    const std::wstring key = EntryKey(i) + L"." + std::to_wstring(k);
    const wchar_t* const sections[] = {L"FilesPatchBase", L"FilesPatchName", L"FilesPatchSize",
                                       L"FilesPatchHash"};
    bool complete = true;
    for (const wchar_t* section : sections) complete = complete && FIni.ValueExists(section, key);
    // An incomplete patch is skipped, not the end of the list: with 2 of 3 incomplete, 1 and 3 are
    // returned. Their order is kept, and PatchAndPlace takes the first one that fits.
    if (!complete) continue;
    const std::optional<uint64_t> size = Digits(FIni.ReadString(L"FilesPatchSize", key, L""));
    if (!size) continue;
    TListedPatch patch;
    patch.base = FIni.ReadString(L"FilesPatchBase", key, L"");
    patch.name = FIni.ReadString(L"FilesPatchName", key, L"");
    patch.sha256 = FIni.ReadString(L"FilesPatchHash", key, L"");
    patch.size = *size;
    patches.push_back(std::move(patch));
  }
  return patches;
}
std::optional<uint64_t> TListingFile::EntrySize(int i) {
  return Digits(FIni.ReadString(L"FilesSize", EntryKey(i), L""));
}

TStateFile::TStateFile(const std::wstring& installFolder)
    : FIni(installFolder + L"Data\\UpdateConfig.ini") {}

std::wstring TStateFile::SuiteVersion() { return FIni.ReadString(L"UpdateConfig", L"Version", L""); }
std::wstring TStateFile::ServerName() { return FIni.ReadString(L"UpdateConfig", L"ServerName", L""); }
std::wstring TStateFile::UpdateFolder() {
  return FIni.ReadString(L"UpdateConfig", L"UpdateFolder", L"");
}
std::wstring TStateFile::EntryVersion(int i) {
  return FIni.ReadString(L"FilesVersion", EntryKey(i), L"0.0");
}
std::wstring TStateFile::ListingSerial() {
  return FIni.ReadString(L"UpdateConfig", L"ListingSerial", L"");
}
void TStateFile::WriteListingSerial(const std::wstring& serial) {
  FIni.WriteString(L"UpdateConfig", L"ListingSerial", serial);
}
void TStateFile::WriteSuiteVersion(const std::wstring& version) {
  FIni.WriteString(L"UpdateConfig", L"Version", version);
}
void TStateFile::WriteServerName(const std::wstring& url) {
  FIni.WriteString(L"UpdateConfig", L"ServerName", url);
}
void TStateFile::WriteEntryVersion(int i, const std::wstring& version) {
  FIni.WriteString(L"FilesVersion", EntryKey(i), version);
}

// This file is separate from the one TStateFile writes, so WriteSuiteVersion does not change it; a
// new version has to be written to each.
void WriteSuiteVersionFile(const std::wstring& installFolder, const std::wstring& version) {
  TIniFile ini(installFolder + L"Data\\version.ini");
  ini.WriteString(L"800-13", L"Ver", version);
}

}  // namespace velqor
