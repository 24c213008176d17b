// Random segment contents (as another process may leave them) and random sequences of
// the slot rules: no access outside the 32 records, every event opened is closed again,
// every name handed to the events is terminated inside its field, and the rules' own
// promises hold. The lock word, with any contents and holders alive or dead at random,
// is only ever taken when free or from a dead holder and given back only by its holder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FakeEvents.h"
#include "FakeLockPlatform.h"
#include "SegmentLock.h"
#include "SlotRules.h"

namespace {

const uint32_t kIds[] = {0, 999, 1000, 1001, 1002, 1099, 2000, 0xFFFFFFFF};
const std::u16string kNames[] = {u"", u"a", u"ev", std::u16string(79, u'n'),
                                 std::u16string(80, u'n')};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t PickId(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.PickValueInArray(kIds) : in.ConsumeIntegral<uint32_t>();
}

// What another writer may do at any time: any bytes anywhere in the records.
void Scribble(FuzzedDataProvider& in, ShareSlot* slots) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(slots);
  const size_t total = sizeof(ShareSlot) * sablink::kSlotCount;
  size_t at = in.ConsumeIntegralInRange<size_t>(0, total - 1);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {  // an owner id
      uint32_t id = PickId(in);
      std::memcpy(bytes + (at / sizeof(ShareSlot)) * sizeof(ShareSlot), &id, 4);
      break;
    }
    case 1: {  // a pending count
      int32_t count = in.ConsumeIntegral<int32_t>();
      std::memcpy(bytes + (at / sizeof(ShareSlot)) * sizeof(ShareSlot) + 176, &count, 4);
      break;
    }
    default: {
      std::string raw = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 200));
      size_t n = std::min(raw.size(), total - at);
      std::memcpy(bytes + at, raw.data(), n);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Exactly the records: ASan reports any step past record 31.
  std::unique_ptr<ShareSlot[]> slots(new ShareSlot[sablink::kSlotCount]());
  sharetest::FakeEvents events;
  sablink::SlotTable table(slots.get(), events);

  for (int i = in.ConsumeIntegralInRange(0, 24); i > 0; --i) Scribble(in, slots.get());
  for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 10)) {
      case 0:
        Scribble(in, slots.get());
        break;
      case 1:
        events.Add(in.PickValueInArray(kNames));
        break;
      case 2:
        events.Drop(in.PickValueInArray(kNames));
        break;
      case 3: {
        uint32_t id = PickId(in);
        int found = table.Find(id);
        Check(found >= -1 && found < 32);
        if (!table.IsAlive(id) && found >= 0) {
          Check(slots[found].nOwnerId == 0);
        }
        break;
      }
      case 4: {
        uint32_t id = PickId(in);
        std::u16string name = in.ConsumeBool() ? in.PickValueInArray(kNames) : u"";
        if (name.empty() && in.ConsumeBool()) {
          std::string raw = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 200));
          name.assign(reinterpret_cast<const char16_t*>(raw.data()), raw.size() / 2);
        }
        bool live = false;
        if (sablink::BoundedLength(name.c_str(), 80) < 80) {
          sablink::EventPort::Handle h = events.Open(name.c_str());
          if (h) events.Close(h);
          live = h != nullptr;
        }
        bool ok = table.Register(id, 1, 2, name.c_str());
        if (ok) Check(id != 0 && sablink::BoundedLength(name.c_str(), 80) < 80);
        if (ok && live) Check(table.Find(id) >= 0);
        break;
      }
      case 5: {
        uint32_t id = PickId(in);
        ShareMsg msg = {};
        msg.aWords[0] = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>();
        int index = table.Find(id);
        int32_t before = index >= 0 ? slots[index].nPendingCount : 0;
        if (table.Post(id, msg)) {
          Check(index >= 0 && before < 10 && slots[index].nPendingCount == before + 1);
        }
        break;
      }
      case 6: {
        uint32_t id = PickId(in);
        ShareMsg out;
        std::memset(&out, 0, sizeof out);
        if (table.Fetch(id, &out)) Check(out.aWords[0] != 0);
        break;
      }
      case 7: {
        uint32_t id = PickId(in);
        int index = table.Find(id);
        table.Clear(id);
        if (index >= 0) Check(slots[index].nPendingCount == 0);
        break;
      }
      case 8:
        table.Remove(PickId(in));
        break;
      case 9: {
        // Any word another writer may have left, any holder, alive or not at random.
        uint64_t word = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint64_t>();
        const uint64_t before = word;
        sablink::LockOwner me = {in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>()};
        sharetest::FakeLockPlatform platform(
            [&](sablink::LockOwner) { return in.ConsumeBool(); });
        uint32_t bound = in.ConsumeIntegralInRange<uint32_t>(0, 20);
        sablink::LockResult r = sablink::AcquireLock(&word, me, platform, bound);
        if (r == sablink::LockResult::Taken) Check(before == 0);
        if (r == sablink::LockResult::TakenOver) Check(before != 0 && platform.Checks() > 0);
        if (r == sablink::LockResult::TimedOut) {
          Check(word == before && platform.ElapsedMs() >= bound);
        } else {
          Check(word == sablink::PackOwner(me));
        }
        uint64_t held = word;
        sablink::LockOwner other = sablink::UnpackOwner(in.ConsumeIntegral<uint64_t>());
        sablink::ReleaseLock(&word, other);
        Check(word == (held == sablink::PackOwner(other) ? 0 : held));
        break;
      }
      default: {
        char16_t name[sablink::kEventNameUnits];
        table.ReadEventName(in.ConsumeIntegralInRange(0, 31), name);
        Check(sablink::BoundedLength(name, 80) < 80);
      }
    }
    Check(events.OpenHandles() == 0);
    Check(!events.SawUnterminated());
  }
  return 0;
}
