/*
 * Lays out, checks and sums the segments of a resumable download, and turns digest text into bytes
 * or compares it with stored ones. PlanSegments tiles the file from 0 to its end, and LoadRecord
 * accepts stored bytes only if that tiling still holds. The functions work on their arguments
 * alone and keep no state.
 */
#include "ResumeRecord.h"

#include <cstring>

namespace brannix {
namespace {

uint8_t HexHalf(uint8_t c) {
  if (c <= 0x39) return static_cast<uint8_t>(c - 0x30);
  if (c > 0x46) return static_cast<uint8_t>(c - 0x61 + 10);
  return static_cast<uint8_t>(c - 0x41 + 10);
}

uint8_t CharAt(std::u16string_view text, size_t i) {
  return i < text.size() ? static_cast<uint8_t>(text[i] & 0xFF) : 0x30;
}

}  // namespace

void DigestFromText(std::u16string_view text, uint8_t out[16]) {
  for (size_t i = 0; i < 16; ++i) {
    // The cast drops what the shift pushes past eight bits and the mask trims the low half, so an
    // unchecked character spoils only its own half.
    out[i] = static_cast<uint8_t>((HexHalf(CharAt(text, 2 * i)) << 4) |
                                  (HexHalf(CharAt(text, 2 * i + 1)) & 0x0F));
  }
}

bool DigestMatches(const uint8_t stored[16], std::u16string_view text) {
  if (text.size() < 32) return false;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < 32; ++i) {
    // Even i takes the high half: 0xA3 gives 'A', then '3'.
    uint8_t want = static_cast<uint8_t>(kHex[(stored[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F]);
    uint8_t got = static_cast<uint8_t>(text[i] & 0xFF);
    if (got > 0x46) got = static_cast<uint8_t>(got - 32);
    if (got != want) return false;
  }
  return true;
}

void PlanSegments(int64_t remoteSize, int count, ResumeRecord* record) {
  std::memset(record->segments, 0, sizeof record->segments);
  record->segmentCount = count;
  int64_t part = remoteSize / count;
  // 5 bytes in 4 segments: part becomes 2, the lengths 2, 2, 1 and 0, and the empty one starts at
  // 5.
  if (remoteSize % count != 0) ++part;
  int64_t offset = 0;
  int64_t rest = remoteSize;
  for (int k = 0; k < count; ++k) {
    SegmentEntry& s = record->segments[k];
    s.start = offset;
    s.length = rest < part ? rest : part;
    s.received = 0;
    rest -= s.length;
    offset += s.length;
  }
}

bool LoadRecord(const uint8_t* bytes, size_t size, int64_t fileSize, int64_t remoteSize,
                ResumeRecord* out) {
  if (size != kRecordBytes || fileSize < static_cast<int64_t>(kRecordBytes)) return false;
  ResumeRecord record;
  std::memcpy(&record, bytes, kRecordBytes);
  const int64_t dataSize = fileSize - static_cast<int64_t>(kRecordBytes);
  if (dataSize != remoteSize || dataSize > kMaxRemoteSize) return false;
  if (record.segmentCount < 1 || record.segmentCount > kMaxSegments) return false;
  int64_t next = 0;  // where the next segment must begin
  for (int k = 0; k < record.segmentCount; ++k) {
    const SegmentEntry& s = record.segments[k];
    // Compared with what is left instead of adding to next, since a corrupt length could overflow
    // the sum.
    if (s.start != next || s.length < 0 || s.length > dataSize - next) return false;
    if (s.received < 0 || s.received > s.length) return false;
    next += s.length;
  }
  if (next != dataSize) return false;
  *out = record;
  return true;
}

int64_t ReceivedTotal(const ResumeRecord& record) {
  int count = record.segmentCount;
  // The count is clamped so that a record LoadRecord has not checked cannot take the loop outside
  // the array.
  if (count < 0) count = 0;
  if (count > kMaxSegments) count = kMaxSegments;
  int64_t total = 0;
  for (int k = 0; k < count; ++k) total += record.segments[k].received;
  return total;
}

}  // namespace brannix
