#include "PatchFetch.h"

#include <windows.h>

#include "Delta.h"
#include "Placement.h"
#include "runtime/Classes.h"
#include "win/Text.h"

namespace velqor {

namespace {

std::wstring Hex(const unsigned char* bytes, size_t size) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  for (size_t k = 0; k < size; ++k) {
    hex += kDigits[bytes[k] >> 4];
    hex += kDigits[bytes[k] & 15];
  }
  return hex;
}

bool SameDigest(const std::wstring& a, const std::wstring& b) {
  return a.size() == 64 &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool PatchAndPlace(TFetchSession& session, const std::wstring& installFolder,
                   const std::wstring& name, const std::wstring& sha256,
                   const std::vector<TListedPatch>& patches, std::optional<uint64_t> size) {
  // The entry's rules as for its whole file: the name in its exact code-page form, placed
  // where that form says, never one of the updater's own files.
  std::string ansiName;
  std::wstring target;
  if (patches.empty() || !size || !AnsiName(name, &ansiName) ||
      !TargetPath(installFolder, win::ToWide(ansiName), &target) ||
      session.OwnFiles(installFolder).Holds(target)) {
    return false;
  }
  try {
    TMemoryStream base;
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    base.LoadFromFile(target);
    unsigned char digest[32];
    if (!Sha256(base.Memory(), static_cast<size_t>(base.Size()), digest)) return false;
    const std::wstring installed = Hex(digest, sizeof digest);
    const TListedPatch* chosen = nullptr;
    std::string patchName;
    for (const TListedPatch& p : patches) {
      if (SameDigest(p.base, installed) && AnsiName(p.name, &patchName) &&
          IsPlaceableName(win::ToWide(patchName))) {
        chosen = &p;
        break;
      }
    }
    if (!chosen || chosen->size == 0) return false;

    TMemoryStream patch;
    try {
      // Its listed size bounds what is read.
      session.Client().Get(win::ToWide(session.BaseUrl() + "/" + patchName + "t"), &patch,
                           static_cast<int64_t>(chosen->size));
    } catch (...) {
      ::WaitForSingleObject(session.CancelEvent(), session.Options().pauseMs);
      return false;  // network, status, time-out, short body, cancel
    }
    ::WaitForSingleObject(session.CancelEvent(), session.Options().pauseMs);
    if (session.Cancelled()) return false;
    const size_t patchSize = static_cast<size_t>(patch.Size());
    if (static_cast<uint64_t>(patch.Size()) != chosen->size ||
        !DigestMatches(chosen->sha256, patch.Memory(), patchSize)) {
      return false;
    }
    std::vector<uint8_t> built;
    std::string why;
    if (!ApplyPatch(static_cast<const uint8_t*>(base.Memory()), static_cast<size_t>(base.Size()),
                    static_cast<const uint8_t*>(patch.Memory()), patchSize, *size, &built, &why)) {
      return false;
    }
    // The listing's digest of the whole file is the only word on what the result must be.
    if (!DigestMatches(sha256, built.data(), built.size())) return false;
    return ReplaceFileContent(target, built.data(), built.size(), session.CancelEvent());
  } catch (...) {
    return false;  // the installed file unreadable, memory
  }
}

}  // namespace velqor
