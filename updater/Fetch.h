// One file of the update run: fetched from the update server into memory, then put in
// place in the installation folder by its name (what the window's DownLoadAPP forwards to).
#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "http/HttpClient.h"

namespace velqor {

struct FetchOptions {
  // The pause after every fetch, placed or not: part of the run's pace.
  DWORD pauseMs = 1000;
  // Connect and read time-out, set on the client before every request.
  int timeoutMs = 600000;
  // SHA-256 of the file in hexadecimal (any case), when the listing names one: the file is
  // placed only if the body matches it.
  std::optional<std::wstring> sha256;
};

// GET baseUrl + "/" + name (ANSI) + "t" with client, the whole body into memory, then
// replace the target that PlacementOf chooses under installFolder. The target is replaced
// through a temporary file in its folder and one replace call, so a failed write never
// leaves a half-written file and a held target stays as it was. No folder is created. True
// only when the file was placed; every failure (refused name, network, status, time-out,
// short body, digest, write) answers false. The pause follows in every case.
bool FetchAndPlace(THttpClient& client, const std::string& baseUrl,
                   const std::wstring& installFolder, const std::wstring& name,
                   const FetchOptions& options = {});

// Writes size bytes as path through a temporary file next to it; false (path untouched, no
// temporary file left) on any failure.
bool ReplaceFileContent(const std::wstring& path, const void* data, size_t size);

// SHA-256 of a block (CNG); false when the provider fails.
bool Sha256(const void* data, size_t size, unsigned char digest[32]);

// Whether hex (64 hexadecimal digits, any case) names the SHA-256 of the block.
bool DigestMatches(const std::wstring& hex, const void* data, size_t size);

}  // namespace velqor
