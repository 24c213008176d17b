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
  std::wstring target;
  if (patches.empty() || !size || !TargetPath(installFolder, name, &target)) return false;
  try {
    TMemoryStream base;
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    base.LoadFromFile(target);
    unsigned char digest[32];
    if (!Sha256(base.Memory(), static_cast<size_t>(base.Size()), digest)) return false;
    const std::wstring installed = Hex(digest, sizeof digest);
    const TListedPatch* chosen = nullptr;
    for (const TListedPatch& p : patches) {
      if (SameDigest(p.base, installed) && IsPlaceableName(p.name)) {
        chosen = &p;
        break;
      }
    }
    if (!chosen) return false;

    TMemoryStream patch;
    try {
      session.Client().Get(win::ToWide(session.BaseUrl() + "/" + win::ToNarrow(chosen->name) + "t"),
                           &patch);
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
