// One file of the update run: fetched from the update server through the run's fetch
// session into a temporary file beside its target, then put in place in the installation
// folder by its name.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "http/HttpClient.h"
#include "win/UniqueHandle.h"

namespace velqor {

struct FetchOptions {
  // The pause after every fetch, placed or not: part of the run's pace.
  DWORD pauseMs = 1000;
  // Connect and read time-out of every request.
  int timeoutMs = 600000;
  // The slowest body taken: fewer than floorBytesPerSecond over any floorWindowMs fails the
  // entry, so that a server that drips cannot hold the run for ever (0 turns it off).
  int floorBytesPerSecond = 100;
  int floorWindowMs = 30000;
};

// The updater's own files under one installation folder (with its trailing separator):
// Data\UpdateConfig.ini, Data\VersionFile.ini, Data\version.ini and the skin's package
// Data\Resource.dat. A path is one of them by its long form (case and 8.3 aliases aside)
// and, where both exist, by file identity (hard links and other spellings). The own files'
// long forms are taken once, when the object is made: a run makes none of them before its
// end, and the comparison ignores case, the only way a long form changes once the file is
// there.
class TOwnFiles {
 public:
  explicit TOwnFiles(std::wstring installFolder);
  const std::wstring& InstallFolder() const { return FFolder; }
  bool Holds(const std::wstring& path) const;

 private:
  std::wstring FFolder;
  std::vector<std::wstring> FPaths, FLongForms;
};

// The run's fetch session: its HTTP client, set up once with the updater's fixed settings,
// the base URL of the run, and the cancel signal that ends a request in flight, the pause
// and a write. Fetches happen on one thread at a time; Cancel may come from any thread.
class TFetchSession {
 public:
  explicit TFetchSession(const FetchOptions& options = {});
  TFetchSession(const TFetchSession&) = delete;
  TFetchSession& operator=(const TFetchSession&) = delete;

  THttpClient& Client() { return FClient; }
  const FetchOptions& Options() const { return FOptions; }
  // ANSI text: ServerName + "/" + UpdateFolder.
  const std::string& BaseUrl() const { return FBaseUrl; }
  void SetBaseUrl(std::string url) { FBaseUrl = std::move(url); }
  // The own files of installFolder, taken once for each installation folder in turn.
  const TOwnFiles& OwnFiles(const std::wstring& installFolder);

  void Cancel();
  bool Cancelled() const;
  // The manual-reset event that Cancel raises.
  HANDLE CancelEvent() const { return FCancel.get(); }

  // GET BaseUrl + "/" + name (ANSI) + "t", the body written as it arrives to a temporary
  // file beside the target that PlacementOf chooses under installFolder (with its trailing
  // separator), then put in that target's place with one replace; the target's missing
  // folders are made first. Memory stays a few blocks whatever the body's size. The name is converted to the ANSI code page once,
  // exactly (AnsiName), and that form is checked, requested and written; a target that is
  // one of the updater's own files (TOwnFiles) fails before any request. With sha256 (64
  // hexadecimal digits, any case) the body must match it; with size it must be exactly that
  // long, and nothing past it is read. A body whose end the HTTP stack cannot vouch for
  // (chunked or ended by the connection) is placed only with a size or a digest. True only
  // when the file was placed; every failure (refused name, own file, network, status other
  // than 200, no status line, an encoded body, time-out, short or long body, a body under
  // the speed floor, digest, a folder that leads out of the installation, write, cancel)
  // answers false. The pause follows in every case but cancel.
  bool FetchAndPlace(const std::wstring& installFolder, const std::wstring& name,
                     const std::optional<std::wstring>& sha256 = {},
                     std::optional<int64_t> size = {});

 private:
  FetchOptions FOptions;
  THttpClient FClient{nullptr};
  std::string FBaseUrl;
  win::UniqueKernelHandle FCancel;
  std::optional<TOwnFiles> FOwnFiles;
};

// The name in the ANSI code page, converted without best-fit mapping: false when the
// conversion is not exact (a character without an ANSI form, which would become "?" or a
// look-alike such as "." for a fullwidth point), or the way back gives another text.
bool AnsiName(const std::wstring& name, std::string* ansi);

// Writes size bytes as path through a temporary file next to it and one replace call; false
// (path untouched, no temporary file left) on any failure, and when cancel (an event, may be
// null) is raised before the replace. When path is the running program's own image, the
// image is first moved aside (MovedAsideImagePath) and put back if the replace fails.
bool ReplaceFileContent(const std::wstring& path, const void* data, size_t size,
                        HANDLE cancel = nullptr);

// Where the running program's image goes while its new file takes its place:
// "<image path>.old". RemoveMovedAsideImage deletes it (at start, once the old image ended).
std::wstring MovedAsideImagePath();
void RemoveMovedAsideImage();

// Makes the folders of path that lie below installFolder and are missing. Every folder on
// the way, made or found, must be a plain folder inside the installation folder as the file
// system resolves it: one that is a link or junction leading elsewhere fails the call.
bool MakeFolderChain(const std::wstring& installFolder, const std::wstring& path);

// SHA-256 of a block (CNG); false when the provider fails.
bool Sha256(const void* data, size_t size, unsigned char digest[32]);

// Whether hex (64 hexadecimal digits, any case) names the SHA-256 of the block.
bool DigestMatches(const std::wstring& hex, const void* data, size_t size);

}  // namespace velqor
