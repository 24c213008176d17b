// A lock platform with a clock that moves only when the protocol sleeps, and holders
// alive or dead as the test says: the lock protocol on plain memory, without waiting.
#pragma once
#include <cstdint>
#include <functional>

#include "SegmentLock.h"

namespace sharetest {

class FakeLockPlatform final : public sablink::LockPlatform {
 public:
  explicit FakeLockPlatform(std::function<bool(sablink::LockOwner)> alive)
      : alive_(std::move(alive)) {}

  bool OwnerAlive(sablink::LockOwner owner) override {
    ++checks_;
    return alive_(owner);
  }
  // Starts near the wrap, so a bound that ignored it would show.
  uint32_t NowMs() override { return now_; }
  void Wait(Pause how) override {
    if (how == Pause::Sleep) ++now_;
  }

  uint32_t ElapsedMs() const { return now_ - kStart; }
  int Checks() const { return checks_; }

 private:
  static constexpr uint32_t kStart = 0xFFFFFF00u;
  std::function<bool(sablink::LockOwner)> alive_;
  uint32_t now_ = kStart;
  int checks_ = 0;
};

}  // namespace sharetest
