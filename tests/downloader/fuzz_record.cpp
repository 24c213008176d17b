// Any tail of a record file, any file size and probed size: a record the loader accepts
// tiles exactly the probed data part, so the receivers' writes stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ResumeRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  int64_t fileSize, remoteSize;
  std::memcpy(&fileSize, data, 8);
  std::memcpy(&remoteSize, data + 8, 8);
  brannix::ResumeRecord record;
  if (!brannix::LoadRecord(data + 16, size - 16, fileSize, remoteSize, &record)) return 0;
  const int64_t dataSize = fileSize - static_cast<int64_t>(brannix::kRecordBytes);
  if (record.segmentCount < 1 || record.segmentCount > brannix::kMaxSegments) __builtin_trap();
  if (dataSize != remoteSize) __builtin_trap();
  int64_t total = 0, next = 0;
  for (int k = 0; k < record.segmentCount; ++k) {
    const brannix::SegmentEntry& s = record.segments[k];
    if (s.start != next || s.received < 0 || s.received > s.length) __builtin_trap();
    if (s.start + s.length > dataSize || dataSize > brannix::kMaxRemoteSize) __builtin_trap();
    next += s.length;
    total += s.received;
  }
  if (next != dataSize) __builtin_trap();
  if (total != brannix::ReceivedTotal(record)) __builtin_trap();
  return 0;
}
