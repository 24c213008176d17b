// The seal and the terms of a listing come from a file the server wrote. Besides not
// crashing: a seal found runs to the end of the file and holds no second section, and
// terms read are whole (a size and a digest for every entry, an expiry that prints back).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ListingSeal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  velqor::ListingSeal seal;
  std::string why;
  if (velqor::FindSeal(file, &seal, &why)) {
    if (seal.signedSize > file.size() || seal.keyId.size() != 16) std::abort();
    int open = 0;
    for (size_t i = seal.signedSize; i < file.size(); ++i) open += file[i] == '[';
    if (open != 1) std::abort();
  }
  velqor::ReleaseTerms terms;
  if (velqor::ReadReleaseTerms(file, &terms, &why)) {
    if (terms.sizes.size() != terms.digests.size() || terms.serial == 0) std::abort();
    for (const std::string& d : terms.digests) {
      if (d.size() != 64 || d.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
    }
    int64_t back = 0;
    if (!velqor::ParseUtcTime(velqor::FormatUtcTime(terms.expires), &back) || back != terms.expires) {
      std::abort();
    }
  }
  return 0;
}
