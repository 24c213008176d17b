// The shared registry as operators see it: the records of a snapshot of the segment and
// their text and JSON forms. Portable; main.cpp maps the live segment and asks Windows
// whether each event opens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ITShareObj.h"

namespace sharectl {

enum class Liveness { Alive, Stale, Denied };

struct PendingMessage {
  int buffer = 0;
  uint32_t words[4] = {};
};

struct RecordView {
  int slot = 0;
  uint32_t id = 0;
  int32_t valueA = 0, valueB = 0;
  std::u16string event;  // bounded to the field, terminator not included
  int32_t pending = 0;   // the record's count as stored
  std::vector<PendingMessage> messages;  // occupied buffers, lowest first
  Liveness liveness = Liveness::Stale;
};

// Whether an event of that name opens as the registry opens it.
using EventProbe = std::function<Liveness(const std::u16string& name)>;

// The used records (owner id not 0) of a segment of size bytes (at least the 32 records).
// Each record is copied once before it is read: other programs write the segment meanwhile.
std::vector<RecordView> ReadRecords(const uint8_t* segment, size_t size, const EventProbe& probe);

const char* LivenessWord(Liveness l);
// A name as UTF-8, units that are no text shown as \uXXXX.
std::string Utf8Name(const std::u16string& name);

std::string FormatText(const std::vector<RecordView>& records, bool messages);
std::string FormatJson(const std::vector<RecordView>& records, bool messages);

}  // namespace sharectl
