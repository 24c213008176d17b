// publish's signing: keygen, what --sign asks of a build, and a listing's seal checked as the
// updater checks it (Signing.h, ListingSeal.h).
#include <ctime>
#include <fstream>
#include <iostream>

#include "Cli.h"
#include "Sha256.h"
#include "Signing.h"

namespace publish {

namespace {

const char kDefaultProduct[] = "Lumetra";

}  // namespace

// The allowed set leaves out line breaks, blanks and non-ASCII bytes because SignListing writes
// the name into a line of its own, one byte per character. A missing option gives the default,
// while an option given as empty text is refused.
std::string ProductOption(const Args& a) {
  const std::string* given = a.Value("--product");
  const std::string product = given ? *given : kDefaultProduct;
  bool good = !product.empty();
  for (char c : product) {
    good = good && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-');
  }
  if (!good) throw UsageError{"--product takes letters, digits, '.', '_' and '-'"};
  return product;
}

// Turns the options into the terms to be signed, throwing at the first one that does not hold. The
// sizes depend on the plan: sources is indexed by an entry's source number, but carried by the
// entry's own position, so carried must follow the order of plan.entries.
SignRequest SigningFor(const Args& a, const std::string& previousFile, const Plan& plan,
                       const std::vector<fs::path>& sources, const std::vector<fs::path>& carried) {
  SignRequest r;
  const std::string* keyFile = a.Value("--sign");
  if (!keyFile) {
    // Without --sign these would have no effect, so they are refused before an unsigned request is
    // returned.
    for (const char* companion : {"--expires", "--serial", "--product"}) {
      if (a.Value(companion)) throw UsageError{std::string(companion) + " needs --sign"};
    }
    return r;
  }
  std::string why;
  if (!ParsePrivateKeyText(ReadWhole(fs::u8path(*keyFile)), &r.key, &why)) {
    throw Failure{Show(fs::u8path(*keyFile)) + ": " + why + " (give the .key file keygen made)"};
  }
  r.terms.product = ProductOption(a);

  const int64_t now = std::time(nullptr);
  const std::string expires = a.Value("--expires") ? *a.Value("--expires") : "30";
  uint64_t days = 0;
  // A plain number is tried first and means days: 30 gives now + 30 * 86400, which is 2592000
  // seconds ahead. Only text that is not such a number is read as a time, and the 3650-day limit
  // applies to the number form alone.
  if (velqor::ParseSerial(expires, &days)) {
    if (days < 1 || days > 3650) throw UsageError{"--expires takes 1 to 3650 days"};
    r.terms.expires = now + static_cast<int64_t>(days) * 86400;
  } else if (!velqor::ParseUtcTime(expires, &r.terms.expires)) {
    throw UsageError{"--expires takes days or a time YYYY-MM-DDTHH:MM:SSZ"};
  } else if (r.terms.expires <= now) {
    throw Failure{"--expires " + expires + " lies in the past: clients would refuse the listing; "
                  "give a later time or a number of days"};
  }

  IniText previous;
  uint64_t previousSerial = 0;
  if (!previousFile.empty()) {
    // Read already by the plan; here for its serial and the sizes of missing files.
    previous.Parse(ReadWhole(fs::u8path(previousFile)), DecodeAnsi, &why);
    if (!ListingSerial(previous, &previousSerial, &why)) throw Failure{previousFile + ": " + why};
  }
  // A previous serial of 7 gives 8, and a first release, or one after an unsigned listing, gives
  // 1.
  r.terms.serial = previousSerial + 1;
  if (a.Value("--serial") && !velqor::ParseSerial(*a.Value("--serial"), &r.terms.serial)) {
    throw UsageError{"--serial takes a whole number (at most 18 digits)"};
  }
  // Tested after --serial has been taken, so a given number obeys the same rule: after 7, another
  // 7 is refused.
  if (r.terms.serial <= previousSerial) {
    throw Failure{"serial " + std::to_string(r.terms.serial) + " is not above the previous listing's " +
                  std::to_string(previousSerial) + ": clients that took it would refuse this one; "
                  "leave --serial out or give a higher one"};
  }

  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const PlannedEntry& p = plan.entries[i];
    uint64_t size = 0;
    std::error_code ec;
    const fs::path file = p.source >= 0 ? sources[p.source] : carried[i];
    if (!file.empty()) {
      size = fs::file_size(file, ec);
      if (ec) throw Failure{Show(file) + " cannot be read (check its access rights)"};
    } else {
      // An entry without a file keeps the size from the same position in the previous listing: i=2
      // looks up Value3. This relies on entries keeping their numbers between releases.
      const IniValue* v = previous.Find("FilesSize", "Value" + std::to_string(i + 1));
      if (!v || !velqor::ParseSerial(v->value, &size)) {
        throw Failure{"entry " + std::to_string(i + 1) + " '" + p.entry.name +
                      "' has no file in the suite folder and the previous listing names no "
                      "size for it: a signed listing needs every entry's size; put the file "
                      "back into the suite folder"};
      }
    }
    r.terms.sizes.push_back(size);
  }
  // Set last, after every check above has passed.
  r.sign = true;
  return r;
}

// Builds a check that knows one key, with its id computed from the point, and this machine's
// clock. The result is an empty string when the seal holds, otherwise the reason; terms are for
// use only after an empty result.
std::string SealProblem(const std::string& bytes, const velqor::PublicKey& point,
                        const std::string& product, velqor::ReleaseTerms* terms) {
  velqor::ListingCheck check;
  check.keys.push_back({point, KeyId(point)});
  check.product = product;
  check.now = std::time(nullptr);
  // CheckSignedListing picks the bytes that were signed and hands them over whole; they are hashed
  // here because VerifyDigest takes a finished SHA-256 digest.
  check.verify = [](const velqor::TrustedKey& key, const void* data, size_t size,
                    const velqor::Signature& signature) {
    velqor::Digest digest;
    Sha256 h;
    h.Update(data, size);
    h.Final(digest.data());
    return VerifyDigest(key.point, digest, signature);
  };
  std::string why;
  return velqor::CheckSignedListing(bytes, check, terms, &why) ? "" : why;
}

int KeygenCommand(const std::vector<std::string>& args) {
  const Args a = ParseArgs(args, {"--out"}, {});
  const std::string base = a.Need("--out", "keygen");
  const fs::path secret = fs::u8path(base + ".key"), open = fs::u8path(base + ".pub");
  std::error_code ec;
  // Both names are tested before a key is made, so an old .pub file alone is enough to stop the
  // command with nothing written.
  for (const fs::path& p : {secret, open}) {
    if (fs::exists(p, ec)) {
      throw Failure{Show(p) + " exists already; a key is never overwritten: name another --out"};
    }
  }
  KeyPair key;
  std::string why;
  if (!GenerateKeyPair(&key, &why)) throw Failure{why};
  // WriteSecretFile creates the file exclusively, so a file that appears after the test above is
  // still not overwritten.
  if (!WriteSecretFile(secret, PrivateKeyText(key), &why)) throw Failure{Show(secret) + " " + why};
  std::ofstream f(open, std::ios::binary);
  f << PublicKeyText(key.point);
  // Closing comes before the test because buffered text may reach the disk only now, and a failure
  // then shows in the stream's state.
  f.close();
  if (!f) throw Failure{Show(open) + " cannot be written (check the folder's rights)"};
  std::cout << "key " << KeyId(key.point) << "\n  secret: " << secret.u8string()
            << " (owner only; keep it offline)\n  public: " << open.u8string()
            << " (for -DVELQOR_TRUSTED_KEYS=...)\n";
  return 0;
}

}  // namespace publish
