// Digest text and bytes, segment planning, the checks on a record read from disk and the
// segment plan that bounds the count.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "ResumeRecord.h"
#include "SegmentPlan.h"

using namespace brannix;

namespace {

TEST(ResumeRecord, DigestTextToBytesAndBack) {
  uint8_t digest[16];
  // Each pair of hex digits becomes one byte, first pair first, and both letter cases are read:
  // "01" gives 0x01, "ef" gives 0xEF and "FE" gives 0xFE.
  DigestFromText(u"0123456789abcdefFEDCBA9876543210", digest);
  const uint8_t want[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(0, std::memcmp(want, digest, 16));
  EXPECT_TRUE(DigestMatches(digest, u"0123456789ABCDEFfedcba9876543210"));
  // Matching looks at the first 32 digits, so trailing text does no harm, while the 31-digit text
  // below must fail instead of matching on a prefix.
  EXPECT_TRUE(DigestMatches(digest, u"0123456789abcdefFEDCBA9876543210 and more"));
  EXPECT_FALSE(DigestMatches(digest, u"0123456789abcdefFEDCBA987654321"));   // too short
  EXPECT_FALSE(DigestMatches(digest, u"1123456789abcdefFEDCBA9876543210"));
  uint8_t shortText[16];
  DigestFromText(u"ab", shortText);  // nothing is read past the text
  EXPECT_EQ(0xAB, shortText[0]);
  // The buffer starts uninitialised, so this zero has to be written by DigestFromText itself for
  // bytes the text does not cover.
  EXPECT_EQ(0x00, shortText[1]);
}

// Expected plan as (start, length) pairs. The part length is size divided by count, rounded up: 10
// bytes in 4 parts gives 3, 3, 3 and the remaining 1. With 2 bytes in 4 parts, the late segments
// start at the end of the data with length 0.
struct PlanCase {
  int64_t size;
  int count;
  std::vector<std::pair<int64_t, int64_t>> segments;
};

TEST(ResumeRecord, PlanSegments) {
  const PlanCase cases[] = {
      {10, 4, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}},
      {2, 4, {{0, 1}, {1, 1}, {2, 0}, {2, 0}}},
      {0, 3, {{0, 0}, {0, 0}, {0, 0}}},
      {1025, 1, {{0, 1025}}},
      {20, 10, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 2}, {18, 2}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.size);
    ResumeRecord record;
    // The non-zero fill exposes any field PlanSegments leaves unwritten, since a leftover 0x5A
    // cannot pass for the zeros expected below.
    std::memset(&record, 0x5A, sizeof record);
    PlanSegments(c.size, c.count, &record);
    EXPECT_EQ(c.count, record.segmentCount);
    // The loop runs over the whole fixed array, not just the planned part: slots past the count
    // must be zeroed too.
    for (int k = 0; k < kMaxSegments; ++k) {
      auto want = k < c.count ? c.segments[k] : std::pair<int64_t, int64_t>(0, 0);
      EXPECT_EQ(want.first, record.segments[k].start) << k;
      EXPECT_EQ(want.second, record.segments[k].length) << k;
      EXPECT_EQ(0, record.segments[k].received) << k;
    }
  }
}

// Base record that the rows below damage one way at a time. It is zeroed first so that fields
// PlanSegments does not set hold known bytes for the later memcmp.
ResumeRecord Valid() {
  ResumeRecord record;
  std::memset(&record, 0, sizeof record);
  PlanSegments(1000, 3, &record);
  record.segments[1].received = 100;
  return record;
}

// Plan of 1000 bytes: (0, 334), (334, 334), (668, 332); the file holds 1000 + 264 bytes.
TEST(ResumeRecord, LoadChecksTheRecordAgainstItsFile) {
  // fileSize is the data plus the 264-byte record behind it, and remoteSize is what the server
  // reports; a usable record has to agree with both.
  struct Row {
    const char* what;
    void (*change)(ResumeRecord*);
    int64_t fileSize, remoteSize;
    bool usable;
  };
  // Most rows break one rule. The gap row ends segment 1 at 334 + 333 = 667 while segment 2 starts
  // at 668. With the huge length, start + length would overflow int64_t, so the check must not
  // depend on that sum. In the 2 GiB row the segments, file size and server size all agree at
  // 0x80000000, which leaves the size itself as the reason for refusal.
  const Row rows[] = {
      {"valid", [](ResumeRecord*) {}, 1264, 1000, true},
      {"count 0", [](ResumeRecord* r) { r->segmentCount = 0; }, 1264, 1000, false},
      {"count 11", [](ResumeRecord* r) { r->segmentCount = 11; }, 1264, 1000, false},
      {"negative start", [](ResumeRecord* r) { r->segments[0].start = -1; }, 1264, 1000, false},
      {"outside the file", [](ResumeRecord* r) { r->segments[2].length = 400; }, 1264, 1000, false},
      {"huge length", [](ResumeRecord* r) { r->segments[2].length = INT64_MAX; }, 1264, 1000, false},
      {"received beyond", [](ResumeRecord* r) { r->segments[1].received = 335; }, 1264, 1000, false},
      {"negative received", [](ResumeRecord* r) { r->segments[1].received = -1; }, 1264, 1000, false},
      {"gap", [](ResumeRecord* r) { r->segments[1].length = 333; }, 1264, 1000, false},
      {"overlap", [](ResumeRecord* r) { r->segments[1].start = 333; }, 1264, 1000, false},
      {"ends before the data part", [](ResumeRecord* r) { r->segments[2].length = 331; }, 1264,
       1000, false},
      {"out of order", [](ResumeRecord* r) { std::swap(r->segments[0], r->segments[1]); }, 1264,
       1000, false},
      {"file shorter than record", [](ResumeRecord*) {}, 263, 1000, false},
      {"file shorter than data", [](ResumeRecord*) {}, 1263, 1000, false},
      {"file longer than data", [](ResumeRecord*) {}, 1265, 1000, false},
      {"server size differs", [](ResumeRecord*) {}, 1264, 1001, false},
      {"data of 2 GiB", [](ResumeRecord* r) { r->segments[2].length += 0x80000000LL - 1000; },
       264 + 0x80000000LL, 0x80000000LL, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResumeRecord record = Valid();
    row.change(&record);
    uint8_t bytes[kRecordBytes];
    std::memcpy(bytes, &record, kRecordBytes);
    ResumeRecord out;
    // A recognisable fill, copied to before, lets the failing rows prove that a refused record
    // writes nothing to the caller's output.
    std::memset(&out, 0x77, sizeof out);
    ResumeRecord before = out;
    EXPECT_EQ(row.usable, LoadRecord(bytes, kRecordBytes, row.fileSize, row.remoteSize, &out));
    if (row.usable) {
      EXPECT_EQ(0, std::memcmp(&record, &out, kRecordBytes));
      EXPECT_EQ(100, ReceivedTotal(out));
    } else {
      EXPECT_EQ(0, std::memcmp(&before, &out, kRecordBytes));  // left untouched
    }
  }
}

// The plan is the one place the segment count is bounded: whatever a caller asks for or a
// record holds, a plan has 1 to 10 segments, and an empty one none.
TEST(SegmentPlan, CountIsBoundedWhereThePlanIsMade) {
  const uint8_t digest[16] = {1, 2, 3};
  struct Row {
    int requested;
    bool accepted;
    int planned;
  };
  // Too small and too large are treated differently: 0 and -1 are refused, whereas 11 and 1000 are
  // accepted and cut down to 10.
  for (const Row& row : {Row{-1, false, 0}, Row{0, false, 0}, Row{1, true, 1}, Row{3, true, 3},
                         Row{10, true, 10}, Row{11, true, 10}, Row{1000, true, 10}}) {
    SCOPED_TRACE(row.requested);
    EXPECT_EQ(row.accepted, SegmentPlan::CountAccepted(row.requested));
    // A refused count has no plan to inspect, so Fresh is not called with it.
    if (!row.accepted) continue;
    SegmentPlan plan = SegmentPlan::Fresh(1000, row.requested, digest, 0x123456);
    EXPECT_EQ(row.planned, plan.Count());
    EXPECT_EQ(row.planned, plan.Record().segmentCount);
    // Clamping must not lose data: 1000 requested segments become 10 of 100 bytes, still 1000 in
    // total.
    EXPECT_EQ(1000, plan.DataSize());
    EXPECT_EQ(0, plan.Received());
    EXPECT_EQ(0x123456u, plan.Record().validatorHash);
    EXPECT_EQ(0, std::memcmp(digest, plan.Record().digest, 16));
  }
  SegmentPlan empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(0, empty.DataSize());
  EXPECT_EQ(0, empty.Received());
}

TEST(SegmentPlan, LoadedFromARecordAndReplannedForANewFile) {
  ResumeRecord record = Valid();
  record.digest[0] = 0xAB;
  record.validatorHash = 7;
  uint8_t bytes[kRecordBytes];
  std::memcpy(bytes, &record, kRecordBytes);
  // The record plans 1000 bytes, so a server size of 1001 yields no plan even though the 1264-byte
  // file fits the record.
  EXPECT_FALSE(SegmentPlan::Load(bytes, kRecordBytes, 1264, 1001));
  std::optional<SegmentPlan> plan = SegmentPlan::Load(bytes, kRecordBytes, 1264, 1000);
  ASSERT_TRUE(plan);
  EXPECT_EQ(0, std::memcmp(&record, &plan->Record(), kRecordBytes));
  EXPECT_EQ(100, plan->Received());

  // Counting stops at a segment's end: a record never claims more than its ranges.
  plan->AddReceived(1, 1000);
  // Segment 1 already held 100 of its 334 bytes; adding 1000 fills it to 334, not 1100.
  EXPECT_EQ(334, plan->Segment(1).received);
  plan->AddReceived(10, 5);  // no such segment
  plan->AddReceived(-1, 5);
  // Indexes outside the plan are ignored, so the total is still segment 1's 334 bytes.
  EXPECT_EQ(334, plan->Received());

  // Another file on the server: the same count and digest over its size, nothing received.
  SegmentPlan again = plan->Replanned(10, 9);
  // The count comes from the old plan, not from the new size; by the rounding rule, 10 bytes in 3
  // parts are 4, 4 and 2.
  EXPECT_EQ(3, again.Count());
  EXPECT_EQ(10, again.DataSize());
  EXPECT_EQ(0, again.Received());
  EXPECT_EQ(0xAB, again.Record().digest[0]);
  // The digest is carried over, but the validator hash is the one passed in: 9 replaces the
  // record's 7.
  EXPECT_EQ(9u, again.Record().validatorHash);
}

}  // namespace
