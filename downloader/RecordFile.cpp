#include "RecordFile.h"

#include <cstring>

namespace brannix {

TRecordFile::TRecordFile(const wchar_t* path, std::unique_ptr<TFStream> file,
                         int64_t recordOffset)
    : file_(std::move(file)), recordOffset_(recordOffset) {
  lstrcpynW(path_, path, MAX_PATH);
  MapRecord();
}

TRecordFile::~TRecordFile() { UnmapRecord(); }

std::unique_ptr<TRecordFile> TRecordFile::Create(const wchar_t* path, int64_t dataSize,
                                                 const ResumeRecord& record, ErrorText& error) {
  auto file = std::make_unique<TFStream>(path, TFStream::kCreateShareRead);
  // Full size first, so that chunks land in place in any order; then the record.
  if (!file->IsOpen() || !file->SetSize(dataSize) ||
      file->WriteAt(dataSize, &record, kRecordBytes) != kRecordBytes) {
    error.SetFileError(path);
    file.reset();
    DeleteFileW(path);  // a failed start leaves no record behind
    return nullptr;
  }
  return std::unique_ptr<TRecordFile>(new TRecordFile(path, std::move(file), dataSize));
}

std::unique_ptr<TRecordFile> TRecordFile::Open(const wchar_t* path, int64_t dataSize) {
  auto file = std::make_unique<TFStream>(path, TFStream::kOpenReadWrite);
  if (!file->IsOpen() || file->Size() != dataSize + static_cast<int64_t>(kRecordBytes)) {
    return nullptr;
  }
  return std::unique_ptr<TRecordFile>(new TRecordFile(path, std::move(file), dataSize));
}

bool TRecordFile::ReadRecord(uint8_t out[kRecordBytes]) {
  if (!file_) return false;
  file_->Seek64(FILE_BEGIN, recordOffset_);
  return file_->Read(out, kRecordBytes) == kRecordBytes;
}

DWORD TRecordFile::WriteData(int64_t offset, const void* data, DWORD count) {
  if (!file_) return 0;
  // A positioned write: it needs no file pointer, so receivers write side by side, each
  // into its own segment, without a lock between them (the kernel orders writes to the
  // file itself).
  return file_->WriteAt(offset, data, count);
}

void TRecordFile::StoreRecord(const ResumeRecord& record) {
  // Through the window it is a copy into the file's own pages, no call.
  if (recordInView_) {
    std::memcpy(recordInView_, &record, kRecordBytes);
  } else if (file_) {
    file_->WriteAt(recordOffset_, &record, kRecordBytes);
  }
}

void TRecordFile::Complete() {
  if (!file_) return;
  UnmapRecord();  // a mapped file cannot be cut
  file_->SetSize(recordOffset_);
  file_.reset();
  wchar_t finalPath[MAX_PATH];
  lstrcpynW(finalPath, path_, MAX_PATH);
  int length = lstrlenW(finalPath);
  if (length >= 4) finalPath[length - 4] = 0;
  // One replace: a former file at the local path goes only when the new one takes its
  // place. Its result is not checked: the state is "completed" either way.
  MoveFileExW(path_, finalPath, MOVEFILE_REPLACE_EXISTING);
}

void TRecordFile::MapRecord() {
  const int64_t viewStart = recordOffset_ & ~static_cast<int64_t>(0xFFFF);
  const SIZE_T viewSize = static_cast<SIZE_T>(recordOffset_ + kRecordBytes - viewStart);
  mapping_.reset(CreateFileMappingW(file_->Handle(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
  if (!mapping_) return;
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, static_cast<DWORD>(viewStart >> 32),
                            static_cast<DWORD>(viewStart), viewSize));
  if (!view_) {
    mapping_.reset();
    return;
  }
  recordInView_ = static_cast<uint8_t*>(view_.get()) + (recordOffset_ - viewStart);
}

void TRecordFile::UnmapRecord() {
  recordInView_ = nullptr;
  view_.reset();
  mapping_.reset();
}

}  // namespace brannix
