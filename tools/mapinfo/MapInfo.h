// What a stopped download's record file holds: the 264-byte resume record at its end,
// read as the download component reads it, and whether the component would resume from it.
// Portable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ResumeRecord.h"

namespace mapinfo {

struct MapReport {
  int64_t fileSize = 0;
  bool hasRecord = false;        // the file ends in something shaped like a resume record
  brannix::ResumeRecord record{};  // as stored, damaged or not
  int shownSegments = 0;         // segments worth showing (count bounded to 0..10)
  int64_t total = 0;             // sum of the shown segments' lengths
  int64_t received = 0;          // sum of their received bytes
  bool accepted = false;         // the component's own check passes
  std::string reason;            // why not, when not accepted
  bool digestGiven = false;
  bool digestMatches = false;    // a caller with that digest text resumes this record
};

// tail: the file's last min(264, fileSize) bytes. digest: the caller's digest text, or null.
MapReport Inspect(const uint8_t* tail, size_t tailSize, int64_t fileSize,
                  const std::u16string* digest);

// The one verdict: the record passes the component's check and, when a digest text was
// given, carries that digest.
bool Resumes(const MapReport& report);

// 32 upper-case hexadecimal digits, as the component compares them.
std::string DigestText(const uint8_t digest[16]);

std::string FormatText(const MapReport& report, const std::string& file);
std::string FormatJson(const MapReport& report, const std::string& file);

}  // namespace mapinfo
