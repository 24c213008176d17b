// The signed form of the listing Data\VersionFile.ini, shared by the tool that signs it and
// the updater that checks it. Portable: the caller brings SHA-256 and the ECDSA check.
//
// A signed listing ends with a section of its own, the last in the file:
//   [Signature]
//   KeyId=<16 hex digits: the first 8 bytes of SHA-256 over the public key's X || Y>
//   Signature=<128 hex digits: r || s, ECDSA P-256 over SHA-256 of the signed bytes>
// The signed bytes are the file's bytes as they lie (byte order mark, encoding and line
// ends included) up to the first byte of the line "[Signature]". Above that line the
// listing carries its terms:
//   [Release]   Product=<name>  Serial=<1, 2, ... only growing>  Expires=<YYYY-MM-DDTHH:MM:SSZ>
//   [FilesHash] Value<i>=<SHA-256 of entry i>   [FilesSize] Value<i>=<bytes of entry i>
// for every entry i of "VelqorNum"/"Num".
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velqor {

using PublicKey = std::array<uint8_t, 64>;  // X || Y of a P-256 point, big-endian
using Signature = std::array<uint8_t, 64>;  // r || s, big-endian
using Digest = std::array<uint8_t, 32>;     // SHA-256

// Where the seal lies and what it says.
struct ListingSeal {
  size_t signedSize = 0;  // bytes [0, signedSize) of the file are signed
  std::string keyId;      // 16 lowercase hex digits
  Signature signature{};
};

// False with *why when the file carries no seal or a malformed one: the "[Signature]"
// line must begin a line, and from it to the end of the file only its KeyId and Signature
// lines may follow (nothing else, so that no key travels unsigned).
bool FindSeal(const std::string& file, ListingSeal* seal, std::string* why);

// What the signed bytes promise.
struct ReleaseTerms {
  std::string product;
  uint64_t serial = 0;
  int64_t expires = 0;               // seconds since 1970-01-01 00:00 UTC
  std::vector<uint64_t> sizes;       // entry i at [i - 1]
  std::vector<std::string> digests;  // 64 lowercase hex digits, entry i at [i - 1]
};

// Reads the terms from the signed bytes as the profile functions would (sections and keys
// without regard to case, the first of a repeated key wins, blanks and one pair of double
// quotes around a value dropped). False with *why when one is missing or malformed.
bool ReadReleaseTerms(const std::string& signedBytes, ReleaseTerms* terms, std::string* why);

// A key the updater trusts: the point and its id.
struct TrustedKey {
  PublicKey point{};
  std::string id;
};
// The id of a key from the SHA-256 of its 64 point bytes.
std::string KeyIdFromDigest(const Digest& digestOfPoint);

struct ListingCheck {
  std::vector<TrustedKey> keys;
  std::string product;
  int64_t now = 0;           // seconds since 1970-01-01 00:00 UTC
  uint64_t lowestSerial = 0;  // the highest serial recorded so far
  // True when signature is key's over SHA-256 of the bytes.
  std::function<bool(const TrustedKey& key, const void* bytes, size_t size,
                     const Signature& signature)> verify;
};

// The whole check of a listing file: sealed, by a trusted key, the signature good, the
// terms complete, the product the one expected, not expired, the serial not below the
// recorded one. False with *why (a sentence naming the fault) otherwise.
bool CheckSignedListing(const std::string& file, const ListingCheck& check,
                        ReleaseTerms* terms, std::string* why);

// ---- texts ------------------------------------------------------------------------------

std::string ToHex(const uint8_t* bytes, size_t size);
// Exactly 2 * size hexadecimal digits, any case; false (out untouched) otherwise.
bool FromHex(const std::string& hex, uint8_t* out, size_t size);

// "YYYY-MM-DDTHH:MM:SSZ", years 1970-9999.
std::string FormatUtcTime(int64_t seconds);
bool ParseUtcTime(const std::string& text, int64_t* seconds);

// Decimal digits without sign, at most 18 of them (so the value fits and stays exact).
bool ParseSerial(const std::string& text, uint64_t* value);

}  // namespace velqor
