/*
 * Decides whether the run may rely on the listing in the installation folder. TrustListing opens
 * the file, reads it whole and passes the bytes to CheckSignedListing with the trusted keys, the
 * clock, the recorded serial and VerifyP256, which does the signature check through CNG. Only
 * after that, and after the entry count has been compared with the profile functions' view, is a
 * higher serial recorded and the result marked as trusted. The open handle travels in the returned
 * object, so the file stays held as long as that object keeps it.
 */
#include "ListingTrust.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include "Fetch.h"
#include "Version.h"
#include "win/Text.h"

namespace velqor {
namespace {

// A listing of the suite is some kilobytes; past this it is no listing of ours.
constexpr DWORD kMaxListingBytes = 16u << 20;

// FILETIME counts 100 ns ticks from 1601: dividing by 10^7 gives seconds, and 11644473600 is the
// number of seconds from 1601 to 1970.
int64_t UnixNow() {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
}

// The id is computed from the point, never read from the configuration text, so the two cannot
// disagree.
bool KeyFor(const PublicKey& point, TrustedKey* key) {
  Digest digest;
  if (!Sha256(point.data(), point.size(), digest.data())) return false;
  key->point = point;
  key->id = KeyIdFromDigest(digest);
  return true;
}

// CNG takes a public key as a header, with the curve's magic and the 32-byte coordinate length,
// directly followed by X and Y. On success the caller owns the key handle and destroys it.
bool ImportPoint(BCRYPT_ALG_HANDLE algorithm, const PublicKey& point, BCRYPT_KEY_HANDLE* key) {
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, point.data(), 64);
  return BCRYPT_SUCCESS(::BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, key,
                                              blob, sizeof blob, 0));
}

}  // namespace

// Any failure of the provider or the import counts as a bad signature.
bool VerifyP256(const TrustedKey& key, const void* bytes, size_t size, const Signature& signature) {
  Digest digest;
  if (!Sha256(bytes, size, digest.data())) return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM,
                                                    nullptr, 0))) {
    return false;
  }
  BCRYPT_KEY_HANDLE handle = nullptr;
  bool good = false;
  if (ImportPoint(algorithm, key.point, &handle)) {
    // CNG expects r || s raw, the form Signature already has. The parameter is not const, hence
    // the cast.
    good = ::BCryptVerifySignature(handle, nullptr, digest.data(), 32,
                                   const_cast<PUCHAR>(signature.data()), 64, 0) == 0;
    ::BCryptDestroyKey(handle);
  }
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  return good;
}

// All or nothing: one bad item leaves *keys untouched. A text without items succeeds and empties
// *keys.
bool ParseTrustedKeys(const std::string& text, std::vector<TrustedKey>* keys) {
  std::vector<TrustedKey> parsed;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM,
                                                    nullptr, 0))) {
    return false;
  }
  bool good = true;
  size_t at = 0;
  while (good && at < text.size()) {
    const size_t end = text.find_first_of(";, \t\r\n", at);
    const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Separators may follow one another: "; " between two keys yields an empty item, which is
    // skipped.
    if (item.empty()) continue;
    PublicKey point;
    TrustedKey key;
    BCRYPT_KEY_HANDLE handle = nullptr;
    // The import only tests that CNG accepts the point; VerifyP256 imports it again when needed.
    good = FromHex(item, point.data(), point.size()) && ImportPoint(algorithm, point, &handle) &&
           KeyFor(point, &key);
    // Tests the handle, not good, because KeyFor may fail after a successful import.
    if (handle) ::BCryptDestroyKey(handle);
    if (good) parsed.push_back(key);
  }
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (good) *keys = std::move(parsed);
  return good;
}

std::optional<uint64_t> TListingTrust::EntrySize(int i) const {
  // Entries count from 1, so entry 1 is at index 0. There is no size before the listing has been
  // checked.
  if (!FChecked || i < 1 || static_cast<size_t>(i) > FTerms.sizes.size()) return std::nullopt;
  return FTerms.sizes[static_cast<size_t>(i) - 1];
}

TListingTrust TrustListing(const std::wstring& installFolder, const std::vector<TrustedKey>& keys,
                           TStateFile& state) {
  TListingTrust trust;
  if (keys.empty()) return trust;
  // From here each early return leaves the listing untrusted, with the reason in FProblem.
  trust.FTrusted = false;
  // Read access shared with readers only: the profile functions still read it, nothing
  // replaces or rewrites it while the run goes on.
  trust.FHold.reset(::CreateFileW((installFolder + L"Data\\VersionFile.ini").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
  LARGE_INTEGER size{};
  // The limit comes before the allocation and keeps the size within the DWORD that ReadFile takes.
  if (!trust.FHold || !::GetFileSizeEx(trust.FHold.get(), &size) || size.QuadPart > kMaxListingBytes) {
    trust.FProblem = "the listing cannot be read whole";
    return trust;
  }
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD done = 0;
  // An empty file skips the read and is refused below for having no seal.
  if (!bytes.empty() &&
      (!::ReadFile(trust.FHold.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr) ||
       done != bytes.size())) {
    trust.FProblem = "the listing cannot be read whole";
    return trust;
  }
  ListingCheck check;
  check.keys = keys;
  check.product = ListingProduct();
  check.now = UnixNow();
  uint64_t recorded = 0;
  // An unreadable record counts as none, like any record that does not convert.
  if (!ParseSerial(win::ToNarrow(state.ListingSerial()), &recorded)) recorded = 0;
  check.lowestSerial = recorded;
  check.verify = VerifyP256;
  if (!CheckSignedListing(bytes, check, &trust.FTerms, &trust.FProblem)) return trust;
  // The run reads the listing through the profile functions, past the hold: they must see
  // the entries that were checked (not a copy they cached, nor nothing for want of access).
  int count = 0;
  // A negative count is taken as 0, matching ReadTermsIn, which reads no entries for it; cast
  // directly to size_t it would be huge.
  if (!ParseEntryCount(TListingFile(installFolder).EntryCount(), &count) ||
      static_cast<size_t>(std::max(count, 0)) != trust.FTerms.sizes.size()) {
    trust.FProblem = "the listing as the profile functions read it is not the one checked";
    return trust;
  }
  // Written only after all checks, so a refused listing cannot raise the lowest serial accepted
  // later. An equal serial needs no write.
  if (trust.FTerms.serial > recorded) {
    state.WriteListingSerial(std::to_wstring(trust.FTerms.serial));
  }
  trust.FTrusted = trust.FChecked = true;
  return trust;
}

}  // namespace velqor
