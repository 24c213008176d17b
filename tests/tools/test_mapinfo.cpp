// mapinfo's reading of record files: a good record, damaged ones (each with the reason the
// download component would start afresh), the digest comparison and both outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MapInfo.h"

namespace {

// A record file's last 264 bytes, written at their documented offsets.
struct RawRecord {
  // Bytes a test doesn't write stay zero, so an untouched validator field reads as 0 and unused
  // segment entries read as empty.
  uint8_t bytes[264] = {};
  // Copying through memcpy avoids any alignment demand on the byte array; the value lands in the
  // host's byte order.
  void I32(size_t at, int32_t v) { std::memcpy(bytes + at, &v, 4); }
  void I64(size_t at, int64_t v) { std::memcpy(bytes + at, &v, 8); }
  // Entry k fills bytes 24 + 24k to 47 + 24k, so k must be 0 to 9: entry 9 ends at byte 263, the
  // last one. Nothing checks k.
  void Segment(int k, int64_t start, int64_t length, int64_t received) {
    I64(24 + 24 * k, start);
    I64(32 + 24 * k, length);
    I64(40 + 24 * k, received);
  }
};

// The baseline that the tests damage: three segments covering 0 to 999 without a gap, holding 400
// + 100 + 0 = 500 bytes. The expected totals and reasons below depend on these numbers.
RawRecord Good() {
  RawRecord r;
  for (int i = 0; i < 16; ++i) r.bytes[i] = static_cast<uint8_t>(0x01 * i + 0xA0);
  r.I32(20, 3);
  r.Segment(0, 0, 400, 400);
  r.Segment(1, 400, 400, 100);
  r.Segment(2, 800, 200, 0);
  return r;
}

TEST(MapInfo, GoodRecordShownAndAccepted) {
  RawRecord r = Good();
  // Lower case on purpose: the report prints the digest in upper case, so a match shows that case
  // is ignored.
  std::u16string digest = u"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  // The data part is the file size less the 264-byte record, here 1000, which is exactly where
  // segment 2 ends.
  mapinfo::MapReport report = mapinfo::Inspect(r.bytes, 264, 1000 + 264, &digest);
  EXPECT_TRUE(report.accepted) << report.reason;
  EXPECT_TRUE(report.digestMatches);
  EXPECT_EQ(report.total, 1000);
  EXPECT_EQ(report.received, 500);
  const std::string text = mapinfo::FormatText(report, "a.bin.map");
  for (const char* line : {"a.bin.map: 1264 bytes\n", "digest     A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n",
                           "validator  none kept", "segments   3\n",
                           "        1            400            400            100   25.0%\n",
                           "total      500 of 1000 bytes, 50.0%\n", "accepted   yes",
                           "digest     matches the given text"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Compared whole, so key order, spacing and the final newline are all fixed; the single
  // backslash in the path must come out doubled.
  EXPECT_EQ(mapinfo::FormatJson(report, "a\\b.map"),
            "{\"file\":\"a\\\\b.map\",\"file_size\":1264,\"has_record\":true,\"digest\":"
            "\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\",\"validator\":0,\"segment_count\":3,\"segments\":["
            "{\"start\":0,\"length\":400,\"received\":400},{\"start\":400,\"length\":400,"
            "\"received\":100},{\"start\":800,\"length\":200,\"received\":0}],\"total\":1000,"
            "\"received\":500,\"percent\":50.0,\"accepted\":true,\"digest_matches\":true,"
            "\"resumes\":true}\n");
  // The server's validator kept when the download began (a fingerprint below 2^24).
  RawRecord kept = Good();
  kept.I32(16, 0x00ABCDEF);
  // With no digest given there is nothing to compare, and the record is still accepted on its own
  // soundness.
  mapinfo::MapReport withValidator = mapinfo::Inspect(kept.bytes, 264, 1264, nullptr);
  EXPECT_TRUE(withValidator.accepted) << withValidator.reason;
  EXPECT_NE(mapinfo::FormatText(withValidator, "v.map").find("validator  ABCDEF (the server's ETag"),
            std::string::npos);
  // A sound record with another digest: one verdict, and it is no.
  std::u16string other = u"00000000000000000000000000000000";
  // Soundness and digest match are separate results: accepted stays true here, and Resumes has to
  // weigh both.
  mapinfo::MapReport differs = mapinfo::Inspect(r.bytes, 264, 1264, &other);
  EXPECT_FALSE(differs.digestMatches);
  EXPECT_FALSE(mapinfo::Resumes(differs));
  const std::string verdict = mapinfo::FormatText(differs, "a.bin.map");
  EXPECT_NE(verdict.find("accepted   NO: the record is sound, but its digest differs from the "
                         "given text; a download with that digest starts afresh\n"),
            std::string::npos) << verdict;
  // Searches the whole text, so no other line may say yes beside the refusal.
  EXPECT_EQ(verdict.find("yes"), std::string::npos) << verdict;
  EXPECT_NE(mapinfo::FormatJson(differs, "a").find("\"accepted\":true,\"digest_matches\":false,"
                                                   "\"resumes\":false}"),
            std::string::npos);
}

// These tails still count as records, so both outputs carry a verdict with its reason, unlike the
// tails in the next test.
TEST(MapInfo, DamagedRecordsRefusedWithTheirReason) {
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*damage)(RawRecord&);
    int64_t fileSize;
    const char* reason;
  } cases[] = {
      {"received past length", [](RawRecord& r) { r.Segment(1, 400, 400, 401); }, 1264,
       "segment 1: more bytes received than its length"},
      {"negative start", [](RawRecord& r) { r.Segment(2, -1, 200, 0); }, 1264,
       "segment 2: a negative field"},
      {"past the data", [](RawRecord& r) { r.Segment(2, 800, 201, 0); }, 1264,
       "segment 2: it runs past the data part (1000 bytes)"},
      {"file cut short", [](RawRecord&) {}, 1200, "segment 2: it runs past the data part (936 bytes)"},
      {"2 GiB of data", [](RawRecord&) {}, int64_t{0x80000000} + 264, "2 GiB or more"},
  };
  // Worked sizes: 800 + 201 = 1001 passes the 1000 data bytes; a 1200-byte file leaves 1200 - 264
  // = 936, which segment 1 (ending at 800) fits and segment 2 (ending at 1000) doesn't.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one case's damage can't reach the next.
    RawRecord r = Good();
    c.damage(r);
    mapinfo::MapReport report = mapinfo::Inspect(r.bytes, 264, c.fileSize, nullptr);
    EXPECT_FALSE(report.accepted);
    EXPECT_NE(report.reason.find(c.reason), std::string::npos) << report.reason;
    EXPECT_NE(mapinfo::FormatText(report, "x.map").find("accepted   NO: " + report.reason),
              std::string::npos);
    EXPECT_NE(mapinfo::FormatJson(report, "x.map").find("\"accepted\":false"), std::string::npos);
  }
}

// An impossible count, validator or spare entry means the tail isn't a record at all, so its
// fields must not be shown as if they meant something.
TEST(MapInfo, TailsThatAreNoRecordShowNoNumbers) {
  const struct {
    const char* what;
    void (*damage)(RawRecord&);
    const char* reason;
  } cases[] = {
      {"count 0", [](RawRecord& r) { r.I32(20, 0); }, "segment count 0 is outside 1 to 10"},
      {"count 11", [](RawRecord& r) { r.I32(20, 11); }, "segment count 11 is outside 1 to 10"},
      {"text", [](RawRecord& r) { std::memset(r.bytes, 'a', 264); },
       "segment count 1633771873 is outside 1 to 10"},
      {"validator past 24 bits", [](RawRecord& r) { r.I32(16, 0x01000000); },
       "the validator field (bytes 16 to 19) is 2^24 or more"},
      {"entry past the count", [](RawRecord& r) { r.Segment(3, 1000, 5, 0); },
       "segment 3 lies past the count of 3 and is not empty"},
  };
  // The text case fills every field with 0x61, so the count reads 0x61616161 = 1633771873. Its
  // validator is out of range too, yet the count is the reason expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawRecord r = Good();
    c.damage(r);
    // Equals the digest bytes Good writes, so except in the text case, which overwrites them, a
    // matching digest must not make Resumes true.
    std::u16string digest = u"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
    mapinfo::MapReport report = mapinfo::Inspect(r.bytes, 264, 1264, &digest);
    EXPECT_FALSE(report.hasRecord);
    EXPECT_FALSE(mapinfo::Resumes(report));
    EXPECT_EQ(mapinfo::FormatText(report, "x.map"),
              "x.map: 1264 bytes\nno record: its last 264 bytes are no resume record (" +
                  std::string(c.reason) + ")\n");
    // Looks for the array's key; a reason with "segment 3" or "segment count" doesn't contain this
    // plural.
    EXPECT_EQ(mapinfo::FormatJson(report, "x.map").find("segments"), std::string::npos);
  }
  // The 100 bytes passed start like a good record, count included, so only the length can cause
  // the refusal. The temporary lives until the call's full expression ends.
  mapinfo::MapReport tiny = mapinfo::Inspect(Good().bytes, 100, 100, nullptr);
  EXPECT_FALSE(tiny.hasRecord);
  EXPECT_FALSE(tiny.accepted);
  EXPECT_EQ(mapinfo::FormatText(tiny, "t.map"),
            "t.map: 100 bytes\nno record: the file is shorter than the 264-byte record\n");
}

}  // namespace
