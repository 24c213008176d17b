// Any tail of a record file and any file size: a record the loader accepts describes only
// ranges inside the file, so the receivers' writes stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ResumeRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t fileSize;
  std::memcpy(&fileSize, data, 8);
  brannix::ResumeRecord record;
  if (!brannix::LoadRecord(data + 8, size - 8, fileSize, &record)) return 0;
  const int64_t dataSize = fileSize - static_cast<int64_t>(brannix::kRecordBytes);
  if (record.segmentCount < 1 || record.segmentCount > brannix::kMaxSegments) __builtin_trap();
  int64_t total = 0;
  for (int k = 0; k < record.segmentCount; ++k) {
    const brannix::SegmentEntry& s = record.segments[k];
    if (s.start < 0 || s.received < 0 || s.received > s.length) __builtin_trap();
    if (s.start + s.length > dataSize || dataSize > brannix::kMaxRemoteSize) __builtin_trap();
    total += s.received;
  }
  if (total != brannix::ReceivedTotal(record)) __builtin_trap();
  return 0;
}
