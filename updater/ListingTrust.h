// Whether the run may act on the listing Data\VersionFile.ini: with trusted keys built in,
// only a listing sealed by one of them (ECDSA P-256 over SHA-256, checked with CNG), for
// this product, not expired and not older than the newest already taken (see
// ListingSeal.h for the form). Without keys every listing is taken as it is.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ListingSeal.h"
#include "UpdateConfig.h"
#include "win/UniqueHandle.h"

namespace velqor {

// The keys of the build setting VELQOR_TRUSTED_KEYS; empty when none is set.
const std::vector<TrustedKey>& BuiltInListingKeys();
// The product named by the listings this updater takes (build setting VELQOR_PRODUCT).
std::string ListingProduct();

// Public keys as 128 hexadecimal digits (X || Y) each, separated by ';', ',' or blanks;
// false (keys untouched) on a malformed one or one CNG will not import. (Wine imports a
// point off the curve too; such a key verifies nothing, so every listing is refused.)
bool ParseTrustedKeys(const std::string& text, std::vector<TrustedKey>* keys);

// ECDSA P-256 over SHA-256 of the bytes, through CNG.
bool VerifyP256(const TrustedKey& key, const void* bytes, size_t size, const Signature& signature);

class TListingTrust {
 public:
  // True when no key is configured or the listing passed every check.
  bool Trusted() const { return FTrusted; }
  // True when the listing was checked (and passed): its terms below hold.
  bool Checked() const { return FChecked; }
  uint64_t Serial() const { return FTerms.serial; }
  // The size entry i (from 1) was signed with; nothing when the listing was not checked.
  std::optional<uint64_t> EntrySize(int i) const;
  // Why the listing was not trusted.
  const std::string& Problem() const { return FProblem; }

 private:
  friend TListingTrust TrustListing(const std::wstring&, const std::vector<TrustedKey>&,
                                    TStateFile&);
  bool FTrusted = true;
  bool FChecked = false;
  ReleaseTerms FTerms;
  std::string FProblem;
  // The listing stays open against writers while the trust lives, so that the run reads
  // the bytes that were checked.
  win::UniqueFile FHold;
};

// With keys: reads the listing once through a handle that keeps writers out, checks it
// against the keys, the product, the clock and the serial recorded in state
// ("UpdateConfig"/"ListingSerial"), and records a higher serial there once the listing
// passed. Without keys: trusted, nothing read, held or written.
TListingTrust TrustListing(const std::wstring& installFolder, const std::vector<TrustedKey>& keys,
                           TStateFile& state);

}  // namespace velqor
