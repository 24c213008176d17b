// SegmentPlan: the ranges of one segmented download and what each has received, as its
// resume record keeps them. A plan holds 1 to 10 segments from the moment it is made,
// planned afresh or loaded from a record file, and an empty plan holds none: the count is
// bounded here and nowhere else. Compiles in the Windows and the native build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ResumeRecord.h"

namespace brannix {

class SegmentPlan {
 public:
  // A caller's segment count is taken when it is at least 1; more than 10 download as 10.
  static bool CountAccepted(int requested) { return requested >= 1; }

  SegmentPlan();  // empty: no segments, nothing received

  // requested (CountAccepted) ranges over remoteSize bytes, nothing received.
  static SegmentPlan Fresh(int64_t remoteSize, int requested, const uint8_t digest[16],
                           uint32_t validatorHash);
  // The same ranges and digest, nothing received, over a file of remoteSize bytes.
  SegmentPlan Replanned(int64_t remoteSize, uint32_t validatorHash) const;
  // The record at the end of a record file (see LoadRecord); nullopt when it does not
  // describe a download of remoteSize bytes.
  static std::optional<SegmentPlan> Load(const uint8_t* bytes, size_t size, int64_t fileSize,
                                         int64_t remoteSize);

  bool Empty() const { return record_.segmentCount == 0; }
  int Count() const { return record_.segmentCount; }
  const SegmentEntry& Segment(int k) const { return record_.segments[k]; }
  // Bytes of the file the plan covers (the end of its last range).
  int64_t DataSize() const;
  int64_t Received() const;
  // Counts bytes of segment k as received (at most what it still misses).
  void AddReceived(int k, int64_t bytes);
  void SetValidatorHash(uint32_t hash) { record_.validatorHash = hash; }
  uint32_t ValidatorHash() const { return record_.validatorHash; }
  const uint8_t* Digest() const { return record_.digest; }
  // The 264-byte record as it is stored.
  const ResumeRecord& Record() const { return record_; }

 private:
  ResumeRecord record_;
};

}  // namespace brannix
