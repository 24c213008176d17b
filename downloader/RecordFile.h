// TRecordFile: "<local path>.map" while a segmented download runs: the file's data part at
// its full size, then the 264-byte resume record. An object exists only for a file that is
// open and has its record's place; the record is written through a mapped window of the
// file's tail, or with a seek and a write where no window can be had.
#pragma once
#include "win/UniqueHandle.h"

#include <windows.h>

#include <cstdint>
#include <memory>

#include "ErrorText.h"
#include "Fstream.h"
#include "ResumeRecord.h"

namespace brannix {

class TRecordFile {
 public:
  // Makes path afresh: dataSize bytes, then record. Null, with the file's message in error
  // and nothing left on disk, when it cannot be made.
  static std::unique_ptr<TRecordFile> Create(const wchar_t* path, int64_t dataSize,
                                             const ResumeRecord& record, ErrorText& error);
  // Opens the record file at path for a download of dataSize bytes; null unless it opens
  // and is exactly that data part and a record long.
  static std::unique_ptr<TRecordFile> Open(const wchar_t* path, int64_t dataSize);

  ~TRecordFile();
  TRecordFile(const TRecordFile&) = delete;
  TRecordFile& operator=(const TRecordFile&) = delete;

  int64_t DataSize() const { return recordOffset_; }
  int64_t Size() const { return recordOffset_ + static_cast<int64_t>(kRecordBytes); }
  // The 264 bytes at the file's end as they are on disk.
  bool ReadRecord(uint8_t out[kRecordBytes]);
  // count bytes at offset of the data part; the bytes written. Safe beside other calls of
  // its own and StoreRecord (it moves no shared file pointer).
  DWORD WriteData(int64_t offset, const void* data, DWORD count);
  void StoreRecord(const ResumeRecord& record);
  const wchar_t* Path() const { return path_; }
  // Cuts the record off, closes the file and renames it to the local path (the record
  // file's path without ".map", replacing a file there); the object holds no file after.
  void Complete();

 private:
  TRecordFile(const wchar_t* path, std::unique_ptr<TFStream> file, int64_t recordOffset);
  // The record's window: from the record's 64 KiB boundary to the file's end, small
  // whatever the file's size, so it fits a 32-bit process.
  void MapRecord();
  void UnmapRecord();

  wchar_t path_[MAX_PATH];
  std::unique_ptr<TFStream> file_;
  int64_t recordOffset_;
  win::UniqueKernelHandle mapping_;
  win::UniqueView view_;
  uint8_t* recordInView_ = nullptr;
};

}  // namespace brannix
