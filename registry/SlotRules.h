// The registry's rules over the 32 records: lookup, claim, post, fetch, clear, remove.
// They work on a plain memory block and reach the registrants' named events through a
// small interface, so that they build natively as well and can be fuzzed; the library
// plugs in the real view and events.
//
// Other processes write the same memory at any time, and not every writer can be
// trusted: every field is read once into a local before it is used, names are bounded and
// terminated, and no count from the segment ever becomes an index.
#pragma once
#include <cstdint>

#include "ITShareObj.h"

namespace sablink {

// The registrants' named events. A name handed in is always zero-terminated within
// kEventNameUnits code units.
class EventPort {
 public:
  using Handle = void*;
  // Opens the event with all access rights; null when it does not open.
  virtual Handle Open(const char16_t* name) = 0;
  virtual void Set(Handle event) = 0;
  virtual void Close(Handle event) = 0;
  // The event of record index for a post to owner, whose mailbox is empty or not. A port
  // may hand out a handle it keeps from post to post, which its Close then leaves open.
  // By default the event is opened like any other.
  virtual Handle OpenTarget(int index, uint32_t owner, const char16_t* name,
                            bool mailboxEmpty) {
    (void)index;
    (void)owner;
    (void)mailboxEmpty;
    return Open(name);
  }

 protected:
  ~EventPort() = default;
};

// The 32 records of one mapped segment.
class SlotTable {
 public:
  SlotTable(ShareSlot* slots, EventPort& events) : slots_(slots), events_(events) {}

  // First record whose owner id equals id (0: the first free record); -1 when none.
  int Find(uint32_t id) const;

  // The record's event opens: true. Otherwise the record is wiped and false returned.
  bool IsAlive(uint32_t id);
  // Registers ownId under its event name unless it is registered and alive already.
  // A name of kEventNameUnits code units or more is refused without writing anything;
  // so is ownId 0, which would be a registration nobody can find. With every record taken,
  // the stale ones (events that no longer open) are wiped first to make room.
  bool Register(uint32_t ownId, int32_t valueA, int32_t valueB, const char16_t* name);
  // Copies msg into the target's lowest empty buffer, counts it and sets its event.
  bool Post(uint32_t targetId, const ShareMsg& msg);
  // Whether ownId's record exists with a non-zero count: the cheap look before a fetch.
  bool HasPending(uint32_t ownId) const;
  // Takes the lowest occupied buffer of ownId's mailbox.
  bool Fetch(uint32_t ownId, ShareMsg* out);
  // Empties ownId's mailbox and sets its count to 0.
  void Clear(uint32_t ownId);
  // Zeroes the first record of id; ids below 1000 remove nothing.
  void Remove(uint32_t id);

  // The event name of record index, terminated within the field.
  void ReadEventName(int index, char16_t (&name)[kEventNameUnits]) const;

 private:
  void Wipe(int index);
  // Wipes every taken record whose event cannot be opened.
  void WipeStale();

  ShareSlot* slots_;
  EventPort& events_;
};

// Length of a caller's zero-terminated name, looking at no more than limit code units;
// limit when no terminator lies within them.
uint32_t BoundedLength(const char16_t* name, uint32_t limit);

}  // namespace sablink
