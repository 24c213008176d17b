#include "Fetch.h"

#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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

// A new empty temporary file in folder, opened for writing. *path names it whenever it was
// made, opened or not (the caller removes it); empty when the folder takes none (missing).
win::UniqueFile MakeTemporary(const std::wstring& folder, std::wstring* path) {
  wchar_t temp[MAX_PATH + 1] = {};
  path->clear();
  if (!::GetTempFileNameW(folder.c_str(), L"vq", 0, temp)) return {};
  *path = temp;
  return win::UniqueFile(::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes the block to a new temporary file in folder; its path, or empty (nothing left
// behind) when the write fails or cancel is raised.
std::wstring WriteTemporary(const std::wstring& folder, const void* data, size_t size,
                            HANDLE cancel) {
  std::wstring temp;
  bool written = false;
  {
    win::UniqueFile file = MakeTemporary(folder, &temp);
    if (temp.empty()) return {};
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
  ::DeleteFileW(temp.c_str());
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

struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
using UniqueAlgorithm = win::UniqueHandle<AlgorithmTraits>;
using UniqueHash = win::UniqueHandle<win::NullHandleTraits<BCRYPT_HASH_HANDLE, &::BCryptDestroyHash>>;

// SHA-256 fed in pieces (CNG). Not Ready when the provider fails; every call after a failed
// one fails too.
class TSha256 {
 public:
  TSha256() {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM,
                                                      nullptr, 0))) {
      return;
    }
    FAlgorithm.reset(opened);
    BCRYPT_HASH_HANDLE made = nullptr;
    if (BCRYPT_SUCCESS(::BCryptCreateHash(FAlgorithm.get(), &made, nullptr, 0, nullptr, 0, 0))) {
      FHash.reset(made);
    }
  }
  bool Ready() const { return static_cast<bool>(FHash); }
  bool Add(const void* data, size_t size) {
    const unsigned char* at = static_cast<const unsigned char*>(data);
    for (size_t left = size; Ready() && left > 0;) {
      const ULONG chunk = static_cast<ULONG>(std::min<size_t>(left, 1u << 30));
      if (!BCRYPT_SUCCESS(::BCryptHashData(FHash.get(), const_cast<PUCHAR>(at), chunk, 0))) {
        FHash.reset();
      }
      at += chunk;
      left -= chunk;
    }
    return Ready();
  }
  bool Finish(unsigned char digest[32]) {
    const bool ok = Ready() && BCRYPT_SUCCESS(::BCryptFinishHash(FHash.get(), digest, 32, 0));
    FHash.reset();
    return ok;
  }

 private:
  UniqueAlgorithm FAlgorithm;
  UniqueHash FHash;
};

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// 64 hexadecimal digits (any case) as the 32 bytes they spell; false for any other text.
bool ParseDigest(const std::wstring& hex, unsigned char digest[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

// The body of one fetch, on its way to the temporary file that will take the target's
// place. What arrives is copied into one of a few blocks and a writer thread writes each
// full block to the file, feeding the digest on the way when one is wanted, so that the
// network and the disk work side by side and memory stays a few blocks whatever the size
// of the body. Until it is placed the target is never touched; a body that is not placed
// removes its temporary file.
class TBody : public TStream {
 public:
  TBody(std::wstring folder, HANDLE cancel, bool digest)
      : FFolder(std::move(folder)), FCancel(cancel), FDigestWanted(digest) {}
  ~TBody() override {
    StopWriter();
    FFile.reset();
    if (!FTemp.empty()) ::DeleteFileW(FTemp.c_str());
  }
  TBody(const TBody&) = delete;
  TBody& operator=(const TBody&) = delete;

  // Takes all of buffer, or less when the file cannot be written or cancel is raised
  // (WriteBuffer then raises EWriteError and the fetch ends).
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0 || !Open()) return 0;
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    int32_t left = count;
    while (left > 0) {
      if (FFailed.load(std::memory_order_acquire) || (!FHeld && !TakeBlock())) break;
      Block& block = FBlocks[FFill];
      const int32_t n = std::min<int32_t>(left, kBlockSize - block.length);
      std::memcpy(block.bytes.get() + block.length, from, static_cast<size_t>(n));
      block.length += n;
      from += n;
      left -= n;
      if (block.length == kBlockSize) QueueBlock();
    }
    FLength += count - left;
    return count - left;
  }
  int32_t Read(void*, int32_t) override { return 0; }
  // Written front to back only: the position can be asked, not moved.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if ((offset == 0 && origin != soBeginning) || (origin == soBeginning && offset == FLength)) {
      return FLength;
    }
    throw EStreamError(L"A fetched body is written front to back");
  }
  void SetSize(int64_t) override { throw EStreamError(L"A fetched body cannot be resized"); }

  int64_t Length() const { return FLength; }

  // Ends the body: the last block written and the file flushed. False when the file could
  // not be made or written, and when cancel was raised on the way.
  bool Finish() {
    if (!Open()) return false;  // an empty body is an empty file
    if (FHeld && FBlocks[FFill].length > 0) QueueBlock();
    StopWriter();
    const bool written = !FFailed && FWritten == FLength && ::FlushFileBuffers(FFile.get());
    FFile.reset();
    if (FHash) FDigested = FHash->Finish(FDigest);
    return written && !Raised(FCancel);
  }

  // After Finish: whether hex (64 hexadecimal digits, any case) is the body's SHA-256.
  bool DigestIs(const std::wstring& hex) const {
    unsigned char expected[32];
    return FDigested && ParseDigest(hex, expected) && std::memcmp(expected, FDigest, 32) == 0;
  }

  // After a true Finish: puts the body in place as path; false (path untouched) on failure
  // and when cancel is raised before the replace.
  bool Place(const std::wstring& path) {
    if (FTemp.empty() || FFile || Raised(FCancel) || !Replace(path, FTemp)) return false;
    FTemp.clear();
    return true;
  }

 private:
  static constexpr int32_t kBlockSize = 4 << 20;
  static constexpr size_t kBlocks = 4;
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t length = 0;
  };

  // The temporary file, the blocks and the writer, made by the first write (or Finish).
  bool Open() {
    if (FOpened) return static_cast<bool>(FFile);
    FOpened = true;
    win::UniqueFile file = MakeTemporary(FFolder, &FTemp);
    if (!file) return false;
    FFree.reset(::CreateSemaphoreW(nullptr, kBlocks, kBlocks, nullptr));
    FFull.reset(::CreateSemaphoreW(nullptr, 0, kBlocks + 1, nullptr));
    if (FDigestWanted) FHash.emplace();
    if (!FFree || !FFull || (FHash && !FHash->Ready())) return false;
    FFlushAsked.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!FFlushAsked) return false;
    FFile = std::move(file);  // last: a file there says the writer runs
    FWriter = std::thread([this] { WriteBlocks(); });
    FFlusher = std::thread([this] { FlushAsAsked(); });
    return true;
  }

  // The next free block for the arriving bytes (its memory taken the first time, so that
  // a small body takes one block); false when cancel is raised first or there is no memory.
  bool TakeBlock() {
    const HANDLE waits[] = {FFree.get(), FCancel};
    if (::WaitForMultipleObjects(FCancel ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      return false;
    }
    Block& block = FBlocks[FFill];
    if (!block.bytes) {
      block.bytes.reset(new (std::nothrow) uint8_t[kBlockSize]);
      if (!block.bytes) {
        ::ReleaseSemaphore(FFree.get(), 1, nullptr);
        return false;
      }
    }
    FHeld = true;
    block.length = 0;
    return true;
  }

  void QueueBlock() {
    FHeld = false;
    FQueued.fetch_add(1, std::memory_order_release);
    ::ReleaseSemaphore(FFull.get(), 1, nullptr);
    FFill = (FFill + 1) % kBlocks;
  }

  // The writer's end: one more token than there are queued blocks.
  void StopWriter() {
    if (!FWriter.joinable()) return;
    ::ReleaseSemaphore(FFull.get(), 1, nullptr);
    FWriter.join();
    FFlushEnd = true;
    ::SetEvent(FFlushAsked.get());
    FFlusher.join();
  }

  // On the writer thread: each queued block in turn to the file, until the token past the
  // last queued block. After a failed write the rest only go back to the free list. Every
  // 32 MiB a flush is asked of the flusher, so that the disk writes back while the body
  // still arrives and the flush before the replace has only the tail left to wait for.
  void WriteBlocks() {
    int64_t flushed = 0;
    for (size_t next = 0;; next = (next + 1) % kBlocks) {
      ::WaitForSingleObject(FFull.get(), INFINITE);
      if (FTaken == FQueued.load(std::memory_order_acquire)) return;
      const Block& block = FBlocks[next];
      if (!FFailed.load(std::memory_order_relaxed)) {
        DWORD done = 0;
        const DWORD length = static_cast<DWORD>(block.length);
        if ((FHash && !FHash->Add(block.bytes.get(), length)) ||
            !::WriteFile(FFile.get(), block.bytes.get(), length, &done, nullptr) ||
            done != length) {
          FFailed.store(true, std::memory_order_release);
        } else {
          FWritten += done;
          if (FWritten - flushed >= (32 << 20)) {
            ::SetEvent(FFlushAsked.get());
            flushed = FWritten;
          }
        }
      }
      ++FTaken;
      ::ReleaseSemaphore(FFree.get(), 1, nullptr);
    }
  }

  // On the flusher thread: a flush each time one is asked (asks during a flush make one
  // more), beside the writer's writes.
  void FlushAsAsked() {
    for (;;) {
      ::WaitForSingleObject(FFlushAsked.get(), INFINITE);
      if (FFlushEnd) return;
      ::FlushFileBuffers(FFile.get());
    }
  }

  const std::wstring FFolder;
  const HANDLE FCancel;
  const bool FDigestWanted;
  bool FOpened = false;
  std::wstring FTemp;
  win::UniqueFile FFile;
  win::UniqueKernelHandle FFree, FFull;  // blocks free to fill; tokens for the writer
  Block FBlocks[kBlocks];
  size_t FFill = 0;                      // the block being filled, the receiving thread's
  bool FHeld = false;                    // whether that block is taken from the free list
  int64_t FLength = 0;                   // bytes taken
  std::atomic<int64_t> FQueued{0};       // blocks handed to the writer
  int64_t FTaken = 0;                    // blocks the writer is done with, its own
  int64_t FWritten = 0;                  // bytes in the file, the writer's own
  std::atomic<bool> FFailed{false};
  std::optional<TSha256> FHash;
  unsigned char FDigest[32] = {};
  bool FDigested = false;
  win::UniqueKernelHandle FFlushAsked;
  std::atomic<bool> FFlushEnd{false};
  std::thread FWriter, FFlusher;
};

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

TOwnFiles::TOwnFiles(std::wstring installFolder) : FFolder(std::move(installFolder)) {
  for (const wchar_t* own : {L"Data\\UpdateConfig.ini", L"Data\\VersionFile.ini",
                             L"Data\\version.ini", L"Data\\Resource.dat"}) {
    FPaths.push_back(FFolder + own);
    FLongForms.push_back(LongForm(FPaths.back()));
  }
}

bool TOwnFiles::Holds(const std::wstring& path) const {
  const std::wstring target = LongForm(path);
  for (size_t i = 0; i < FPaths.size(); ++i) {
    if (SameText(FLongForms[i], target) || SameFile(FPaths[i], path)) return true;
  }
  return false;
}

bool Sha256(const void* data, size_t size, unsigned char digest[32]) {
  TSha256 hash;
  return hash.Ready() && hash.Add(data, size) && hash.Finish(digest);
}

bool DigestMatches(const std::wstring& hex, const void* data, size_t size) {
  unsigned char expected[32], actual[32];
  return ParseDigest(hex, expected) && Sha256(data, size, actual) &&
         std::memcmp(expected, actual, 32) == 0;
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

const TOwnFiles& TFetchSession::OwnFiles(const std::wstring& installFolder) {
  if (!FOwnFiles || FOwnFiles->InstallFolder() != installFolder) FOwnFiles.emplace(installFolder);
  return *FOwnFiles;
}

bool TFetchSession::FetchAndPlace(const std::wstring& installFolder, const std::wstring& name,
                                  const std::optional<std::wstring>& sha256,
                                  std::optional<int64_t> size) {
  bool placed = false;
  std::string ansi;
  std::wstring target;
  // The name is checked in the form that is requested and written: its exact ANSI
  // conversion, turned back (equal to the listed text, or refused).
  if (AnsiName(name, &ansi) && TargetPath(installFolder, win::ToWide(ansi), &target) &&
      !OwnFiles(installFolder).Holds(target)) {
    try {
      // The folders first: the body is written in the target's folder as it arrives.
      if (MakeFolderChain(installFolder, target) && !OwnFiles(installFolder).Holds(target)) {
        TBody body(FolderOf(target), FCancel.get(), sha256.has_value());
        FClient.Get(win::ToWide(FBaseUrl + "/" + ansi + "t"), &body, size ? *size : -1);
        // Without a length to check, only the digest proves the body whole.
        placed = (FClient.LengthChecked() || sha256) && body.Finish() &&
                 (!sha256 || body.DigestIs(*sha256)) && body.Place(target);
      }
    } catch (...) {
      placed = false;  // network, status, time-out, short body, memory, cancel: the entry fails
    }
  }
  ::WaitForSingleObject(FCancel.get(), FOptions.pauseMs);
  return placed;
}

}  // namespace velqor
