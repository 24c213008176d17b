// publish.exe's keys and seals on Windows (CNG): a signed listing whose seal CNG verifies
// over exactly the bytes before its "[Signature]" line, its key id the digest of its
// public key, its terms read back through the private-profile functions.
#include <windows.h>
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "ToolsWin.h"

namespace {

using testsupport::Quote;
using toolstest::RunTool;
using toolstest::Tool;

std::wstring Profile(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t value[512] = {};
  GetPrivateProfileStringW(section, key, L"<none>", value, 512, file.c_str());
  return value;
}

// Takes the first "name=" in the text and stops at CR or LF, so it serves files with either line
// end; a missing name gives an empty string.
std::string Value(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 1;
  return text.substr(from, text.find_first_of("\r\n", from) - from);
}

// Two digits make one byte, so "0aff" gives 0x0A and 0xFF. A single digit left at the end is
// dropped, and std::stoi throws where a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The point is the raw X and Y, 32 bytes each, and the signature the raw r and s, also 64 bytes;
// CNG takes both without any DER wrapping.
bool VerifiesWithCng(const std::string& point, const std::string& bytes, const std::string& signature) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  memcpy(&blob[0], &header, sizeof header);
  blob += point;
  bool good = BCRYPT_SUCCESS(BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                                 reinterpret_cast<PUCHAR>(&blob[0]),
                                                 static_cast<ULONG>(blob.size()), 0));
  std::string digest = Unhex(toolstest::Sha256Cng(bytes));
  // A failed import leaves key null, and the && chain then skips the verify call. The size is
  // tested first because the call is told 64 bytes whatever the string holds.
  good = good && signature.size() == 64 &&
         BCryptVerifySignature(key, nullptr, reinterpret_cast<PUCHAR>(&digest[0]), 32,
                               reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())), 64, 0) == 0;
  if (key) BCryptDestroyKey(key);
  BCryptCloseAlgorithmProvider(alg, 0);
  return good;
}

// Keeps the low byte of each UTF-16LE unit, which is enough for the ASCII seal; the input must
// start on a unit boundary.
std::string Ascii(const std::string& utf16) {
  std::string out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) out.push_back(utf16[i]);
  return out;
}

TEST(PublishSigning, ASealVerifiesWithCngOverTheBytesBeforeIt) {
  testsupport::TempDir temp(L"signing");
  ASSERT_TRUE(temp.MakeDir(L"suite"));
  ASSERT_TRUE(temp.Write(L"suite\\ZaZid.exe", "manager"));
  std::string out;
  ASSERT_EQ(RunTool(Tool(L"publish.exe", L"keygen --out " + Quote(temp / L"k")), &out), 0u) << out;

  std::string secret;
  ASSERT_TRUE(testsupport::ReadFileBytes(temp / L"k.key", &secret));
  EXPECT_NE(secret.find("\nPrivateKey="), std::string::npos);
  // (Windows keeps the owner-only access list publish.exe gives the file; Wine answers its
  // own default list for it, so that part is not checked here.)

  ASSERT_EQ(RunTool(Tool(L"publish.exe", L"build --from " + Quote(temp / L"suite") +
                                             L" --version 2.4 --out " + Quote(temp / L"rel") +
                                             L" --sign " + Quote(temp / L"k.key") + L" --serial 12"),
                    &out), 0u) << out;
  const std::wstring listing = temp / L"rel\\VersionFile.ini";
  std::string bytes, pub;
  ASSERT_TRUE(testsupport::ReadFileBytes(listing, &bytes));
  ASSERT_TRUE(testsupport::ReadFileBytes(temp / L"k.pub", &pub));
  // Twelve units, 24 bytes: a line feed and the 11 characters of "[Signature]". The line feed
  // makes sure that the match starts a line.
  const std::string header = std::string("\n\0[\0S\0i\0g\0n\0a\0t\0u\0r\0e\0]\0", 24);
  const size_t cut = bytes.find(header);
  ASSERT_NE(cut, std::string::npos);
  // The two bytes of the line feed belong to the signed part, so the seal starts at the '['
  // itself.
  const std::string signedBytes = bytes.substr(0, cut + 2), seal = Ascii(bytes.substr(cut + 2));
  EXPECT_EQ(seal.substr(0, 19), "[Signature]\r\nKeyId=");
  EXPECT_EQ(Value(seal, "KeyId"), Value(pub, "KeyId"));
  // The key id is the first 16 hex digits, 8 bytes, of the SHA-256 over the decoded public key,
  // not over its hex text.
  EXPECT_EQ(Value(pub, "KeyId"), toolstest::Sha256Cng(Unhex(Value(pub, "PublicKey"))).substr(0, 16));
  EXPECT_TRUE(VerifiesWithCng(Unhex(Value(pub, "PublicKey")), signedBytes, Unhex(Value(seal, "Signature"))));
  std::string flipped = signedBytes;
  flipped[flipped.size() / 2] ^= 1;
  EXPECT_FALSE(VerifiesWithCng(Unhex(Value(pub, "PublicKey")), flipped, Unhex(Value(seal, "Signature"))));

  EXPECT_EQ(Profile(listing, L"Release", L"Product"), L"Lumetra");
  EXPECT_EQ(Profile(listing, L"Release", L"Serial"), L"12");
  // The 7 is the length of "manager", the only file in the suite.
  EXPECT_EQ(Profile(listing, L"FilesSize", L"Value1"), L"7");
  EXPECT_EQ(Profile(listing, L"UpdateConfig", L"Version"), L"2.4") << "the seal hides nothing above it";
}

}  // namespace
