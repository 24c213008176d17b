/*
 * Turns a flat array of shared records into registrations, liveness checks and mailboxes.
 * Operations scan for an owner id and work on the record found; id 0 marks a free one. A
 * registration counts as alive while its named event opens, and the liveness checks wipe a record
 * whose event does not. Post fills a buffer, raises the count and signals the event; Fetch undoes
 * the first two. No lock is taken here: serialising changes is left to the caller.
 */
#include "SlotRules.h"

#include <cstring>

namespace sablink {
namespace {

uint32_t LoadWord(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
int32_t LoadCount(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// The first word alone decides, so zeroing a buffer is what frees it.
bool Occupied(const ShareMsg& buffer) { return LoadWord(&buffer.aWords[0]) != 0; }

// Opens an event for the length of one step and closes it again.
class ScopedEvent {
 public:
  ScopedEvent(EventPort& port, const char16_t* name) : port_(port), h_(port.Open(name)) {}
  // Takes over a handle that is already open, as Post gets from OpenTarget; the destructor hands
  // it back to the port either way.
  ScopedEvent(EventPort& port, EventPort::Handle h) : port_(port), h_(h) {}
  ~ScopedEvent() {
    if (h_) port_.Close(h_);
  }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  void Set() { port_.Set(h_); }

 private:
  EventPort& port_;
  EventPort::Handle h_;
};

}  // namespace

uint32_t BoundedLength(const char16_t* name, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && name[n] != 0) ++n;
  return n;
}

int SlotTable::Find(uint32_t id) const {
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    if (LoadWord(&slots_[i].nOwnerId) == id) return static_cast<int>(i);
  }
  return -1;
}

void SlotTable::ReadEventName(int index, char16_t (&name)[kEventNameUnits]) const {
  std::memcpy(name, slots_[index].szEventName, sizeof name);
  name[kEventNameUnits - 1] = 0;
}

void SlotTable::Wipe(int index) { std::memset(&slots_[index], 0, sizeof(ShareSlot)); }

bool SlotTable::IsAlive(uint32_t id) {
  int index = Find(id);
  if (index < 0) return false;
  char16_t name[kEventNameUnits];
  ReadEventName(index, name);
  // The temporary closes its handle at the end of the condition, so the event is not held open
  // while the record is wiped.
  if (ScopedEvent(events_, name)) return true;
  Wipe(index);
  return false;
}

void SlotTable::WipeStale() {
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    if (LoadWord(&slots_[i].nOwnerId) == 0) continue;
    char16_t name[kEventNameUnits];
    ReadEventName(static_cast<int>(i), name);
    if (!ScopedEvent(events_, name)) Wipe(static_cast<int>(i));
  }
}

bool SlotTable::Register(uint32_t ownId, int32_t valueA, int32_t valueB,
                         const char16_t* name) {
  if (ownId == 0 || name == nullptr) return false;
  uint32_t length = BoundedLength(name, kEventNameUnits);
  if (length >= kEventNameUnits) return false;
  // A live registration keeps its old values and name. A dead one has just been wiped by this
  // call, so its record can be found as free below.
  if (IsAlive(ownId)) return true;
  int index = Find(0);
  if (index < 0) {
    // Every record taken: the stale ones go first, so that records of programs that died
    // (or names nobody can open) cannot lock every program out.
    WipeStale();
    index = Find(0);
  }
  if (index < 0) return false;
  Wipe(index);
  ShareSlot& slot = slots_[index];
  slot.nValueA = valueA;
  slot.nValueB = valueB;
  // The terminator is not copied: the wipe above left zeros behind the name.
  std::memcpy(slot.szEventName, name, length * sizeof(char16_t));
  // The owner id goes in last: a reader that finds it finds the whole record.
  __atomic_store_n(&slot.nOwnerId, ownId, __ATOMIC_RELEASE);
  return true;
}

bool SlotTable::Post(uint32_t targetId, const ShareMsg& msg) {
  int index = Find(targetId);
  if (index < 0) return false;
  ShareSlot& slot = slots_[index];
  // One read serves both the full check and the empty flag for OpenTarget, so the two cannot
  // disagree.
  int32_t pending = LoadCount(&slot.nPendingCount);
  if (pending >= static_cast<int32_t>(kMailboxSize)) return false;
  char16_t name[kEventNameUnits];
  ReadEventName(index, name);
  ScopedEvent event(events_, events_.OpenTarget(index, targetId, name, pending == 0));
  if (!event) return false;
  for (ShareMsg& buffer : slot.aMailbox) {
    if (Occupied(buffer)) continue;
    std::memcpy(&buffer, &msg, sizeof buffer);
    // Counted only after the copy, because HasPending may look without the lock.
    __atomic_add_fetch(&slot.nPendingCount, 1, __ATOMIC_SEQ_CST);
    event.Set();
    return true;
  }
  return false;
}

bool SlotTable::HasPending(uint32_t ownId) const {
  int index = Find(ownId);
  return index >= 0 && LoadCount(&slots_[index].nPendingCount) != 0;
}

bool SlotTable::Fetch(uint32_t ownId, ShareMsg* out) {
  if (out == nullptr) return false;
  int index = Find(ownId);
  if (index < 0) return false;
  ShareSlot& slot = slots_[index];
  if (LoadCount(&slot.nPendingCount) == 0) return false;
  // Messages leave by position, not by age: with buffers 0 and 1 taken, a fetch frees 0, and a
  // message then posted into 0 is fetched before the one in 1.
  for (ShareMsg& buffer : slot.aMailbox) {
    if (!Occupied(buffer)) continue;
    std::memcpy(out, &buffer, sizeof buffer);
    std::memset(&buffer, 0, sizeof buffer);
    __atomic_sub_fetch(&slot.nPendingCount, 1, __ATOMIC_SEQ_CST);
    return true;
  }
  return false;
}

void SlotTable::Clear(uint32_t ownId) {
  int index = Find(ownId);
  if (index < 0) return;
  ShareSlot& slot = slots_[index];
  std::memset(slot.aMailbox, 0, sizeof slot.aMailbox);
  __atomic_store_n(&slot.nPendingCount, 0, __ATOMIC_RELEASE);
}

void SlotTable::Remove(uint32_t id) {
  // Also keeps out id 0, for which Find would return a free record.
  if (id < kFirstAppId) return;
  int index = Find(id);
  if (index >= 0) Wipe(index);
}

}  // namespace sablink
