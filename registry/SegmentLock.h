// The lock that serialises record claims and mailbox changes between processes: one
// 8-byte word in the segment's unused tail, taken and given back with interlocked
// operations, so an uncontended operation costs no kernel call at all.
//
// The word holds its owner as {process id, tag}; the tag tells two processes with the
// same id apart (the library uses the low 32 bits of the process's creation time), so a
// holder that died, even one whose id was reused since, is recognised and taken over. It
// reads zero whenever nobody holds it: the tail still looks untouched while idle.
//
// The protocol works on plain memory and reaches the platform through a small interface,
// so that it builds natively as well and can be tested and fuzzed.
#pragma once
#include <cstdint>

#include "ITShareObj.h"

namespace sablink {

// The last 8 bytes of the segment, as far as possible from the records; 8-aligned.
constexpr uint32_t kLockWordOffset = kMapSize - 8;  // 352,248
static_assert(kLockWordOffset % 8 == 0 && kLockWordOffset >= kRecordsSize,
              "the lock word lies aligned in the unused tail");

struct LockOwner {
  uint32_t processId;  // low half of the word
  uint32_t tag;        // high half
};

uint64_t PackOwner(LockOwner owner);
LockOwner UnpackOwner(uint64_t word);

// What the protocol needs from the system.
class LockPlatform {
 public:
  // Whether the holder recorded in the word still runs. Asked only after a short spin,
  // and again every so often while the wait goes on.
  virtual bool OwnerAlive(LockOwner owner) = 0;
  // Milliseconds from any fixed point; wraps.
  virtual uint32_t NowMs() = 0;
  // One pause of the wait: a spin of the processor, giving up the time slice, or a
  // sleep of about a millisecond.
  enum class Pause { Spin, Yield, Sleep };
  virtual void Wait(Pause how) = 0;

 protected:
  ~LockPlatform() = default;
};

enum class LockResult {
  Taken,      // the word was free
  TakenOver,  // its holder had died
  TimedOut,   // a live holder kept it for the whole bound: the caller goes on unlocked
};

// Waits for the word (at most boundMs once the spinning is over) and stores me into it.
LockResult AcquireLock(uint64_t* word, LockOwner me, LockPlatform& platform,
                       uint32_t boundMs);
// Gives the word back if it still names me; a word someone else holds is left alone.
void ReleaseLock(uint64_t* word, LockOwner me);

}  // namespace sablink
