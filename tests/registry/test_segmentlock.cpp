// The lock word's protocol on plain memory: taking and giving back, a live holder's
// bound, a dead holder's take-over, and mutual exclusion between real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "FakeLockPlatform.h"
#include "SegmentLock.h"

namespace {

using sablink::AcquireLock;
using sablink::LockOwner;
using sablink::LockResult;
using sablink::PackOwner;
using sablink::ReleaseLock;

constexpr LockOwner kMe = {0x1234, 0xABCD0001};
constexpr LockOwner kOther = {0x5678, 0x0BAD0002};

bool Same(LockOwner a, LockOwner b) { return a.processId == b.processId && a.tag == b.tag; }

TEST(SegmentLock, FreeWordIsTakenAndOnlyItsHolderGivesItBack) {
  uint64_t word = 0;
  sharetest::FakeLockPlatform platform([](LockOwner) { return true; });
  EXPECT_EQ(AcquireLock(&word, kMe, platform, 1000), LockResult::Taken);
  EXPECT_EQ(word, PackOwner(kMe));
  EXPECT_EQ(platform.Checks(), 0) << "an uncontended take asks the system nothing";
  ReleaseLock(&word, kOther);
  EXPECT_EQ(word, PackOwner(kMe)) << "someone else's release leaves the word";
  ReleaseLock(&word, kMe);
  EXPECT_EQ(word, 0u);
}

TEST(SegmentLock, LiveHolderCostsTheBoundAndKeepsTheWord) {
  for (uint32_t bound : {0u, 1u, 1000u}) {
    SCOPED_TRACE(bound);
    uint64_t word = PackOwner(kOther);
    sharetest::FakeLockPlatform platform([](LockOwner o) { return Same(o, kOther); });
    EXPECT_EQ(AcquireLock(&word, kMe, platform, bound), LockResult::TimedOut);
    EXPECT_EQ(word, PackOwner(kOther));
    EXPECT_GE(platform.ElapsedMs(), bound);
    EXPECT_LE(platform.ElapsedMs(), bound + 2);
    EXPECT_GE(platform.Checks(), 1);
  }
}

TEST(SegmentLock, DeadHolderIsTakenOver) {
  uint64_t word = PackOwner(kOther);
  LockOwner asked = {};
  sharetest::FakeLockPlatform platform([&](LockOwner o) {
    asked = o;
    return false;
  });
  EXPECT_EQ(AcquireLock(&word, kMe, platform, 1000), LockResult::TakenOver);
  EXPECT_EQ(word, PackOwner(kMe));
  EXPECT_TRUE(Same(asked, kOther)) << "the liveness asked about is the word's holder";
  EXPECT_LT(platform.ElapsedMs(), 10u);
}

// Threads of different owners add to a plain counter inside the lock: any overlap loses
// an increment (and shows under the sanitizers). Takers barge (a waiter may be passed over
// for as long as the others keep the word busy), so on a crowded machine a take can use up
// its bound: it then tries again, and only a lock that keeps refusing fails the count.
TEST(SegmentLock, ExcludesBetweenThreads) {
  struct RealPlatform final : sablink::LockPlatform {
    bool OwnerAlive(LockOwner) override { return true; }
    uint32_t NowMs() override {
      return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    }
    void Wait(Pause how) override {
      if (how == Pause::Sleep) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      } else if (how == Pause::Yield) {
        std::this_thread::yield();
      }
    }
  };
  constexpr int kThreads = 4, kRounds = 20000, kTimeoutsAllowed = 6;
  alignas(8) uint64_t word = 0;
  long counter = 0;
  std::atomic<int> timeouts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RealPlatform platform;
      LockOwner me = {static_cast<uint32_t>(t + 1), 7};
      for (int i = 0; i < kRounds; ++i) {
        while (AcquireLock(&word, me, platform, 10000) != LockResult::Taken) {
          if (++timeouts > kTimeoutsAllowed) return;
        }
        long seen = counter;
        if (i % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
        ReleaseLock(&word, me);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds) << timeouts << " takes timed out";
  EXPECT_EQ(word, 0u);
}

}  // namespace
