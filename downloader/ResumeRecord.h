// The 264-byte resume record kept at the end of "<local path>.map", the digest text it
// carries, and segment planning. Compiles in the Windows and the native build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brannix {

constexpr int kMaxSegments = 10;
// Offsets and lengths travel in 32 bits in the receivers: files must stay below 2 GiB.
constexpr int64_t kMaxRemoteSize = 0x7FFFFFFF;

struct SegmentEntry {
  int64_t start;
  int64_t length;
  int64_t received;
};

struct ResumeRecord {
  uint8_t digest[16];
  // The server's validator of the file when the download began (ValidatorHash, see
  // HttpAnswer.h, below 2^24: the field's last byte stays 0); 0: none known, as in every
  // record before it was kept. Kept in the formerly reserved field so that the layout,
  // and each reader of it, stays as it was.
  uint32_t validatorHash;
  int32_t segmentCount;
  SegmentEntry segments[kMaxSegments];
};

static_assert(sizeof(SegmentEntry) == 24, "segment entry layout");
static_assert(sizeof(ResumeRecord) == 264, "resume record layout");
static_assert(offsetof(ResumeRecord, validatorHash) == 16, "resume record layout");
static_assert(offsetof(ResumeRecord, segmentCount) == 20, "resume record layout");
static_assert(offsetof(ResumeRecord, segments) == 24, "resume record layout");

constexpr size_t kRecordBytes = sizeof(ResumeRecord);

// Digest bytes from a text of hexadecimal digits (each character taken as its low byte, not
// checked). A text shorter than 32 characters gives zero halves where it ends.
void DigestFromText(std::u16string_view text, uint8_t out[16]);

// The stored digest against a caller's text: upper-case hexadecimal of the stored bytes equals
// the caller's first 32 characters with every byte above 'F' lowered by 32.
bool DigestMatches(const uint8_t stored[16], std::u16string_view text);

// Splits remoteSize into count ranges (count 1 to 10): equal parts rounded up, late ones
// possibly empty. Clears received and the unused entries.
void PlanSegments(int64_t remoteSize, int count, ResumeRecord* record);

// Loads a record from the last 264 bytes read from a record file of fileSize bytes, for a
// download of remoteSize bytes; false (record left untouched) unless it describes that file:
// segment count 1 to 10, segments that tile the data part from 0 to its end in order with
// no gap and no overlap, received between 0 and length, and a data part (the file less the
// record) of exactly remoteSize bytes, below 2 GiB.
bool LoadRecord(const uint8_t* bytes, size_t size, int64_t fileSize, int64_t remoteSize,
                ResumeRecord* out);

// Sum of the received fields of the record's segments.
int64_t ReceivedTotal(const ResumeRecord& record);

}  // namespace brannix
