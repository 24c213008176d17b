/*
 * Builds a plan either by cutting a file size into ranges or by reading a stored record, and
 * counts received bytes against those ranges. Both routes start from a zeroed record, so a plan
 * that is never filled has a segment count of 0 and reads as empty.
 */
#include "SegmentPlan.h"

#include <cstring>

namespace brannix {

SegmentPlan::SegmentPlan() { std::memset(&record_, 0, sizeof record_); }

SegmentPlan SegmentPlan::Fresh(int64_t remoteSize, int requested, const uint8_t digest[16],
                               uint32_t validatorHash) {
  SegmentPlan plan;
  // A request for 0 gives 1 segment, one for 25 gives kMaxSegments.
  int count = requested < 1 ? 1 : requested > kMaxSegments ? kMaxSegments : requested;
  std::memcpy(plan.record_.digest, digest, sizeof plan.record_.digest);
  plan.record_.validatorHash = validatorHash;
  PlanSegments(remoteSize, count, &plan.record_);
  return plan;
}

SegmentPlan SegmentPlan::Replanned(int64_t remoteSize, uint32_t validatorHash) const {
  return Fresh(remoteSize, Empty() ? 1 : Count(), record_.digest, validatorHash);
}

std::optional<SegmentPlan> SegmentPlan::Load(const uint8_t* bytes, size_t size,
                                             int64_t fileSize, int64_t remoteSize) {
  SegmentPlan plan;
  if (!LoadRecord(bytes, size, fileSize, remoteSize, &plan.record_)) return std::nullopt;
  return plan;
}

int64_t SegmentPlan::DataSize() const {
  if (Empty()) return 0;
  // Without the check above, an empty plan would index segment -1.
  const SegmentEntry& last = record_.segments[Count() - 1];
  return last.start + last.length;
}

int64_t SegmentPlan::Received() const { return ReceivedTotal(record_); }

void SegmentPlan::AddReceived(int k, int64_t bytes) {
  if (k < 0 || k >= Count() || bytes <= 0) return;
  SegmentEntry& entry = record_.segments[k];
  // With length 100 and 90 received, 25 more bytes count as 10: received stops at length.
  const int64_t missing = entry.length - entry.received;
  entry.received += bytes < missing ? bytes : missing;
}

}  // namespace brannix
