#include "Fetch.h"

#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "Placement.h"
#include "ProcessControl.h"
#include "win/Text.h"

namespace velqor {

namespace {

bool Raised(HANDLE event) { return event && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

std::wstring FolderOf(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring(L".\\") : path.substr(0, cut + 1);
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

win::UniqueFile OpenForQuery(const std::wstring& path) {
  // Backup semantics opens folders as well; no access asked, so a running image opens too.
  return win::UniqueFile(::CreateFileW(path.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
}

// Whether two paths name one file, by what the file system says (volume and file index),
// so that case, short names and other spellings of the same file all count.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  win::UniqueFile fa = OpenForQuery(a), fb = OpenForQuery(b);
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!fa || !fb || !::GetFileInformationByHandle(fa.get(), &ia) ||
      !::GetFileInformationByHandle(fb.get(), &ib)) {
    return false;
  }
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The path of an existing file or folder as the file system resolves it (links followed),
// without the "\\?\" prefix; empty when it cannot tell.
std::wstring ResolvedPath(const std::wstring& path) {
  win::UniqueFile file = OpenForQuery(path);
  if (!file) return {};
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), out.data(), static_cast<DWORD>(out.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  if (out.compare(0, 4, L"\\\\?\\") == 0) out.erase(0, 4);
  while (!out.empty() && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the resolved folder lies inside the resolved installation folder (or is it).
bool Inside(const std::wstring& resolvedInstall, const std::wstring& resolved) {
  if (resolvedInstall.empty() || resolved.size() < resolvedInstall.size()) return false;
  if (!SameText(resolved.substr(0, resolvedInstall.size()), resolvedInstall)) return false;
  return resolved.size() == resolvedInstall.size() || resolved[resolvedInstall.size()] == L'\\';
}

// Writes the block to a new temporary file in folder; its path, or empty (nothing left
// behind) when the write fails or cancel is raised.
std::wstring WriteTemporary(const std::wstring& folder, const void* data, size_t size,
                            HANDLE cancel) {
  wchar_t temp[MAX_PATH + 1] = {};
  // Creates the empty temporary file; fails when the folder is missing.
  if (!::GetTempFileNameW(folder.c_str(), L"vq", 0, temp)) return {};
  bool written = false;
  {
    win::UniqueFile file(::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      const char* at = static_cast<const char*>(data);
      size_t left = size;
      written = true;
      while (left > 0 && written && !Raised(cancel)) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 16u << 20));
        DWORD done = 0;
        written = ::WriteFile(file.get(), at, chunk, &done, nullptr) && done == chunk;
        at += done;
        left -= done;
      }
      written = written && left == 0 && ::FlushFileBuffers(file.get());
    }
  }
  if (written && !Raised(cancel)) return temp;
  ::DeleteFileW(temp);
  return {};
}

constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// The running image cannot be overwritten on Windows, but it can be renamed: it goes aside,
// the new file takes its name, and a failure puts it back.
bool ReplaceRunningImage(const std::wstring& path, const std::wstring& temp) {
  const std::wstring aside = MovedAsideImagePath();
  ::DeleteFileW(aside.c_str());  // left by an earlier run whose image has ended since
  if (!::MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  if (::MoveFileExW(temp.c_str(), path.c_str(), kReplace)) return true;
  ::MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
  return false;
}

// Puts the written temporary file in path's place with one replace call (the running
// image: moved aside first).
bool Replace(const std::wstring& path, const std::wstring& temp) {
  return SameFile(path, ModulePath()) ? ReplaceRunningImage(path, temp)
                                      : ::MoveFileExW(temp.c_str(), path.c_str(), kReplace);
}

// The body of one fetch, held whole in memory until it is placed. Told its length, it also
// starts the temporary file that will take the target's place and a writer thread that
// copies the bytes there as they arrive, so that placing it is a flush and a rename rather
// than a second pass over the body after the download. A body of unknown length, or one
// that outgrows what was announced, is written out only when it is placed. Until it is
// placed the target is never touched, and a body that is not placed removes its temporary
// file.
class TBody : public TStream {
 public:
  explicit TBody(std::wstring folder) : FFolder(std::move(folder)) {}
  ~TBody() override { Discard(); }
  TBody(const TBody&) = delete;
  TBody& operator=(const TBody&) = delete;

  void Reserve(int64_t count) override {
    FMemory.Reserve(count);
    if (!FWriter.joinable() && FMemory.Size() == 0 && count > 0) StartWriter(count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    // Past what was announced the block may move: the writer must be done with it first.
    if (FWriter.joinable() && FMemory.Size() + count > FReserved) Discard();
    const int32_t n = FMemory.Write(buffer, count);
    if (FWriter.joinable()) {
      if (!FBase) FBase = static_cast<const uint8_t*>(FMemory.Memory());
      FArrived.store(FMemory.Size(), std::memory_order_release);
      ::SetEvent(FWake.get());
    }
    return n;
  }
  int32_t Read(void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (FWriter.joinable() && !(offset == 0 && origin == soCurrent)) Discard();
    return FMemory.Seek(offset, origin);
  }
  void SetSize(int64_t size) override {
    Discard();
    FMemory.SetSize(size);
  }

  const void* Data() const { return FMemory.Memory(); }
  size_t Length() { return static_cast<size_t>(FMemory.Size()); }

  // Puts the body in place as path; false (path untouched, no temporary file left) on any
  // failure, and when cancel is raised before the replace.
  bool Place(const std::wstring& path, HANDLE cancel) {
    if (!FWriter.joinable()) return ReplaceFileContent(path, Data(), Length(), cancel);
    FEnd = true;
    ::SetEvent(FWake.get());
    FWriter.join();
    const bool written = FWritten == FMemory.Size() && ::FlushFileBuffers(FFile.get());
    FFile.reset();
    const bool placed = written && !Raised(cancel) && Replace(path, FTemp);
    if (!placed) ::DeleteFileW(FTemp.c_str());
    FTemp.clear();
    return placed;
  }

 private:
  void StartWriter(int64_t count) {
    wchar_t temp[MAX_PATH + 1] = {};
    FWake.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!FWake || !::GetTempFileNameW(FFolder.c_str(), L"vq", 0, temp)) return;
    FTemp = temp;
    FFile.reset(::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!FFile) {
      Discard();
      return;
    }
    FReserved = count;
    FEnd = FFailed = false;
    FWriter = std::thread([this] { WriteAsItArrives(); });
  }

  // On the writer thread: what has arrived goes to the file, up to 16 MiB a call, until the
  // end is asked for and everything is written, or a write fails. Every 32 MiB are flushed
  // on the way, so that the flush before the replace has only the tail left to wait for.
  void WriteAsItArrives() {
    int64_t flushed = 0;
    for (;;) {
      const int64_t arrived = FArrived.load(std::memory_order_acquire);
      if (arrived == FWritten) {
        if (FEnd) return;
        ::WaitForSingleObject(FWake.get(), INFINITE);
        continue;
      }
      const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(arrived - FWritten, 16 << 20));
      DWORD done = 0;
      if (!::WriteFile(FFile.get(), FBase + FWritten, chunk, &done, nullptr) || done != chunk) {
        FFailed = true;
        return;
      }
      FWritten += done;
      if (FWritten - flushed >= (32 << 20) && !FEnd) {
        ::FlushFileBuffers(FFile.get());
        flushed = FWritten;
      }
    }
  }

  // Stops the writer and drops the temporary file; the body stays in memory.
  void Discard() {
    if (FWriter.joinable()) {
      FEnd = true;
      FArrived.store(FWritten, std::memory_order_release);  // nothing more to write
      ::SetEvent(FWake.get());
      FWriter.join();
    }
    FFile.reset();
    if (!FTemp.empty()) ::DeleteFileW(FTemp.c_str());
    FTemp.clear();
  }

  std::wstring FFolder;
  TMemoryStream FMemory;
  std::wstring FTemp;
  win::UniqueFile FFile;
  win::UniqueKernelHandle FWake;
  std::thread FWriter;
  int64_t FReserved = 0;
  const uint8_t* FBase = nullptr;     // the block, fixed while within FReserved
  std::atomic<int64_t> FArrived{0};   // bytes in the block, published by Write
  int64_t FWritten = 0;               // bytes in the file, the writer's own
  std::atomic<bool> FEnd{false};
  std::atomic<bool> FFailed{false};
};

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

std::wstring MovedAsideImagePath() { return ModulePath() + L".old"; }

void RemoveMovedAsideImage() { ::DeleteFileW(MovedAsideImagePath().c_str()); }

bool ReplaceFileContent(const std::wstring& path, const void* data, size_t size, HANDLE cancel) {
  const std::wstring temp = WriteTemporary(FolderOf(path), data, size, cancel);
  if (temp.empty()) return false;
  const bool placed = !Raised(cancel) && Replace(path, temp);
  if (!placed) ::DeleteFileW(temp.c_str());
  return placed;
}

bool MakeFolderChain(const std::wstring& installFolder, const std::wstring& path) {
  const std::wstring resolvedInstall = ResolvedPath(installFolder);
  if (resolvedInstall.empty()) return false;
  const std::wstring folder = FolderOf(path);
  if (folder.size() < installFolder.size() ||
      !SameText(folder.substr(0, installFolder.size()), installFolder)) {
    return false;
  }
  // Each folder below the installation folder in turn, outermost first.
  for (size_t at = installFolder.size(); at < folder.size(); ++at) {
    if (folder[at] != L'\\' && folder[at] != L'/') continue;
    const std::wstring step = folder.substr(0, at);
    if (!::CreateDirectoryW(step.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    const DWORD attributes = ::GetFileAttributesW(step.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !Inside(resolvedInstall, ResolvedPath(step))) {
      return false;
    }
  }
  return true;
}

bool AnsiName(const std::wstring& name, std::string* ansi) {
  if (name.empty()) {
    ansi->clear();
    return true;
  }
  const int wide = static_cast<int>(name.size());
  // The UTF-8 code page takes neither the flag nor the default-character report; its
  // round trip tells alone.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  int n = ::WideCharToMultiByte(CP_ACP, flags, name.data(), wide, nullptr, 0, nullptr, used);
  if (n <= 0 || usedDefault) return false;
  std::string out(static_cast<size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_ACP, flags, name.data(), wide, out.data(), n, nullptr, used) != n ||
      usedDefault) {
    return false;
  }
  int back = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out.data(), n, nullptr, 0);
  if (back != wide) return false;
  std::wstring again(static_cast<size_t>(back), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out.data(), n, again.data(), back) !=
          back ||
      again != name) {
    return false;
  }
  *ansi = std::move(out);
  return true;
}

bool IsOwnFile(const std::wstring& installFolder, const std::wstring& path) {
  static const wchar_t* const kOwn[] = {L"Data\\UpdateConfig.ini", L"Data\\VersionFile.ini",
                                        L"Data\\version.ini", L"Data\\Resource.dat"};
  const std::wstring target = LongForm(path);
  for (const wchar_t* own : kOwn) {
    const std::wstring ownPath = installFolder + own;
    if (SameText(LongForm(ownPath), target) || SameFile(ownPath, path)) return true;
  }
  return false;
}

namespace {

struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
using UniqueAlgorithm = win::UniqueHandle<AlgorithmTraits>;
using UniqueHash = win::UniqueHandle<win::NullHandleTraits<BCRYPT_HASH_HANDLE, &::BCryptDestroyHash>>;

}  // namespace

bool Sha256(const void* data, size_t size, unsigned char digest[32]) {
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, 0))) {
    return false;
  }
  UniqueAlgorithm algorithm(opened);
  BCRYPT_HASH_HANDLE made = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.get(), &made, nullptr, 0, nullptr, 0, 0));
  UniqueHash hash(made);
  const unsigned char* at = static_cast<const unsigned char*>(data);
  for (size_t left = size; ok && left > 0;) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(left, 1u << 30));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash.get(), const_cast<PUCHAR>(at), chunk, 0));
    at += chunk;
    left -= chunk;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest, 32, 0));
  return ok;
}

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

TFetchSession::TFetchSession(const FetchOptions& options)
    : FOptions(options), FCancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!FCancel) RaiseLastOSError();
  FClient.SetAccept(L"text/html, */*");
  FClient.SetUserAgent(L"Mozilla/3.0 (compatible; Indy Library)");
  FClient.SetAllowCookies(true);
  FClient.SetHandleRedirects(false);
  FClient.SetRedirectMaximum(10);
  FClient.SetConnectTimeout(FOptions.timeoutMs);
  FClient.SetReadTimeout(FOptions.timeoutMs);
  FClient.SetSpeedFloor(FOptions.floorBytesPerSecond, FOptions.floorWindowMs);
}

void TFetchSession::Cancel() {
  ::SetEvent(FCancel.get());
  FClient.Cancel();
}

bool TFetchSession::Cancelled() const { return Raised(FCancel.get()); }

bool TFetchSession::FetchAndPlace(const std::wstring& installFolder, const std::wstring& name,
                                  const std::optional<std::wstring>& sha256,
                                  std::optional<int64_t> size) {
  bool placed = false;
  std::string ansi;
  std::wstring target;
  // The name is checked in the form that is requested and written: its exact ANSI
  // conversion, turned back (equal to the listed text, or refused).
  if (AnsiName(name, &ansi) && TargetPath(installFolder, win::ToWide(ansi), &target) &&
      !IsOwnFile(installFolder, target)) {
    try {
      // The folders first: the body is held in the target's folder as it arrives.
      if (MakeFolderChain(installFolder, target) && !IsOwnFile(installFolder, target)) {
        TBody body(FolderOf(target));
        FClient.Get(win::ToWide(FBaseUrl + "/" + ansi + "t"), &body, size ? *size : -1);
        // Without a length to check, only the digest proves the body whole.
        placed = (FClient.LengthChecked() || sha256) &&
                 (!sha256 || DigestMatches(*sha256, body.Data(), body.Length())) &&
                 body.Place(target, FCancel.get());
      }
    } catch (...) {
      placed = false;  // network, status, time-out, short body, memory, cancel: the entry fails
    }
  }
  ::WaitForSingleObject(FCancel.get(), FOptions.pauseMs);
  return placed;
}

}  // namespace velqor
