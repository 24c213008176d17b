#include "Fetch.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include "Placement.h"
#include "win/Text.h"
#include "win/UniqueHandle.h"

namespace velqor {

bool ReplaceFileContent(const std::wstring& path, const void* data, size_t size) {
  size_t cut = path.find_last_of(L"\\/");
  std::wstring folder = cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut + 1);
  wchar_t temp[MAX_PATH + 1] = {};
  // Creates the empty temporary file; fails when the folder is missing.
  if (!::GetTempFileNameW(folder.c_str(), L"vq", 0, temp)) return false;
  bool written = false;
  {
    win::UniqueFile file(::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      const char* at = static_cast<const char*>(data);
      size_t left = size;
      written = true;
      while (left > 0 && written) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 16u << 20));
        DWORD done = 0;
        written = ::WriteFile(file.get(), at, chunk, &done, nullptr) && done == chunk;
        at += done;
        left -= done;
      }
      written = written && ::FlushFileBuffers(file.get());
    }
  }
  if (written &&
      ::MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  ::DeleteFileW(temp);
  return false;
}

bool Sha256(const void* data, size_t size, unsigned char digest[32]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, 0))) {
    return false;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  const unsigned char* at = static_cast<const unsigned char*>(data);
  for (size_t left = size; ok && left > 0;) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(left, 1u << 30));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(at), chunk, 0));
    at += chunk;
    left -= chunk;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, 32, 0));
  if (hash) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

void ApplySettings(THttpClient& client, int timeoutMs) {
  client.SetAccept(L"text/html, */*");
  client.SetUserAgent(L"Mozilla/3.0 (compatible; Indy Library)");
  client.SetAllowCookies(true);
  client.SetHandleRedirects(false);
  client.SetRedirectMaximum(10);
  client.SetConnectTimeout(timeoutMs);
  client.SetReadTimeout(timeoutMs);
}

}  // namespace

bool DigestMatches(const std::wstring& hex, const void* data, size_t size) {
  if (hex.size() != 64) return false;
  unsigned char expected[32];
  for (size_t i = 0; i < 32; ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    expected[i] = static_cast<unsigned char>(high * 16 + low);
  }
  unsigned char actual[32];
  return Sha256(data, size, actual) && std::memcmp(expected, actual, 32) == 0;
}

bool FetchAndPlace(THttpClient& client, const std::string& baseUrl,
                   const std::wstring& installFolder, const std::wstring& name,
                   const FetchOptions& options) {
  bool placed = false;
  std::wstring target;
  if (TargetPath(installFolder, name, &target)) {
    try {
      TMemoryStream body;
      ApplySettings(client, options.timeoutMs);
      client.Get(win::ToWide(baseUrl + "/" + win::ToNarrow(name) + "t"), &body);
      const size_t size = static_cast<size_t>(body.Size());
      placed = (!options.sha256 || DigestMatches(*options.sha256, body.Memory(), size)) &&
               ReplaceFileContent(target, body.Memory(), size);
    } catch (...) {
      placed = false;  // network, status, time-out, short body, memory: the entry fails
    }
  }
  ::Sleep(options.pauseMs);
  return placed;
}

}  // namespace velqor
