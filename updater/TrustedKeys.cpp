// The build settings of the listing check, alone in their unit: VELQOR_TRUSTED_KEYS (the
// keys, possibly none, each 128 hexadecimal digits followed by ',') and VELQOR_PRODUCT. A
// test build of the program compiles this unit with a test key of its own.
#include "ListingTrust.h"

#ifndef VELQOR_TRUSTED_KEYS
#error "VELQOR_TRUSTED_KEYS (the listing keys, possibly none) is a build setting"
#endif
#ifndef VELQOR_PRODUCT
#error "VELQOR_PRODUCT (the product named by signed listings) is a build setting"
#endif

namespace velqor {

const std::vector<TrustedKey>& BuiltInListingKeys() {
  static const std::vector<TrustedKey> keys = [] {
    std::vector<TrustedKey> k;
    // Checked when the build was configured; a key CNG refuses here leaves one that
    // matches no listing rather than none, so the run still refuses every listing.
    if (!ParseTrustedKeys(VELQOR_TRUSTED_KEYS, &k)) k.assign(1, TrustedKey());
    return k;
  }();
  return keys;
}

std::string ListingProduct() { return VELQOR_PRODUCT; }

}  // namespace velqor
