/*
 * Judges the last 264 bytes of a file as a resume record and reports the verdict as text or JSON.
 * Inspect fills a MapReport in two stages: a shape test that turns away the tails of other files,
 * then the component's own LoadRecord, with Broken consulted for a reason when that refuses. The
 * formatters work from the finished report alone, and Resumes joins its acceptance and digest
 * flags into one answer.
 */
#include "MapInfo.h"

#include "text/Json.h"

#include <cstdio>
#include <cstring>

namespace mapinfo {
namespace {

// The first rule of the component's record check that the record breaks, in the order the
// check applies them; empty when none does.
std::string Broken(const brannix::ResumeRecord& r, int64_t fileSize) {
  // The record sits behind the data, so a file of 1264 bytes has a data part of 1000.
  const int64_t data = fileSize - static_cast<int64_t>(brannix::kRecordBytes);
  if (data > brannix::kMaxRemoteSize) return "the data part is 2 GiB or more";
  // This has to pass first: the loop and the look at the last segment below index the fixed array
  // by this count.
  if (r.segmentCount < 1 || r.segmentCount > brannix::kMaxSegments) {
    return "segment count " + std::to_string(r.segmentCount) + " is outside 1 to 10";
  }
  for (int k = 0; k < r.segmentCount; ++k) {
    const brannix::SegmentEntry& s = r.segments[k];
    const std::string seg = "segment " + std::to_string(k) + ": ";
    if (s.start < 0 || s.length < 0 || s.received < 0) return seg + "a negative field";
    // Comparing length with data - start avoids the sum start + length, which could overflow on
    // damaged numbers. With data 1000 and start 600, a length of 500 is refused because 500 > 400.
    if (s.start > data || s.length > data - s.start) {
      return seg + "it runs past the data part (" + std::to_string(data) + " bytes)";
    }
    if (s.received > s.length) return seg + "more bytes received than its length";
    // Segments must follow one another without gap or overlap: after a first segment of start 0
    // and length 500, the second must start at 500. The sum cannot overflow, as the previous
    // segment has already passed the bounds test.
    const int64_t expected = k == 0 ? 0 : r.segments[k - 1].start + r.segments[k - 1].length;
    if (s.start != expected) {
      return seg + "it starts at " + std::to_string(s.start) + ", not where the one before ends (" +
             std::to_string(expected) + ")";
    }
  }
  const brannix::SegmentEntry& last = r.segments[r.segmentCount - 1];
  // The loop alone would accept segments that stop short: 0+500 and 500+400 are contiguous, yet
  // end at 900 of 1000.
  if (last.start + last.length != data) {
    return "the segments end at " + std::to_string(last.start + last.length) +
           ", not at the end of the data part (" + std::to_string(data) + " bytes)";
  }
  return "";
}

// One decimal, so 1 of 3 gives "33.3". A whole of zero gives "100.0": a segment of length 0 has
// nothing left to receive, and the division is avoided.
std::string Percent(int64_t part, int64_t whole) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", whole > 0 ? 100.0 * static_cast<double>(part) / whole
                                                   : 100.0);
  return buf;
}

}  // namespace

bool Resumes(const MapReport& r) { return r.accepted && (!r.digestGiven || r.digestMatches); }

std::string DigestText(const uint8_t digest[16]) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string t;
  for (int i = 0; i < 16; ++i) {
    // High half of the byte first, so 0x3A becomes "3A".
    t.push_back(kHex[digest[i] >> 4]);
    t.push_back(kHex[digest[i] & 15]);
  }
  return t;
}

MapReport Inspect(const uint8_t* tail, size_t tailSize, int64_t fileSize,
                  const std::u16string* digest) {
  MapReport r;
  r.fileSize = fileSize;
  // The second test guards the copy below, which reads a full record from tail whatever tailSize
  // says.
  if (fileSize < static_cast<int64_t>(brannix::kRecordBytes) ||
      tailSize != brannix::kRecordBytes) {
    r.reason = "the file is shorter than the 264-byte record";
    return r;
  }
  std::memcpy(&r.record, tail, brannix::kRecordBytes);
  // The component writes a count of 1 to 10, a validator fingerprint below 2^24 (byte 19
  // stays zero, as in records from before it was kept) and zero entries past the count; a
  // tail that breaks this is some other file, and its numbers mean nothing.
  const int count0 = r.record.segmentCount;
  if (count0 < 1 || count0 > brannix::kMaxSegments) {
    r.reason = "segment count " + std::to_string(count0) + " is outside 1 to 10";
  } else if (r.record.validatorHash >= (1u << 24)) {
    r.reason = "the validator field (bytes 16 to 19) is 2^24 or more";
  } else {
    // Stops at the first entry that is not empty, because a reason is then set. With a count of 3
    // it looks at entries 3 to 9.
    for (int k = count0; k < brannix::kMaxSegments && r.reason.empty(); ++k) {
      const brannix::SegmentEntry& s = r.record.segments[k];
      if (s.start || s.length || s.received) {
        r.reason = "segment " + std::to_string(k) + " lies past the count of " +
                   std::to_string(count0) + " and is not empty";
      }
    }
  }
  if (!r.reason.empty()) {
    r.reason = "its last 264 bytes are no resume record (" + r.reason + ")";
    // Wipes the copied numbers, so that a caller cannot show values taken from some other kind of
    // file; hasRecord is still false here.
    r.record = brannix::ResumeRecord{};
    return r;
  }
  // From here on the report describes a record even if the component refuses it, so damaged
  // numbers can be shown beside the reason.
  r.hasRecord = true;
  int count = r.record.segmentCount;
  r.shownSegments = count < 0 ? 0 : count > brannix::kMaxSegments ? brannix::kMaxSegments : count;
  for (int k = 0; k < r.shownSegments; ++k) r.total += r.record.segments[k].length;
  r.received = brannix::ReceivedTotal(r.record);
  brannix::ResumeRecord loaded;
  // Offline the server's size is unknown: the data part stands for it. A resume also
  // checks that the server still reports that size.
  r.accepted = brannix::LoadRecord(tail, tailSize, fileSize,
                                   fileSize - static_cast<int64_t>(brannix::kRecordBytes), &loaded);
  if (!r.accepted) {
    r.reason = Broken(r.record, fileSize);
    // Covers a refusal for a rule that Broken does not know, so that a refused record has some
    // reason to print.
    if (r.reason.empty()) r.reason = "the record check refuses it";
  }
  if (digest) {
    r.digestGiven = true;
    // Compared even when the record was refused, so the two answers stay separate; Resumes needs
    // both.
    r.digestMatches = brannix::DigestMatches(r.record.digest, *digest);
  }
  return r;
}

std::string FormatText(const MapReport& r, const std::string& file) {
  std::string out = file + ": " + std::to_string(r.fileSize) + " bytes\n";
  if (!r.hasRecord) return out + "no record: " + r.reason + "\n";
  char line[160];
  out += "digest     " + DigestText(r.record.digest) + "\n";
  out += "data part  " + std::to_string(r.fileSize - 264) + " bytes\n";
  // Zero stands for no fingerprint. Other values are below 2^24 by the shape test in Inspect, so
  // six hexadecimal digits hold them.
  if (r.record.validatorHash) {
    std::snprintf(line, sizeof line, "validator  %06X (the server's ETag or Last-Modified when it began: "
                  "a continue starts afresh if the file changed)\n", r.record.validatorHash);
    out += line;
  } else {
    out += "validator  none kept (the server gave none, or an older record): a continue "
           "resumes on trust\n";
  }
  out += "segments   " + std::to_string(r.record.segmentCount) + "\n";
  std::snprintf(line, sizeof line, "%9s %14s %14s %14s %7s\n", "segment", "start", "length",
                "received", "done");
  out += line;
  for (int k = 0; k < r.shownSegments; ++k) {
    const brannix::SegmentEntry& s = r.record.segments[k];
    std::snprintf(line, sizeof line, "%9d %14lld %14lld %14lld %6s%%\n", k,
                  static_cast<long long>(s.start), static_cast<long long>(s.length),
                  static_cast<long long>(s.received), Percent(s.received, s.length).c_str());
    out += line;
  }
  out += "total      " + std::to_string(r.received) + " of " + std::to_string(r.total) +
         " bytes, " + Percent(r.received, r.total) + "%\n";
  // One verdict: a sound record with another digest is not resumed either.
  if (!r.accepted) {
    out += "accepted   NO: " + r.reason + "; the download starts afresh\n";
  } else if (r.digestGiven && !r.digestMatches) {
    out += "accepted   NO: the record is sound, but its digest differs from the given text; "
           "a download with that digest starts afresh\n";
  } else {
    out += "accepted   yes: a download with this digest resumes from it\n";
  }
  // Left out when a sound record has another digest, as the verdict line above has already said
  // so.
  if (r.digestGiven && (r.digestMatches || !r.accepted)) {
    out += std::string("digest     ") +
           (r.digestMatches ? "matches the given text\n" : "differs from the given text\n");
  }
  return out;
}

// The record's fields are left out when there is no record, so a reader should test has_record
// first. A sound record with another digest has accepted true, digest_matches false and resumes
// false, and no reason.
std::string FormatJson(const MapReport& r, const std::string& file) {
  std::string out = "{\"file\":" + text::JsonString(file) + ",\"file_size\":" +
                    std::to_string(r.fileSize) + ",\"has_record\":" +
                    (r.hasRecord ? "true" : "false");
  if (r.hasRecord) {
    out += ",\"digest\":\"" + DigestText(r.record.digest) + "\",\"validator\":" +
           std::to_string(r.record.validatorHash) + ",\"segment_count\":" +
           std::to_string(r.record.segmentCount) + ",\"segments\":[";
    for (int k = 0; k < r.shownSegments; ++k) {
      const brannix::SegmentEntry& s = r.record.segments[k];
      out += std::string(k ? "," : "") + "{\"start\":" + std::to_string(s.start) +
             ",\"length\":" + std::to_string(s.length) + ",\"received\":" +
             std::to_string(s.received) + "}";
    }
    // percent goes out unquoted, as a JSON number, which works because Percent returns digits and
    // a point with no sign for the unit.
    out += "],\"total\":" + std::to_string(r.total) + ",\"received\":" +
           std::to_string(r.received) + ",\"percent\":" + Percent(r.received, r.total);
  }
  out += std::string(",\"accepted\":") + (r.accepted ? "true" : "false");
  if (!r.accepted) out += ",\"reason\":" + text::JsonString(r.reason);
  if (r.digestGiven) out += std::string(",\"digest_matches\":") + (r.digestMatches ? "true" : "false");
  out += std::string(",\"resumes\":") + (Resumes(r) ? "true" : "false");
  return out + "}\n";
}

}  // namespace mapinfo
