// Signing keys and signed listings: ECDSA P-256 over SHA-256, through OpenSSL in the Linux
// program and CNG in publish.exe. The listing's signed form (the terms above the seal, the
// seal as the last section) is ListingSeal.h's, shared with the updater that checks it.
//
// Key files are text, one value a line:
//   KEYBASE.key  KeyId=, PublicKey=<128 hex: X || Y>, PrivateKey=<64 hex>  (owner only)
//   KEYBASE.pub  KeyId=, PublicKey=
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Listing.h"
#include "ListingSeal.h"

namespace publish {

struct KeyPair {
  velqor::PublicKey point{};
  std::array<uint8_t, 32> secret{};
};

// The key id: the first 8 bytes of SHA-256 over the point, in hexadecimal.
std::string KeyId(const velqor::PublicKey& point);

// False with *why when the platform's provider fails.
bool GenerateKeyPair(KeyPair* key, std::string* why);
bool SignDigest(const KeyPair& key, const velqor::Digest& digest, velqor::Signature* signature,
                std::string* why);
bool VerifyDigest(const velqor::PublicKey& point, const velqor::Digest& digest,
                  const velqor::Signature& signature);

std::string PrivateKeyText(const KeyPair& key);
std::string PublicKeyText(const velqor::PublicKey& point);
// A .key file; its public half must belong to its private one (a signature by the one
// verifies with the other). False with *why otherwise.
bool ParsePrivateKeyText(const std::string& text, KeyPair* key, std::string* why);
// The PublicKey of a .pub (or .key) file; its KeyId, when given, must match it.
bool ParsePublicKeyText(const std::string& text, velqor::PublicKey* point, std::string* why);

// What a signed release promises beyond the listing's own sections.
struct SignedTerms {
  std::string product;
  uint64_t serial = 0;
  int64_t expires = 0;          // seconds since 1970-01-01 00:00 UTC
  std::vector<uint64_t> sizes;  // entry i at [i - 1]
};

// The listing (as written, in its own encoding: UTF-16 LE after its mark, else bytes) with
// [FilesSize] and [Release] appended, then sealed by key. False with *why when the provider
// fails.
bool SignListing(const std::string& listing, const SignedTerms& terms, const KeyPair& key,
                 std::string* signedListing, std::string* why);

// The serial a listing names under [Release], 0 when it names none (an unsigned listing).
// False with *why when it names one that is no serial.
bool ListingSerial(const IniText& listing, uint64_t* serial, std::string* why);

// Writes a private key file that only its owner may read (mode 0600; on Windows a
// protected list granting the owner alone), never over an existing file.
bool WriteSecretFile(const std::filesystem::path& path, const std::string& bytes, std::string* why);

}  // namespace publish
