// An entry brought up to date from a patch against the file the installation holds, instead
// of the whole file: the run tries it first and fetches the whole file when it fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Fetch.h"
#include "UpdateConfig.h"

namespace velqor {

// Takes the SHA-256 of the file that name would replace under installFolder (with its
// trailing separator); with a patch listed for that base, GETs BaseUrl + "/" + patch name
// (ANSI) + "t" into memory through the session's client, pauses as after a file (cut short
// by cancel), checks the patch's size and digest, applies it for an output of size bytes and
// places the result only when it has the digest sha256. True only when the file was placed;
// false, with nothing changed, for no size, no file there, no patch for its content, and
// every failure of the fetch, the checks, the patch or the write. No request is made
// unless a patch applies to the file there.
bool PatchAndPlace(TFetchSession& session, const std::wstring& installFolder,
                   const std::wstring& name, const std::wstring& sha256,
                   const std::vector<TListedPatch>& patches, std::optional<uint64_t> size);

}  // namespace velqor
