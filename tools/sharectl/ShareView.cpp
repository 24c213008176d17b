/*
 * Turns the bytes of the shared segment into records, and records into a table or JSON.
 * ReadRecords walks the slots, keeps those in use and asks the caller's probe about each named
 * event; the formatters work from the resulting records alone and do not touch the segment. Both
 * take event names through Utf8Name and states through LivenessWord, so the two forms start from
 * the same words. Nothing is kept between calls.
 */
#include "ShareView.h"

#include "text/Json.h"
#include "text/Utf8.h"

#include <cstdio>
#include <cstring>

namespace sharectl {
namespace {

// Also the stride: slot i starts at i * kSlotBytes, so ShareSlot must match byte for byte what the
// other programs write.
constexpr size_t kSlotBytes = sizeof(ShareSlot);

}  // namespace

std::vector<RecordView> ReadRecords(const uint8_t* segment, size_t size, const EventProbe& probe) {
  std::vector<RecordView> out;
  // Ends at the slot count or after the last slot that fits whole, whichever comes first, so a
  // short segment is not read past its end.
  for (uint32_t i = 0; i < sablink::kSlotCount && (i + 1) * kSlotBytes <= size; ++i) {
    ShareSlot slot;
    std::memcpy(&slot, segment + i * kSlotBytes, kSlotBytes);
    if (slot.nOwnerId == 0) continue;
    RecordView r;
    // The position in the segment, not in the result: free slots leave gaps in these numbers.
    r.slot = static_cast<int>(i);
    r.id = slot.nOwnerId;
    r.valueA = slot.nValueA;
    r.valueB = slot.nValueB;
    // A name that fills the field has no terminator, so the unit count must end the loop too.
    for (uint32_t k = 0; k < sablink::kEventNameUnits && slot.szEventName[k]; ++k) {
      r.event.push_back(slot.szEventName[k]);
    }
    r.pending = slot.nPendingCount;
    for (uint32_t j = 0; j < sablink::kMailboxSize; ++j) {
      // A first word of 0 marks a free buffer. The messages are found by this test and not by
      // nPendingCount, so the two can differ.
      if (slot.aMailbox[j].aWords[0] == 0) continue;
      PendingMessage m;
      m.buffer = static_cast<int>(j);
      std::memcpy(m.words, slot.aMailbox[j].aWords, sizeof m.words);
      r.messages.push_back(m);
    }
    // An empty name is never an event that opens.
    r.liveness = r.event.empty() ? Liveness::Stale : probe(r.event);
    out.push_back(r);
  }
  return out;
}

const char* LivenessWord(Liveness l) {
  switch (l) {
    case Liveness::Alive: return "alive";
    case Liveness::Stale: return "stale";
    case Liveness::Denied: return "denied";
  }
  return "";
}

std::string Utf8Name(const std::u16string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t u = name[i];
    // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A high half that is the last unit fails the length test and is escaped below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      text::AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      text::AppendUtf8(&out, u);
    }
  }
  return out;
}

std::string FormatText(const std::vector<RecordView>& records, bool messages) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%4s %10s %11s %11s %-6s %7s  %s\n", "slot", "id", "value A",
                "value B", "state", "pending", "event");
  out += line;
  for (const RecordView& r : records) {
    // The widths repeat those of the heading and must change with them. Ten digits hold the
    // largest 32-bit id, eleven characters hold -2147483648.
    std::snprintf(line, sizeof line, "%4d %10lu %11ld %11ld %-6s %7ld  ", r.slot,
                  static_cast<unsigned long>(r.id), static_cast<long>(r.valueA),
                  static_cast<long>(r.valueB), LivenessWord(r.liveness),
                  static_cast<long>(r.pending));
    // The name is joined on outside the buffer, so the 256 bytes of line cannot cut it.
    out += line + Utf8Name(r.event) + "\n";
    if (!messages) continue;
    for (const PendingMessage& m : r.messages) {
      std::snprintf(line, sizeof line, "%17s buffer %d: %lu %lu %lu %lu\n", "", m.buffer,
                    static_cast<unsigned long>(m.words[0]), static_cast<unsigned long>(m.words[1]),
                    static_cast<unsigned long>(m.words[2]), static_cast<unsigned long>(m.words[3]));
      out += line;
    }
  }
  out += std::to_string(records.size()) + (records.size() == 1 ? " record\n" : " records\n");
  return out;
}

std::string FormatJson(const std::vector<RecordView>& records, bool messages) {
  std::string out = "{\"records\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    const RecordView& r = records[i];
    out += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(r.slot) + ",\"id\":" +
           std::to_string(r.id) + ",\"value_a\":" + std::to_string(r.valueA) +
           ",\"value_b\":" + std::to_string(r.valueB) + ",\"event\":" + text::JsonString(Utf8Name(r.event)) +
           ",\"state\":\"" + LivenessWord(r.liveness) + "\",\"pending\":" +
           std::to_string(r.pending);
    // The key appears only when messages are asked for, and then also for a record without any, as
    // an empty array.
    if (messages) {
      out += ",\"messages\":[";
      for (size_t k = 0; k < r.messages.size(); ++k) {
        const PendingMessage& m = r.messages[k];
        out += std::string(k ? "," : "") + "{\"buffer\":" + std::to_string(m.buffer) +
               ",\"words\":[" + std::to_string(m.words[0]) + "," + std::to_string(m.words[1]) +
               "," + std::to_string(m.words[2]) + "," + std::to_string(m.words[3]) + "]}";
      }
      out += "]";
    }
    out += "}";
  }
  return out + "]}\n";
}

}  // namespace sharectl
