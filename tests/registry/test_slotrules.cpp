// The slot rules on a plain memory block, under ASan/UBSan.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeEvents.h"
#include "SlotRules.h"

namespace {

using sablink::SlotTable;
using sharetest::FakeEvents;

// Words not given stay zero. The first word decides whether a mailbox buffer counts as occupied,
// so Msg(0, 5) builds a message that looks like an empty buffer.
ShareMsg Msg(uint32_t w0, uint32_t w1 = 0) {
  ShareMsg m = {};
  m.aWords[0] = w0;
  m.aWords[1] = w1;
  return m;
}

// Compares raw bytes, so a field the tests never name, or any padding, fails the check too.
bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

class SlotRules : public ::testing::Test {
 protected:
  // Exactly the 32 records, so that ASan sees any step past the last one.
  std::unique_ptr<ShareSlot[]> slots_{new ShareSlot[sablink::kSlotCount]()};
  FakeEvents events_;
  // Must stay below slots_ and events_: members are built in declaration order, and this one takes
  // the record pointer and the event port from them.
  SlotTable table_{slots_.get(), events_};

  // A record as any program could have left it.
  void Put(int i, uint32_t owner, const std::u16string& name, bool live = true) {
    // Wiping first lets a test call Put again on a used record without old messages or counts
    // showing through.
    std::memset(&slots_[i], 0, sizeof(ShareSlot));
    slots_[i].nOwnerId = owner;
    // A name of 80 units fills the field and leaves no terminator, which is how the unterminated
    // case is built. Shorter names end in the zeros of the wipe.
    std::memcpy(slots_[i].szEventName, name.data(),
                std::min<size_t>(name.size(), 80) * sizeof(char16_t));
    if (live) events_.Add(name);
  }
  void TearDown() override {
    // Runs after each test body, so an early return or a refused call that forgets to close its
    // event fails that test as well.
    EXPECT_EQ(events_.OpenHandles(), 0) << "an event handle was left open";
    EXPECT_FALSE(events_.SawUnterminated());
  }
};

// Identifier 1001 sits in records 1 and 3, and the lower one wins. Records 0, 1 and 3 are taken,
// so looking for 0 gives 2.
TEST_F(SlotRules, LookupTakesTheFirstMatchAndZeroFindsTheFirstFree) {
  Put(0, 1000, u"a");
  Put(1, 1001, u"b");
  Put(3, 1001, u"c");
  EXPECT_EQ(table_.Find(1001), 1);
  EXPECT_EQ(table_.Find(0), 2);
  EXPECT_EQ(table_.Find(1002), -1);
  // No events are added for these, yet 5031 is still found at 31: lookup goes by the identifier
  // alone and does not ask whether the owner is alive.
  for (int i = 0; i < 32; ++i) Put(i, 5000 + i, u"x", false);
  EXPECT_EQ(table_.Find(0), -1);
  EXPECT_EQ(table_.Find(5031), 31);
}

TEST_F(SlotRules, RegisterClaimsTheLowestFreeRecordAndWipesItFirst) {
  Put(0, 1000, u"a");
  // A free record with leftovers in it: the claim zeroes the whole record.
  slots_[1].nReserved = 0xEEEEEEEE;
  slots_[1].nPendingCount = 4;
  slots_[1].aMailbox[9] = Msg(1, 2);
  // Copying "mine" writes only the front of the field, so this last unit is cleared only if the
  // whole record is wiped.
  slots_[1].szEventName[79] = u'z';
  events_.Add(u"mine");
  ASSERT_TRUE(table_.Register(1002, -7, 9, u"mine"));
  const ShareSlot& s = slots_[1];
  EXPECT_EQ(s.nOwnerId, 1002u);
  EXPECT_EQ(s.nValueA, -7);
  EXPECT_EQ(s.nValueB, 9);
  EXPECT_EQ(std::u16string(s.szEventName), u"mine");
  EXPECT_EQ(s.nReserved, 0u);
  EXPECT_EQ(s.nPendingCount, 0);
  EXPECT_EQ(s.szEventName[79], 0);
  EXPECT_TRUE(AllZero(s.aMailbox, sizeof s.aMailbox));
}

TEST_F(SlotRules, RegisterWhileAliveChangesNothingAndStaleIsReplaced) {
  Put(4, 1002, u"first");
  ASSERT_TRUE(table_.Register(1002, 1, 2, u"second"));
  EXPECT_EQ(std::u16string(slots_[4].szEventName), u"first");
  EXPECT_EQ(slots_[4].nValueA, 0);
  // Record 0 is still free, so the second registration succeeded without claiming another record.
  EXPECT_EQ(table_.Find(0), 0);

  // With "first" gone, record 4 is stale. Registering again wipes it and then claims the lowest
  // free record, so 1002 moves from 4 to 0 instead of being renewed in place.
  events_.Drop(u"first");
  events_.Add(u"second");
  ASSERT_TRUE(table_.Register(1002, 1, 2, u"second"));
  EXPECT_TRUE(AllZero(&slots_[4], sizeof(ShareSlot)));
  EXPECT_EQ(table_.Find(1002), 0);
}

TEST_F(SlotRules, RegisterRefusals) {
  // The field holds 80 units: 79 plus the terminator just fit, while 80 leave no room for it and
  // are refused.
  std::u16string n79(79, u'n'), n80(80, u'n');
  events_.Add(n79);
  ASSERT_TRUE(table_.Register(1001, 0, 0, n79.c_str()));
  EXPECT_EQ(std::u16string(slots_[0].szEventName), n79);
  slots_[0].nOwnerId = 0;
  // Empties the record by hand, because each refusal below is checked by finding all 32 records
  // still zero.
  std::memset(&slots_[0], 0, sizeof(ShareSlot));

  struct Case {
    const char* what;
    uint32_t own;
    const char16_t* name;
  } cases[] = {{"80 units", 1001, n80.c_str()},
               {"no own id", 0, u"x"},
               {"no name", 1001, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(table_.Register(c.own, 1, 2, c.name));
    EXPECT_TRUE(AllZero(slots_.get(), sizeof(ShareSlot) * 32));
  }
  // Every record is live here, so none can be reclaimed and the registration has to fail.
  for (int i = 0; i < 32; ++i) Put(i, 2000 + i, u"full");
  EXPECT_FALSE(table_.Register(1001, 0, 0, u"x"));
}

TEST_F(SlotRules, AFullSegmentMakesRoomFromItsStaleRecordsOnly) {
  // Records 5 and 20 name events that are gone; the rest are alive.
  for (int i = 0; i < 32; ++i) {
    bool stale = i == 5 || i == 20;
    // The two stale names come out as "gonef" for record 5 and "goneu" for record 20, and neither
    // is added to the events.
    Put(i, 2000 + i, stale ? u"gone" + std::u16string(1, u'a' + i % 26) : u"live", !stale);
  }
  events_.Add(u"mine");
  ASSERT_TRUE(table_.Register(1001, 3, 4, u"mine"));
  EXPECT_EQ(slots_[5].nOwnerId, 1001u) << "the lowest record made free";
  EXPECT_EQ(slots_[5].nValueA, 3);
  EXPECT_TRUE(AllZero(&slots_[20], sizeof(ShareSlot))) << "every stale record wiped";
  for (int i = 0; i < 32; ++i) {
    if (i == 5 || i == 20) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(slots_[i].nOwnerId, 2000u + i) << "live records stay";
  }
}

TEST_F(SlotRules, PostFillsTheLowestEmptyBufferFetchTakesTheLowestOccupied) {
  Put(2, 1000, u"rx");
  ASSERT_TRUE(table_.Post(1000, Msg(1000, 'A')));
  ASSERT_TRUE(table_.Post(1000, Msg(1000, 'B')));
  EXPECT_EQ(events_.SetCount(u"rx"), 2);
  ShareMsg out;
  ASSERT_TRUE(table_.Fetch(1000, &out));
  EXPECT_EQ(out.aWords[1], uint32_t('A'));
  EXPECT_TRUE(AllZero(&slots_[2].aMailbox[0], sizeof(ShareMsg)));
  // Buffer 0 was emptied by the first fetch while B waits in buffer 1. C goes into the hole and is
  // fetched before B, so delivery follows buffer position and not the order of posting.
  ASSERT_TRUE(table_.Post(1000, Msg(1000, 'C')));
  ASSERT_TRUE(table_.Fetch(1000, &out));
  EXPECT_EQ(out.aWords[1], uint32_t('C'));
  ASSERT_TRUE(table_.Fetch(1000, &out));
  EXPECT_EQ(out.aWords[1], uint32_t('B'));
  EXPECT_FALSE(table_.Fetch(1000, &out));
  EXPECT_EQ(slots_[2].nPendingCount, 0);
}

TEST_F(SlotRules, PostTellsThePortWhetherTheReceiverEmptiedItsMailbox) {
  // What lets a sender use an event it kept: the record's index and owner, and an empty
  // mailbox, the receiver's sign that it is there.
  Put(2, 1000, u"other");
  Put(5, 1001, u"rx");
  ASSERT_TRUE(table_.Post(1001, Msg(1)));
  EXPECT_EQ(events_.LastTarget().index, 5);
  EXPECT_EQ(events_.LastTarget().owner, 1001u);
  // The flag describes the mailbox as it was before this post; the message just stored does not
  // count.
  EXPECT_TRUE(events_.LastTarget().mailboxEmpty);
  ASSERT_TRUE(table_.Post(1001, Msg(2)));
  EXPECT_FALSE(events_.LastTarget().mailboxEmpty) << "one message still waits";
  ShareMsg out;
  ASSERT_TRUE(table_.Fetch(1001, &out));
  ASSERT_TRUE(table_.Fetch(1001, &out));
  ASSERT_TRUE(table_.Post(1001, Msg(3)));
  EXPECT_TRUE(events_.LastTarget().mailboxEmpty);
}

TEST_F(SlotRules, MailboxLimitsAndTheZeroFirstWord) {
  Put(0, 1000, u"rx");
  for (uint32_t i = 1; i <= 10; ++i) ASSERT_TRUE(table_.Post(1000, Msg(i)));
  // Ten posts fill all ten buffers. The eleventh is refused and must not push the count past 10.
  EXPECT_FALSE(table_.Post(1000, Msg(11)));
  EXPECT_EQ(slots_[0].nPendingCount, 10);
  table_.Clear(1000);
  EXPECT_EQ(slots_[0].nPendingCount, 0);
  EXPECT_TRUE(AllZero(slots_[0].aMailbox, sizeof slots_[0].aMailbox));

  // Counted and signalled, but never delivered, and overwritten by the next post.
  ASSERT_TRUE(table_.Post(1000, Msg(0, 5)));
  EXPECT_EQ(slots_[0].nPendingCount, 1);
  ShareMsg out;
  EXPECT_FALSE(table_.Fetch(1000, &out));
  ASSERT_TRUE(table_.Post(1000, Msg(7, 6)));
  // The post took buffer 0 again because its first word was still zero, so 6 replaced the 5 left
  // there.
  EXPECT_EQ(slots_[0].aMailbox[0].aWords[1], 6u);
  ASSERT_TRUE(table_.Fetch(1000, &out));
  EXPECT_EQ(out.aWords[0], 7u);

  // Count below 10 but every buffer occupied: the post fails too.
  table_.Clear(1000);
  // Occupies the buffers behind the count's back: the count says 0, but there is no empty buffer
  // to fill, and the failed post must not raise it.
  for (auto& b : slots_[0].aMailbox) b = Msg(9);
  EXPECT_FALSE(table_.Post(1000, Msg(10)));
  EXPECT_EQ(slots_[0].nPendingCount, 0);
}

TEST_F(SlotRules, PostToAGoneEventLeavesTheRecord) {
  Put(1, 1001, u"gone", false);
  slots_[1].nPendingCount = 3;
  ShareSlot before;
  // Keeps a byte copy, so the comparison covers the count of 3 and the mailbox as well as the
  // name.
  std::memcpy(&before, &slots_[1], sizeof before);
  EXPECT_FALSE(table_.Post(1001, Msg(1)));
  EXPECT_EQ(std::memcmp(&before, &slots_[1], sizeof before), 0);
  EXPECT_FALSE(table_.Post(1002, Msg(1)));  // not registered
  // Asking for liveness, unlike posting, wipes a stale record. This has to come after the
  // comparison above.
  EXPECT_FALSE(table_.IsAlive(1001));
  EXPECT_TRUE(AllZero(&slots_[1], sizeof(ShareSlot)));
}

TEST_F(SlotRules, CountsFromOtherWritersNeverIndex) {
  Put(0, 1000, u"rx");
  // The count is only ever compared: -1 becomes 0 with the post, and the fetch then
  // believes the mailbox empty, as the rules say.
  struct Case {
    int32_t count;
    bool posts, fetches;
  } cases[] = {{-1, true, false},  {-2, true, true},   {INT_MIN, true, true},
               {9, true, true},    {10, false, false}, {INT_MAX, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The -1 case leaves its message in buffer 0 with a count of 0. The wipe must therefore not
    // depend on the count, or the next case would fetch that message too.
    table_.Clear(1000);
    slots_[0].nPendingCount = c.count;
    EXPECT_EQ(table_.Post(1000, Msg(1)), c.posts);
    ShareMsg out;
    EXPECT_EQ(table_.Fetch(1000, &out), c.fetches);
    EXPECT_FALSE(table_.Fetch(1000, &out));
  }
}

TEST_F(SlotRules, UnterminatedNameIsCutAtTheField) {
  std::u16string full(80, u'q');
  Put(5, 3000, full, false);
  // Only the 79-unit name exists as an event, so the record is alive only if the lookup cuts the
  // name there.
  events_.Add(full.substr(0, 79));
  EXPECT_TRUE(table_.IsAlive(3000));
  // Room for 79 units and the terminator that the reader adds in this copy.
  char16_t name[80];
  table_.ReadEventName(5, name);
  EXPECT_EQ(std::u16string(name), full.substr(0, 79));
  EXPECT_EQ(slots_[5].szEventName[79], u'q') << "the segment itself is not written";
}

TEST_F(SlotRules, RemoveWipesTheFirstRecordOfIdentifiersFrom1000) {
  Put(0, 999, u"a");
  Put(1, 1001, u"b");
  Put(2, 1001, u"c");
  // 999 lies just below the lowest identifier that can be removed, so record 0 stays although its
  // owner matches.
  table_.Remove(999);
  table_.Remove(0);
  EXPECT_EQ(slots_[0].nOwnerId, 999u);
  table_.Remove(1001);
  EXPECT_TRUE(AllZero(&slots_[1], sizeof(ShareSlot)));
  // One call removes one record: the duplicate in record 2 survives.
  EXPECT_EQ(slots_[2].nOwnerId, 1001u);
}

}  // namespace
