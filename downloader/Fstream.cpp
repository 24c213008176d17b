#include "Fstream.h"

namespace brannix {

TFStream::TFStream(const wchar_t* path, unsigned mode) {
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  if (mode & kCreate) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
  } else {
    if (mode & kRead) access |= GENERIC_READ;
    if (mode & kWrite) access |= GENERIC_WRITE;
  }
  DWORD share = 0;
  if (!(mode & kExclusive)) {
    if (mode & kShareRead) share |= FILE_SHARE_READ;
    if (mode & kShareWrite) share |= FILE_SHARE_WRITE;
  }
  if (mode & kCreate) {
    // A file that is not there yet is created without being emptied first: on Linux file
    // systems that delay allocation, emptying marks the file to be flushed whole when it
    // is closed, which stalls the close of a finished download for a long time.
    handle_.reset(CreateFileW(path, access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  }
  if (!handle_) {
    handle_.reset(CreateFileW(path, access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  open_ = static_cast<bool>(handle_);
}

TFStream::~TFStream() { Close(); }

void TFStream::Close() {
  handle_.reset();
  open_ = false;
}

DWORD TFStream::Write(const void* buffer, DWORD count) {
  DWORD done = 0;
  if (!open_ || !WriteFile(handle_.get(), buffer, count, &done, nullptr)) return 0;
  return done;
}

DWORD TFStream::WriteAt(int64_t offset, const void* buffer, DWORD count) {
  if (!open_) return 0;
  // A synchronous handle with an offset block: one positioned write, no seek.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  if (!WriteFile(handle_.get(), buffer, count, &done, &at)) return 0;
  return done;
}

DWORD TFStream::Read(void* buffer, DWORD count) {
  DWORD done = 0;
  if (!open_ || !ReadFile(handle_.get(), buffer, count, &done, nullptr)) return 0;
  return done;
}

DWORD TFStream::Seek(LONG distance, DWORD origin) {
  if (!open_) return 0;
  return SetFilePointer(handle_.get(), distance, nullptr, origin);
}

int64_t TFStream::Seek64(DWORD origin, int64_t distance) {
  LARGE_INTEGER move, now;
  move.QuadPart = distance;
  if (!open_ || !SetFilePointerEx(handle_.get(), move, &now, origin)) return 0;
  return now.QuadPart;
}

bool TFStream::SetSize(int64_t size) {
  if (!open_) return false;
  LARGE_INTEGER move, now;
  move.QuadPart = size;
  return SetFilePointerEx(handle_.get(), move, &now, FILE_BEGIN) && SetEndOfFile(handle_.get());
}

int64_t TFStream::Size() const {
  LARGE_INTEGER size;
  if (!open_ || !GetFileSizeEx(handle_.get(), &size)) return 0;
  return size.QuadPart;
}

}  // namespace brannix
