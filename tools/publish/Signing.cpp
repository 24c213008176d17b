/*
 * Makes, stores, reads and uses the ECDSA P-256 keys that seal a listing. Two platform halves, CNG
 * on Windows and OpenSSL elsewhere, offer the same four operations over the same raw forms: a
 * 64-byte point X || Y, a 32-byte secret and a 64-byte signature r || s. The shared code below
 * them turns keys into text and back and appends the signed sections to a listing. Because the raw
 * forms and the text are common to both halves, key files and seals do not depend on the platform
 * that made them.
 */
#include "Signing.h"

#include <cerrno>
#include <cstring>

#include "Sha256.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace publish {
namespace {

using velqor::Digest;
using velqor::PublicKey;
using velqor::Signature;

// The value of "Name=" on a line of its own, blanks and a CR around it dropped.
bool FindValue(const std::string& text, const std::string& name, std::string* value) {
  // The name has to start the line and be followed at once by '=', so a ';' line never matches and
  // the first match wins. For "KeyId=ab" the value starts at offset 6. A last line without a line
  // feed is read as well.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.compare(0, name.size() + 1, name + "=") == 0) {
      *value = line.substr(name.size() + 1);
      return true;
    }
  }
  return false;
}

#ifdef _WIN32

// A failed open leaves h null, which the users test before calling further.
struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  Provider() { ::BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); }
  ~Provider() {
    if (h) ::BCryptCloseAlgorithmProvider(h, 0);
  }
};

// Declared after the Provider where it is used, so that it is destroyed first: the key handle has
// to go before its algorithm provider is closed.
struct Key {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~Key() {
    if (h) ::BCryptDestroyKey(h);
  }
};

// BCRYPT_ECCKEY_BLOB, X, Y and (private) d.
bool Import(const Provider& p, const KeyPair* pair, const PublicKey& point, Key* key) {
  // The header takes 8 bytes, so the blob is 104 bytes with the secret and 72 without; size tells
  // CNG which part is filled. A null pair selects the public form, in both the magic number and
  // the blob type.
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
  BCRYPT_ECCKEY_BLOB header = {pair ? static_cast<ULONG>(BCRYPT_ECDSA_PRIVATE_P256_MAGIC)
                                    : static_cast<ULONG>(BCRYPT_ECDSA_PUBLIC_P256_MAGIC),
                               32};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, point.data(), 64);
  ULONG size = sizeof header + 64;
  if (pair) {
    std::memcpy(blob + size, pair->secret.data(), 32);
    size += 32;
  }
  // The blob is wiped after the call whatever its outcome, since it may hold the secret; that is
  // why the result is kept in ok and not returned at once.
  const bool ok = p.h && BCRYPT_SUCCESS(::BCryptImportKeyPair(
                             p.h, nullptr, pair ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB,
                             &key->h, blob, size, 0));
  ::SecureZeroMemory(blob, sizeof blob);
  return ok;
}

#else

struct Pkey {
  EVP_PKEY* p = nullptr;
  ~Pkey() { EVP_PKEY_free(p); }
};

// The key from its point (and secret): OpenSSL's P-256 "prime256v1", point 04 || X || Y.
bool Import(const KeyPair* pair, const PublicKey& point, Pkey* key) {
  // OpenSSL wants the uncompressed form, a leading 4 and then the 64 bytes, 65 in all.
  unsigned char octets[65] = {4};
  std::memcpy(octets + 1, point.data(), 64);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* d = pair ? BN_bin2bn(pair->secret.data(), 32, nullptr) : nullptr;
  // The builder keeps references to what is pushed, so octets and d must live until
  // OSSL_PARAM_BLD_to_param has run. Each later step is tried only if the one before succeeded,
  // and the free calls at the end all accept null.
  bool ok = bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
            OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof octets) &&
            (!pair || (d && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d)));
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr;
  ok = ctx && EVP_PKEY_fromdata_init(ctx) > 0 &&
       EVP_PKEY_fromdata(ctx, &key->p, pair ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) > 0;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  // The clearing variant wipes the secret number before its memory is released.
  BN_clear_free(d);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

#endif

}  // namespace

// The id is taken from the 64 raw bytes, without OpenSSL's leading 4, so both platforms give a key
// the same id. Key files and the [Signature] section both carry it.
std::string KeyId(const PublicKey& point) {
  Digest digest;
  Sha256 h;
  h.Update(point.data(), point.size());
  h.Final(digest.data());
  return velqor::KeyIdFromDigest(digest);
}

#ifdef _WIN32

bool GenerateKeyPair(KeyPair* key, std::string* why) {
  Provider p;
  Key k;
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
  ULONG size = 0;
  // CNG lets a new key be exported only once it is finalized, so the order of these calls is
  // fixed. The size test ensures that all 104 bytes were filled before they are copied out.
  if (!p.h || !BCRYPT_SUCCESS(::BCryptGenerateKeyPair(p.h, &k.h, 256, 0)) ||
      !BCRYPT_SUCCESS(::BCryptFinalizeKeyPair(k.h, 0)) ||
      !BCRYPT_SUCCESS(::BCryptExportKey(k.h, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof blob,
                                        &size, 0)) ||
      size != sizeof blob) {
    *why = "CNG could not make an ECDSA P-256 key pair";
    return false;
  }
  // The point sits at bytes 8 to 71 of the blob and the secret at 72 to 103.
  std::memcpy(key->point.data(), blob + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  std::memcpy(key->secret.data(), blob + sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
  ::SecureZeroMemory(blob, sizeof blob);
  return true;
}

bool SignDigest(const KeyPair& key, const Digest& digest, Signature* signature, std::string* why) {
  Provider p;
  Key k;
  ULONG size = 0;
  // CNG gives r and s as 64 raw bytes already, the form the listing carries, so no conversion is
  // needed here.
  if (!Import(p, &key, key.point, &k) ||
      !BCRYPT_SUCCESS(::BCryptSignHash(k.h, nullptr, const_cast<PUCHAR>(digest.data()), 32,
                                       signature->data(), 64, &size, 0)) ||
      size != 64) {
    *why = "CNG could not sign with the key";
    return false;
  }
  return true;
}

// A point that cannot be imported gives false just like a wrong signature; the caller cannot tell
// the two apart.
bool VerifyDigest(const PublicKey& point, const Digest& digest, const Signature& signature) {
  Provider p;
  Key k;
  return Import(p, nullptr, point, &k) &&
         ::BCryptVerifySignature(k.h, nullptr, const_cast<PUCHAR>(digest.data()), 32,
                                 const_cast<PUCHAR>(signature.data()), 64, 0) == 0;
}

bool WriteSecretFile(const std::filesystem::path& path, const std::string& bytes, std::string* why) {
  // A protected list that grants the file's user alone: nothing inherited from the folder.
  std::wstring sddl;
  HANDLE token = nullptr;
  // If any step here fails, sddl stays empty, and the function returns below before a file exists.
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    unsigned char buffer[256];
    DWORD size = 0;
    wchar_t* sid = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      // D:P makes the list protected from inheritance, and its single entry allows full file
      // access to the user's SID.
      sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      ::LocalFree(sid);
    }
    ::CloseHandle(token);
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (sddl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                          sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    *why = "cannot be given an owner-only access list";
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
  // The access list is passed at creation, so the file never exists with wider rights. CREATE_NEW
  // fails on an existing file, which also means that the file deleted after a failed write is one
  // made by this call.
  HANDLE file = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read at once, because LocalFree may change the thread's last error.
  const DWORD error = ::GetLastError();
  ::LocalFree(sd);
  if (file == INVALID_HANDLE_VALUE) {
    *why = error == ERROR_FILE_EXISTS ? "exists already; a key is never overwritten"
                                      : "cannot be created";
    return false;
  }
  DWORD done = 0;
  // A short write counts as a failure, and the flush reports disk errors before success is
  // claimed.
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                  done == bytes.size() && ::FlushFileBuffers(file);
  ::CloseHandle(file);
  if (!ok) {
    ::DeleteFileW(path.wstring().c_str());
    *why = "cannot be written";
  }
  return ok;
}

#else

bool GenerateKeyPair(KeyPair* key, std::string* why) {
  EVP_PKEY* p = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  unsigned char octets[65];
  size_t size = 0;
  BIGNUM* d = nullptr;
  // The secret is padded to 32 bytes: a number with leading zero bytes would otherwise come out
  // shorter and shift its digits. The point is copied without its leading 4.
  bool ok = p &&
            EVP_PKEY_get_octet_string_param(p, OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof octets, &size) &&
            size == 65 && octets[0] == 4 && EVP_PKEY_get_bn_param(p, OSSL_PKEY_PARAM_PRIV_KEY, &d) &&
            BN_bn2binpad(d, key->secret.data(), 32) == 32;
  if (ok) std::memcpy(key->point.data(), octets + 1, 64);
  BN_clear_free(d);
  EVP_PKEY_free(p);
  if (!ok) *why = "OpenSSL could not make an ECDSA P-256 key pair";
  return ok;
}

bool SignDigest(const KeyPair& key, const Digest& digest, Signature* signature, std::string* why) {
  Pkey k;
  EVP_PKEY_CTX* ctx = nullptr;
  // A DER signature for P-256 takes at most 72 bytes: 2 for the sequence, then twice 2 + 33 for r
  // and s, each with a possible leading zero. derSize goes in as the room available and comes back
  // as the length used.
  unsigned char der[80];
  size_t derSize = sizeof der;
  ECDSA_SIG* sig = nullptr;
  bool ok = Import(&key, key.point, &k) && (ctx = EVP_PKEY_CTX_new(k.p, nullptr)) &&
            EVP_PKEY_sign_init(ctx) > 0 &&
            EVP_PKEY_sign(ctx, der, &derSize, digest.data(), digest.size()) > 0;
  // OpenSSL answers in DER; the listing carries r and s as 32 bytes each.
  const unsigned char* at = der;
  // Padding matters here too, since s has to start at byte 32 even when r is a small number.
  ok = ok && (sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(derSize))) &&
       BN_bn2binpad(ECDSA_SIG_get0_r(sig), signature->data(), 32) == 32 &&
       BN_bn2binpad(ECDSA_SIG_get0_s(sig), signature->data() + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) *why = "OpenSSL could not sign with the key";
  return ok;
}

// The reverse of SignDigest: r and s are taken from the two halves and encoded as DER, the form
// EVP_PKEY_verify expects.
bool VerifyDigest(const PublicKey& point, const Digest& digest, const Signature& signature) {
  Pkey k;
  if (!Import(nullptr, point, &k)) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  unsigned char* der = nullptr;
  int derSize = 0;
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s)) {
    // Nulled so that the BN_free calls below do nothing after the handover; if ECDSA_SIG_set0 was
    // not reached or failed, they release both numbers.
    r = s = nullptr;  // the signature owns them now
    derSize = i2d_ECDSA_SIG(sig, &der);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  EVP_PKEY_CTX* ctx = derSize > 0 ? EVP_PKEY_CTX_new(k.p, nullptr) : nullptr;
  // Only 1 means a match: 0 is a wrong signature and a negative value an error, so a plain truth
  // test would accept errors.
  const bool ok = ctx && EVP_PKEY_verify_init(ctx) > 0 &&
                  EVP_PKEY_verify(ctx, der, static_cast<size_t>(derSize), digest.data(),
                                  digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

bool WriteSecretFile(const std::filesystem::path& path, const std::string& bytes, std::string* why) {
  // O_EXCL makes creation fail if the name is taken, so the unlink after a failed write can only
  // remove a file made here. The mode is given at creation so that the secret is never readable by
  // others, even briefly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = errno == EEXIST ? "exists already; a key is never overwritten" : "cannot be created";
    return false;
  }
  // The mode asked for is cut by the umask, never widened; make it exactly owner-only.
  bool ok = ::fchmod(fd, 0600) == 0;
  // write may take only part of the bytes, so the loop goes on from where it stopped; an error or
  // a count of zero ends it as a failure.
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  // The call stands before && ok so that it runs after a failed write too; for close below, this
  // order keeps the descriptor from leaking.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    *why = "cannot be written";
  }
  return ok;
}

#endif

// Holds the public lines as well as the secret one, because ParsePrivateKeyText reads the point
// through ParsePublicKeyText. The point takes 128 hexadecimal digits and the secret 64.
std::string PrivateKeyText(const KeyPair& key) {
  return "; Lumetra listing signing key, ECDSA P-256. Secret: keep it offline, owner only.\n"
         "KeyId=" + KeyId(key.point) + "\nPublicKey=" + velqor::ToHex(key.point.data(), 64) +
         "\nPrivateKey=" + velqor::ToHex(key.secret.data(), 32) + "\n";
}

std::string PublicKeyText(const PublicKey& point) {
  return "; Lumetra listing key, ECDSA P-256, public half: give it to the updater's build.\n"
         "KeyId=" + KeyId(point) + "\nPublicKey=" + velqor::ToHex(point.data(), 64) + "\n";
}

bool ParsePublicKeyText(const std::string& text, PublicKey* point, std::string* why) {
  std::string hex, id;
  PublicKey read;
  if (!FindValue(text, "PublicKey", &hex) || !velqor::FromHex(hex, read.data(), read.size())) {
    *why = "no PublicKey=<128 hexadecimal digits> line";
    return false;
  }
  // The KeyId line may be missing, but if present it must match the id computed from the point,
  // which catches a digit changed in either line.
  if (FindValue(text, "KeyId", &id) && id != KeyId(read)) {
    *why = "its KeyId " + id + " is not the id of its PublicKey (" + KeyId(read) + ")";
    return false;
  }
  *point = read;
  return true;
}

// The key is read into a local copy and handed over only at the end, so *key is unchanged on
// failure.
bool ParsePrivateKeyText(const std::string& text, KeyPair* key, std::string* why) {
  KeyPair read;
  std::string hex;
  if (!ParsePublicKeyText(text, &read.point, why)) return false;
  if (!FindValue(text, "PrivateKey", &hex) ||
      !velqor::FromHex(hex, read.secret.data(), read.secret.size())) {
    *why = "no PrivateKey=<64 hexadecimal digits> line (a .pub file signs nothing)";
    return false;
  }
  // The two halves must belong together, or every listing signed would be refused.
  Digest probe{};
  Signature signature;
  // Any digest serves for the probe: a signature made with the secret verifies under the point
  // only if the two belong together.
  if (!SignDigest(read, probe, &signature, why)) return false;
  if (!VerifyDigest(read.point, probe, signature)) {
    *why = "its PublicKey does not belong to its PrivateKey";
    return false;
  }
  *key = read;
  return true;
}

// Everything the signature must cover is appended first, then the digest is taken, then
// [Signature] follows outside it. The digest therefore runs from the first byte, with any byte
// order mark, to the line end after Expires; a change in that range afterwards makes the seal
// fail. *signedListing is set only on success.
bool SignListing(const std::string& listing, const SignedTerms& terms, const KeyPair& key,
                 std::string* signedListing, std::string* why) {
  // FF FE is the UTF-16 little-endian mark. Each appended character then gets a zero byte after
  // it, so "Serial=8" with its CR LF takes 20 bytes instead of 10.
  const bool utf16 = listing.size() >= 2 && static_cast<unsigned char>(listing[0]) == 0xFF &&
                     static_cast<unsigned char>(listing[1]) == 0xFE;
  std::string out = listing;
  // ASCII lines in the listing's own encoding.
  auto append = [&](const std::string& line) {
    for (char c : line + "\r\n") {
      out.push_back(c);
      if (utf16) out.push_back('\0');
    }
  };
  const bool endsLine = utf16 ? out.size() >= 4 && out[out.size() - 2] == '\n' && out.back() == '\0'
                              : !out.empty() && out.back() == '\n';
  // An unfinished last line is ended first, or [FilesSize] would be glued to it. An empty listing,
  // or one of just the 2-byte mark, needs no such line end.
  if (!endsLine && out.size() > (utf16 ? 2u : 0u)) append("");
  append("[FilesSize]");
  for (size_t i = 0; i < terms.sizes.size(); ++i) {
    // Numbered from 1 like the entries: sizes[0] becomes Value1, which SigningFor looks up again
    // for the next release.
    append("Value" + std::to_string(i + 1) + "=" + std::to_string(terms.sizes[i]));
  }
  append("[Release]");
  append("Product=" + terms.product);
  append("Serial=" + std::to_string(terms.serial));
  append("Expires=" + velqor::FormatUtcTime(terms.expires));
  Digest digest;
  Sha256 h;
  h.Update(out.data(), out.size());
  h.Final(digest.data());
  Signature signature;
  if (!SignDigest(key, digest, &signature, why)) return false;
  append("[Signature]");
  append("KeyId=" + KeyId(key.point));
  append("Signature=" + velqor::ToHex(signature.data(), signature.size()));
  *signedListing = std::move(out);
  return true;
}

// No serial at all counts as 0, so the next release gets 1. An unreadable one is an error instead,
// because taking it as 0 would restart the count below numbers that clients may already have seen.
bool ListingSerial(const IniText& listing, uint64_t* serial, std::string* why) {
  const IniValue* v = listing.Find("Release", "Serial");
  if (!v) {
    *serial = 0;
    return true;
  }
  if (!velqor::ParseSerial(v->value, serial)) {
    *why = "[Release] Serial=" + v->value + " is not a whole number";
    return false;
  }
  return true;
}

}  // namespace publish
