// A signer of listings for the tests and the benchmark, on CNG alone: a P-256 key made at
// test time and the seal written out as the listing carries it, so that the updater's
// reader is checked against the form spelt out here rather than against itself.
#pragma once
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace updatertest {

inline std::string Hex(const unsigned char* bytes, size_t size) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

inline void Sha256Of(const std::string& bytes, unsigned char digest[32]) {
  BCRYPT_ALG_HANDLE sha = nullptr;
  BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCRYPT_HASH_HANDLE hash = nullptr;
  BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0);
  BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                 static_cast<ULONG>(bytes.size()), 0);
  BCryptFinishHash(hash, digest, 32, 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(sha, 0);
}

class ListingKey {
 public:
  ListingKey() {
    BCryptOpenAlgorithmProvider(&alg_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    BCryptGenerateKeyPair(alg_, &key_, 256, 0);
    BCryptFinalizeKeyPair(key_, 0);
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    ULONG size = 0;
    BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &size, 0);
    point_.assign(reinterpret_cast<char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  }
  ~ListingKey() {
    BCryptDestroyKey(key_);
    BCryptCloseAlgorithmProvider(alg_, 0);
  }
  ListingKey(const ListingKey&) = delete;
  ListingKey& operator=(const ListingKey&) = delete;

  // X || Y, 128 hexadecimal digits: the form of the build setting.
  std::string PublicHex() const {
    return Hex(reinterpret_cast<const unsigned char*>(point_.data()), 64);
  }
  // The first 8 bytes of SHA-256 over X || Y.
  std::string Id() const {
    unsigned char digest[32];
    Sha256Of(point_, digest);
    return Hex(digest, 8);
  }
  // r || s over SHA-256 of the bytes, 128 hexadecimal digits.
  std::string Sign(const std::string& bytes) const {
    unsigned char digest[32], signature[64];
    Sha256Of(bytes, digest);
    ULONG size = 0;
    BCryptSignHash(key_, nullptr, digest, 32, signature, 64, &size, 0);
    return Hex(signature, 64);
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  std::string point_;
};

// ASCII text as UTF-16 LE with its byte order mark.
inline std::string Utf16Le(const std::string& ascii, bool mark = true) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The listing's bytes as they lie followed by the seal over exactly them, in the listing's
// encoding (UTF-16 LE when it starts with its mark).
inline std::string Sealed(const std::string& listing, const ListingKey& key) {
  const std::string seal =
      "[Signature]\r\nKeyId=" + key.Id() + "\r\nSignature=" + key.Sign(listing) + "\r\n";
  const bool utf16 = listing.compare(0, 2, "\xFF\xFE") == 0;
  return listing + (utf16 ? Utf16Le(seal, false) : seal);
}

// "YYYY-MM-DDTHH:MM:SSZ" of now + offset seconds.
inline std::string UtcIn(int64_t offsetSeconds) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  t.QuadPart += offsetSeconds * 10000000LL;
  ft.dwLowDateTime = t.LowPart;
  ft.dwHighDateTime = t.HighPart;
  SYSTEMTIME st;
  FileTimeToSystemTime(&ft, &st);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay,
                st.wHour, st.wMinute, st.wSecond);
  return buf;
}

}  // namespace updatertest
