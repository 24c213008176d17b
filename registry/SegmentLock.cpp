#include "SegmentLock.h"

namespace sablink {
namespace {

// A holder stays inside for microseconds: spin that long first, then give up the time
// slice a while, then sleep. Its liveness costs a kernel call, so it is looked at only
// once the spinning is over and then every so often.
constexpr uint32_t kSpinRounds = 200;
constexpr uint32_t kYieldRounds = 200;
constexpr uint32_t kRecheckRounds = 64;

bool Exchange(uint64_t* word, uint64_t expected, uint64_t desired, uint64_t* seen) {
  bool done = __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                          __ATOMIC_SEQ_CST);
  *seen = expected;
  return done;
}

}  // namespace

uint64_t PackOwner(LockOwner owner) {
  return static_cast<uint64_t>(owner.tag) << 32 | owner.processId;
}

LockOwner UnpackOwner(uint64_t word) {
  return {static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32)};
}

LockResult AcquireLock(uint64_t* word, LockOwner me, LockPlatform& platform,
                       uint32_t boundMs) {
  const uint64_t mine = PackOwner(me);
  const uint32_t start = platform.NowMs();
  for (uint32_t round = 0;; ++round) {
    uint64_t seen = 0;
    if (Exchange(word, 0, mine, &seen)) return LockResult::Taken;
    if (round < kSpinRounds) {
      platform.Wait(LockPlatform::Pause::Spin);
      continue;
    }
    uint32_t waited = round - kSpinRounds;
    if (waited % kRecheckRounds == 0 && !platform.OwnerAlive(UnpackOwner(seen))) {
      // Only one taker can swap the dead owner out; the others see the new one.
      if (Exchange(word, seen, mine, &seen)) return LockResult::TakenOver;
      continue;
    }
    if (platform.NowMs() - start >= boundMs) return LockResult::TimedOut;
    platform.Wait(waited < kYieldRounds ? LockPlatform::Pause::Yield
                                        : LockPlatform::Pause::Sleep);
  }
}

void ReleaseLock(uint64_t* word, LockOwner me) {
  uint64_t seen = 0;
  Exchange(word, PackOwner(me), 0, &seen);
}

}  // namespace sablink
