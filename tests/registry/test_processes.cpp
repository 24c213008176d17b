// The registry with real processes under Wine: stand-in registrants and senders in their
// own processes, and the segment read at its byte offsets by the test itself.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "RegistryTestSupport.h"

namespace {

using sharetest::MakeMessage;
using sharetest::Registrant;
using sharetest::SegmentView;

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.Loaded());
    keeper_ = lib_.Create();
    ASSERT_NE(keeper_, nullptr);
    // The keeper holds the segment open for the whole test, so the view below stays the
    // segment the stand-ins see.
    ASSERT_TRUE(keeper_->AttachShare());
    view_ = std::make_unique<SegmentView>();
    ASSERT_TRUE(view_->Ok());
    view_->Reset();
  }
  void TearDown() override {
    if (view_ && view_->Ok()) view_->Reset();
    view_.reset();
    if (keeper_) keeper_->Release();
  }

  ITShareObj* NewObject() { return lib_.Create(); }
  // Starts a registrant; its record's index, -1 when it did not register.
  int StartRegistrant(Registrant& r, uint32_t id, const std::wstring& args) {
    return r.Start(id, args) ? view_->Find(id) : -1;
  }
  bool Post(uint32_t target, const ShareMsg& msg) { return keeper_->PostAppMsg(target, &msg); }
  bool Quit(uint32_t target) { return Post(target, MakeMessage(target, sharetest::kQuitCode)); }

  sharetest::ShareLibrary lib_{sharetest::LibraryPath()};
  ITShareObj* keeper_ = nullptr;
  std::unique_ptr<SegmentView> view_;
  testsupport::TempDir temp_{L"sablink"};
};

TEST_F(Processes, SenderProcessReachesRegistrantProcess) {
  std::wstring log = temp_ / L"1000.log";
  Registrant receiver;
  ASSERT_TRUE(receiver.Start(1000, L"--log " + testsupport::Quote(log)));

  // Its record as another program sees it.
  int slot = view_->Find(1000);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(view_->U32(SegmentView::Slot(0) + 4), receiver.Process().Pid());  // value A
  EXPECT_EQ(view_->U32(SegmentView::Slot(0) + 8), 0u);
  EXPECT_EQ(view_->Name(0), receiver.Event());
  EXPECT_TRUE(keeper_->IsAppAlive(1000));

  testsupport::ChildProcess sender;
  ASSERT_TRUE(sender.Start(sharetest::SenderCommand(L"--to 1000 --count 25 --tag 9"), L"",
                           SW_HIDE));
  DWORD code = 99;
  ASSERT_TRUE(sender.Wait(20000, &code));
  EXPECT_EQ(code, 0u);

  // The registrant takes the lowest full buffer first, so a quit posted while messages
  // still wait could overtake them: quit only once every message has been fetched.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sharetest::LogLines(log).size() >= 25; },
                                     10000));
  ASSERT_TRUE(Quit(1000));
  EXPECT_EQ(receiver.WaitExit(), 0u);
  // Each once; the order is the buffers' and may differ from the posting order.
  auto lines = sharetest::LogLines(log);
  std::set<std::string> got(lines.begin(), lines.end()), want;
  for (unsigned i = 1; i <= 25; ++i) want.insert("1000 1 9 " + std::to_string(i));
  EXPECT_EQ(lines.size(), 25u);
  EXPECT_EQ(got, want);
  // Its last Release removed the registration.
  EXPECT_EQ(view_->Find(1000), -1);
  EXPECT_TRUE(view_->RecordIsZero(0));
}

TEST_F(Processes, RegistrantThatEndedIsStale) {
  Registrant gone;
  ASSERT_TRUE(gone.Start(1001, L"--leave"));
  EXPECT_EQ(gone.WaitExit(), 0u);
  int slot = view_->Find(1001);
  ASSERT_GE(slot, 0);

  ShareMsg msg = MakeMessage(1001, 5);
  EXPECT_FALSE(Post(1001, msg));
  EXPECT_EQ(view_->Find(1001), slot) << "a failed post leaves the record";
  EXPECT_EQ(view_->Pending(slot), 0);
  EXPECT_EQ(view_->U32(SegmentView::Buffer(slot, 0)), 0u);

  EXPECT_FALSE(keeper_->IsAppAlive(1001));
  EXPECT_TRUE(view_->RecordIsZero(slot));
}

// A sender keeps the event of a receiver it talks to from post to post; the receiver's
// end must still show at once: no more than one further post succeeds, and its event then
// opens for nobody.
class KeptEvent : public Processes {
 protected:
  // A receiver that fetches, and enough posts from the keeper, each fetched before the
  // next, that the keeper keeps its event.
  void Converse(Registrant& r, uint32_t id, const std::wstring& log) {
    ASSERT_TRUE(r.Start(id, L"--log " + testsupport::Quote(log)));
    for (uint32_t i = 1; i <= 5; ++i) {
      ASSERT_TRUE(Post(id, MakeMessage(id, i))) << i;
      ASSERT_TRUE(testsupport::WaitUntil([&] { return sharetest::LogLines(log).size() >= i; },
                                         10000))
          << i;
    }
  }
  static bool EventOpens(const std::wstring& name) {
    return win::UniqueKernelHandle(OpenEventW(SYNCHRONIZE, FALSE, name.c_str())).get() !=
           nullptr;
  }
};

TEST_F(KeptEvent, ReceiverThatEndsIsFoundAtOnce) {
  Registrant r;
  Converse(r, 1001, temp_ / L"ends.log");
  int slot = view_->Find(1001);
  ASSERT_GE(slot, 0);
  r.Process().Terminate();  // as a crash would: the record stays behind
  ASSERT_TRUE(r.Process().Wait(10000));

  int delivered = 0;
  for (int i = 0; i < 4; ++i) delivered += Post(1001, MakeMessage(1001, 100 + i));
  EXPECT_LE(delivered, 1) << "posts into the mailbox of a receiver that has ended";
  EXPECT_LE(view_->Pending(slot), 1);
  EXPECT_FALSE(EventOpens(r.Event())) << "the sender still holds the ended receiver's event";
  EXPECT_FALSE(keeper_->IsAppAlive(1001));
  EXPECT_TRUE(view_->RecordIsZero(slot));
}

TEST_F(KeptEvent, IdleSenderLetsTheEventGo) {
  Registrant r;
  Converse(r, 1001, temp_ / L"idle.log");
  r.Process().Terminate();
  ASSERT_TRUE(r.Process().Wait(10000));
  // Without another post: another program finds the receiver gone within moments.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !EventOpens(r.Event()); }, 2000))
      << "a sender that went quiet keeps the ended receiver alive";
  ITShareObj* other = NewObject();
  ASSERT_TRUE(other->AttachShare());
  EXPECT_FALSE(other->IsAppAlive(1001));
  other->Release();
}

TEST_F(KeptEvent, RecordThatNowNamesAnotherEventGetsThatOne) {
  // Another program's record, its two events ours; each post fetched at once.
  std::wstring nameA = sharetest::UniqueName(L"a"), nameB = sharetest::UniqueName(L"b");
  win::UniqueKernelHandle a(CreateEventW(nullptr, FALSE, FALSE, nameA.c_str()));
  win::UniqueKernelHandle b(CreateEventW(nullptr, FALSE, FALSE, nameB.c_str()));
  auto fetched = [&] {
    view_->PutU32(SegmentView::Buffer(4, 0), 0);
    view_->PutU32(SegmentView::Slot(4) + 176, 0);
  };
  view_->WriteRecord(4, 2004, nameA);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Post(2004, MakeMessage(2004, i + 1)));
    ASSERT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0) << i;
    fetched();
  }
  // The same record and identifier, re-registered under another event meanwhile.
  view_->WriteRecord(4, 2004, nameB);
  ASSERT_TRUE(Post(2004, MakeMessage(2004, 9)));
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_OBJECT_0) << "the record's event was not set";
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_TIMEOUT) << "the event kept before was set";
}

TEST_F(Processes, ThirtyTwoLiveRecordsThenNoRoom) {
  // Other programs hold every record, each with a live event.
  std::vector<win::UniqueKernelHandle> events;
  for (int i = 0; i < 32; ++i) {
    std::wstring name = sharetest::UniqueName(L"full");
    events.emplace_back(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
    ASSERT_TRUE(events.back());
    view_->WriteRecord(i, 2000 + i, name);
  }
  Registrant late;
  EXPECT_FALSE(late.Start(1001));
  EXPECT_EQ(late.WaitExit(), 4u) << "RegisterApp must answer false";
  for (int i = 0; i < 32; ++i) EXPECT_EQ(view_->Owner(i), 2000u + i);

  // One of them ends; examining it frees its record, and the next registration takes the
  // lowest free record.
  events[7].reset();
  events[3].reset();
  EXPECT_FALSE(keeper_->IsAppAlive(2007));
  EXPECT_TRUE(view_->RecordIsZero(7));
  EXPECT_EQ(view_->Owner(3), 2003u) << "a stale record stays until it is examined";
  Registrant next;
  ASSERT_TRUE(next.Start(1001, L"--fetch none"));
  EXPECT_EQ(view_->Find(1001), 7);
  EXPECT_EQ(view_->Name(7), next.Event());
}

TEST_F(Processes, TenPendingThenTheEleventhPostFails) {
  Registrant idle;
  int slot = StartRegistrant(idle, 1002, L"--fetch none");
  ASSERT_GE(slot, 0);
  for (uint32_t i = 1; i <= 10; ++i) {
    ASSERT_TRUE(Post(1002, MakeMessage(1002, 100 + i))) << i;
  }
  EXPECT_FALSE(Post(1002, MakeMessage(1002, 111)));
  EXPECT_EQ(view_->Pending(slot), 10);
  for (int j = 0; j < 10; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(view_->U32(SegmentView::Buffer(slot, j)), 1002u);
    EXPECT_EQ(view_->U32(SegmentView::Buffer(slot, j) + 4), 101u + j);
  }
  // Bytes after the last record are never touched.
  for (size_t i = 32 * 10500; i < sharenames::kSegmentBytes; ++i) {
    ASSERT_EQ(view_->Bytes()[i], 0) << i;
  }
}

TEST_F(Processes, BufferOrderNotPostingOrder) {
  std::wstring log = temp_ / L"order.log";
  Registrant r;
  ASSERT_TRUE(r.Start(1003, L"--fetch manual --log " + testsupport::Quote(log)));
  ASSERT_TRUE(Post(1003, MakeMessage(1003, 'A')));
  ASSERT_TRUE(Post(1003, MakeMessage(1003, 'B')));
  ASSERT_TRUE(r.FetchOne());
  ASSERT_TRUE(Post(1003, MakeMessage(1003, 'C')));  // into buffer 0, freed by the fetch
  ASSERT_TRUE(r.FetchOne());
  ASSERT_TRUE(r.FetchOne());
  ASSERT_TRUE(r.FetchOne());
  auto lines = sharetest::LogLines(log);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1003 65 0 0");
  EXPECT_EQ(lines[1], "1003 67 0 0");
  EXPECT_EQ(lines[2], "1003 66 0 0");
  EXPECT_EQ(lines[3], "none");
}

TEST_F(Processes, FirstWordZeroIsNeverDelivered) {
  std::wstring log = temp_ / L"zero.log";
  Registrant r;
  int slot = StartRegistrant(r, 1004, L"--fetch manual --log " + testsupport::Quote(log));
  ASSERT_GE(slot, 0);
  win::UniqueKernelHandle event(OpenEventW(SYNCHRONIZE, FALSE, r.Event().c_str()));
  ASSERT_TRUE(event);

  ShareMsg ghost = MakeMessage(0, 77);
  ASSERT_TRUE(Post(1004, ghost));  // copied, counted and signalled
  EXPECT_EQ(view_->Pending(slot), 1);
  EXPECT_EQ(view_->U32(SegmentView::Buffer(slot, 0) + 4), 77u);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(r.FetchOne());

  ASSERT_TRUE(Post(1004, MakeMessage(1004, 78)));
  EXPECT_EQ(view_->U32(SegmentView::Buffer(slot, 0) + 4), 78u) << "overwrites the ghost";
  EXPECT_EQ(view_->Pending(slot), 2);
  ASSERT_TRUE(r.FetchOne());
  ASSERT_TRUE(r.FetchOne());
  auto lines = sharetest::LogLines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "none");
  EXPECT_EQ(lines[1], "1004 78 0 0");
  EXPECT_EQ(lines[2], "none");
}

TEST_F(Processes, LastReleaseRemovesTheOwnIdentifiersRecord) {
  Registrant other;
  int slot = StartRegistrant(other, 1001, L"--fetch none");
  ASSERT_GE(slot, 0);

  ITShareObj* attached = NewObject();
  ASSERT_TRUE(attached->AttachShare());
  EXPECT_EQ(attached->Release(), 0u);
  EXPECT_EQ(view_->Owner(slot), 1001u) << "an attach-only object removes nothing";

  // Opened as 1001 while the other program's 1001 is alive: the last Release wipes it.
  ITShareObj* same = NewObject();
  ASSERT_TRUE(same->OpenShare(1001));
  EXPECT_EQ(view_->Owner(slot), 1001u);
  EXPECT_EQ(same->AddRef(), 2u);
  EXPECT_EQ(same->Release(), 1u);
  EXPECT_EQ(view_->Owner(slot), 1001u);
  EXPECT_EQ(same->Release(), 0u);
  EXPECT_TRUE(view_->RecordIsZero(slot));
  EXPECT_TRUE(other.Process().Running());
}

TEST_F(Processes, CloseShareRemovesOnlyARecordFoundAlive) {
  // Found alive by OpenShare: CloseShare removes it.
  Registrant other;
  int slot = StartRegistrant(other, 1003, L"--fetch none");
  ASSERT_GE(slot, 0);
  ITShareObj* found = NewObject();
  ASSERT_TRUE(found->OpenShare(1003));
  found->CloseShare();
  EXPECT_TRUE(view_->RecordIsZero(slot));
  EXPECT_EQ(found->Release(), 0u);

  // Registered by the object itself: CloseShare and the last Release leave it; it goes
  // once its event is gone and someone examines it.
  std::wstring name = sharetest::UniqueName(L"own");
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ITShareObj* own = NewObject();
  ASSERT_TRUE(own->OpenShare(1002));
  ASSERT_TRUE(own->RegisterApp(1, 2, name.c_str()));
  int mine = view_->Find(1002);
  ASSERT_GE(mine, 0);
  own->CloseShare();
  EXPECT_EQ(view_->Owner(mine), 1002u);
  EXPECT_EQ(own->Release(), 0u);
  EXPECT_EQ(view_->Owner(mine), 1002u);
  EXPECT_TRUE(keeper_->IsAppAlive(1002));
  event.reset();
  EXPECT_FALSE(keeper_->IsAppAlive(1002));
  EXPECT_TRUE(view_->RecordIsZero(mine));
}

TEST_F(Processes, SecondRegistrationKeepsTheFirstOnesValues) {
  Registrant first;
  int slot = StartRegistrant(first, 1005, L"--fetch none");
  ASSERT_GE(slot, 0);
  uint32_t valueA = view_->U32(SegmentView::Slot(slot) + 4);

  std::wstring name = sharetest::UniqueName(L"second");
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ITShareObj* second = NewObject();
  ASSERT_TRUE(second->OpenShare(1005));
  EXPECT_TRUE(second->RegisterApp(-1, -2, name.c_str()));
  EXPECT_EQ(view_->Find(1005), slot);
  EXPECT_EQ(view_->U32(SegmentView::Slot(slot) + 4), valueA);
  EXPECT_EQ(view_->Name(slot), first.Event());
  for (int i = slot + 1; i < 32; ++i) EXPECT_NE(view_->Owner(i), 1005u) << i;
  second->CloseShare();  // found alive: removes the first program's record
  second->Release();
}

TEST_F(Processes, IdentifierZeroMeansAFreeRecordAndFindsNobody) {
  EXPECT_FALSE(keeper_->IsAppAlive(0));
  EXPECT_FALSE(Post(0, MakeMessage(5, 5)));
  ShareMsg out;
  EXPECT_FALSE(keeper_->GetAppMsg(&out));
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(view_->RecordIsZero(i)) << i;
}

TEST_F(Processes, EventNameBounds) {
  struct Case {
    size_t units;
    bool stored;
  } cases[] = {{0, true}, {1, true}, {79, true}, {80, false}, {200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    view_->Reset();
    std::wstring name = sharetest::UniqueName(L"len");
    name.resize(c.units, L'n');
    ITShareObj* obj = NewObject();
    ASSERT_TRUE(obj->OpenShare(1099));
    EXPECT_EQ(obj->RegisterApp(11, 12, name.c_str()), c.stored);
    if (c.stored) {
      ASSERT_EQ(view_->Owner(0), 1099u);
      EXPECT_EQ(view_->U32(4), 11u);
      EXPECT_EQ(view_->U32(8), 12u);
      EXPECT_EQ(view_->Name(0), name);
      EXPECT_EQ(view_->U32(SegmentView::Slot(0) + 12 + 2 * c.units) & 0xFFFF, 0u);
    } else {
      EXPECT_TRUE(view_->RecordIsZero(0));
    }
    obj->Release();
  }
}

TEST_F(Processes, UnterminatedNameFromAnotherWriterIsCutAt79) {
  std::wstring full(80, L'q');
  full.replace(0, 8, L"sablink_");
  std::wstring cut = full.substr(0, 79);
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, cut.c_str()));
  ASSERT_TRUE(event);
  view_->WriteRecord(4, 3000, full);  // 80 code units and no terminator
  EXPECT_TRUE(keeper_->IsAppAlive(3000));
  ASSERT_TRUE(Post(3000, MakeMessage(3000, 1)));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(view_->Pending(4), 1);
}

TEST_F(Processes, PendingCountOutOfRangeStaysInsideTheRecord) {
  std::wstring name = sharetest::UniqueName(L"count");
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ITShareObj* obj = NewObject();
  ASSERT_TRUE(obj->OpenShare(1000));
  ASSERT_TRUE(obj->RegisterApp(0, 0, name.c_str()));
  int slot = view_->Find(1000);
  ASSERT_EQ(slot, 0);
  ShareMsg out;
  struct Case {
    int32_t count;
    bool posts;
  } cases[] = {{-5, true}, {INT32_MIN, true}, {10, false}, {11, false}, {INT32_MAX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    obj->ClearAppMsgs();
    view_->PutU32(SegmentView::Slot(1), 0xA5A5A5A5);  // the next record must stay as it is
    view_->PutU32(SegmentView::Slot(slot) + sharetest::kPendingOffset,
                  static_cast<uint32_t>(c.count));
    EXPECT_EQ(Post(1000, MakeMessage(1000, 9)), c.posts);
    EXPECT_EQ(obj->GetAppMsg(&out), c.posts);
    if (c.posts) {
      EXPECT_EQ(out.aWords[1], 9u);
    }
    EXPECT_FALSE(obj->GetAppMsg(&out)) << "no buffer is occupied";
    EXPECT_EQ(view_->U32(SegmentView::Slot(1)), 0xA5A5A5A5u);
  }
  view_->PutU32(SegmentView::Slot(1), 0);
  obj->Release();
}

// The segment's access list as the system reports it.
void ExpectAccessList(HANDLE object, DWORD fullAccess, DWORD usersAccess) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  struct Expected {
    WELL_KNOWN_SID_TYPE sid;
    DWORD mask;
  } expected[] = {{WinLocalSystemSid, fullAccess},
                  {WinBuiltinAdministratorsSid, fullAccess},
                  {WinAuthenticatedUserSid, usersAccess}};
  EXPECT_EQ(dacl->AceCount, 3);
  for (DWORD i = 0; i < dacl->AceCount && i < 3; ++i) {
    SCOPED_TRACE(i);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 0);
    EXPECT_EQ(allowed->Mask, expected[i].mask);
    BYTE want[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof want;
    ASSERT_TRUE(CreateWellKnownSid(expected[i].sid, nullptr, want, &n));
    EXPECT_TRUE(EqualSid(&allowed->SidStart, want));
  }
  LocalFree(sd);
}

TEST_F(Processes, SecurityOfTheSegment) {
  win::UniqueKernelHandle segment(OpenFileMappingW(READ_CONTROL, FALSE, sharenames::kSegment));
  ASSERT_TRUE(segment);
  ExpectAccessList(segment.get(), SECTION_ALL_ACCESS,
                   SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE);
  // The segment's handles are not inherited.
  DWORD flags = 0;
  win::UniqueKernelHandle mapping(
      OpenFileMappingW(FILE_MAP_READ, FALSE, sharenames::kSegment));
  ASSERT_TRUE(mapping);
  ASSERT_TRUE(GetHandleInformation(mapping.get(), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST_F(Processes, LockWordNamesTheHolderOnlyWhileInside) {
  std::wstring name = sharetest::UniqueName(L"word");
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ITShareObj* obj = NewObject();
  ASSERT_TRUE(obj->OpenShare(1000));
  ASSERT_TRUE(obj->RegisterApp(0, 0, name.c_str()));

  // Another thread watches the word while this one posts and fetches, each on a processor
  // of its own where there are two: woken on the watcher's processor, this thread would
  // push it aside every time it goes inside, and the watcher would never see it there.
  DWORD_PTR processMask = 0, systemMask = 0;
  ::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask);
  const DWORD_PTR mine = processMask & (~processMask + 1);
  DWORD_PTR theirs = processMask & ~mine;
  theirs &= ~theirs + 1;
  if (mine && theirs) ::SetThreadAffinityMask(::GetCurrentThread(), mine);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen{0};
  std::thread watcher([&] {
    if (mine && theirs) ::SetThreadAffinityMask(::GetCurrentThread(), theirs);
    while (!stop && seen == 0) seen = view_->LockWord();
  });
  ShareMsg out;
  bool caught = testsupport::WaitUntil(
      [&] {
        for (int i = 0; i < 20; ++i) {
          Post(1000, MakeMessage(1000, 1));
          obj->GetAppMsg(&out);
        }
        return seen != 0;
      },
      10000, 0);
  stop = true;
  watcher.join();
  if (mine && theirs) ::SetThreadAffinityMask(::GetCurrentThread(), processMask);
  obj->Release();
  ASSERT_TRUE(caught) << "the word never showed a holder";
  EXPECT_EQ(seen, sharetest::HolderWord(GetCurrentProcess()));

  // Idle, the whole tail reads zero again.
  for (size_t i = 32 * 10500; i < sharenames::kSegmentBytes; ++i) {
    ASSERT_EQ(view_->Bytes()[i], 0) << i;
  }
}

TEST_F(Processes, DeadHoldersWordIsTakenOver) {
  // An ended program whose process object is still around (our handle keeps its id).
  testsupport::ChildProcess ended;
  ASSERT_TRUE(ended.Start(testsupport::Quote(testsupport::TestBinDir() + L"share_sender.exe"),
                          L"", SW_HIDE));
  ASSERT_TRUE(ended.Wait(10000));
  // A running program under an id that a dead holder had before it.
  Registrant running;
  ASSERT_TRUE(running.Start(1002, L"--fetch none"));
  struct Case {
    const char* what;
    uint64_t word;
  } cases[] = {
      {"ended", sharetest::HolderWord(ended.Handle())},
      {"id reused", sharetest::HolderWord(running.Process().Handle(), 1)},
      {"our id before us", sharetest::HolderWord(GetCurrentProcess(), 1)},
      {"no such process", 0x0000000500000FFFull},
  };
  std::wstring name = sharetest::UniqueName(L"dead");
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ITShareObj* obj = NewObject();
  ASSERT_TRUE(obj->OpenShare(1001));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_->PutLockWord(c.word);
    EXPECT_TRUE(obj->RegisterApp(0, 0, name.c_str()));
    // Taken over and given back; after a time-out it would still name the dead holder.
    EXPECT_EQ(view_->LockWord(), 0u);
  }
  obj->Release();
}

TEST_F(Processes, LiveHolderCostsTheBoundNotForever) {
  Registrant holder;
  ASSERT_TRUE(holder.Start(1002, L"--fetch none"));
  struct Case {
    const char* what;
    uint64_t word;
  } cases[] = {
      {"another program", sharetest::HolderWord(holder.Process().Handle())},
      {"another thread of ours", sharetest::HolderWord(GetCurrentProcess())},
  };
  std::wstring name = sharetest::UniqueName(L"stuck");
  win::UniqueKernelHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ITShareObj* obj = NewObject();
  ASSERT_TRUE(obj->OpenShare(1001));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_->PutLockWord(c.word);
    // The call waits out the bound (one second), then goes on as the unlocked rules allow.
    ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(obj->IsAppAlive(1002));
    ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 900u);
    EXPECT_LT(waited, 5000u);
    EXPECT_EQ(view_->LockWord(), c.word) << "a live holder's word is left alone";
  }
  view_->PutLockWord(0);
  obj->Release();
}

TEST_F(Processes, ARegistrantWhoseEventDeniesFullAccessIsNotAlive) {
  // An event that everyone may wait on and nothing more: the registry opens events with
  // all rights, so such a registration cannot be reached and counts as stale.
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  BYTE aclBytes[256];
  auto* acl = reinterpret_cast<ACL*>(aclBytes);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
  BYTE worldSid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof worldSid;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, worldSid, &sidSize));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, worldSid));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  std::wstring name = sharetest::UniqueName(L"narrow");
  win::UniqueKernelHandle event(CreateEventW(&sa, FALSE, FALSE, name.c_str()));
  ASSERT_TRUE(event);
  win::UniqueKernelHandle all(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()));
  ASSERT_FALSE(all) << "the platform must refuse full access to this event";

  ITShareObj* obj = NewObject();
  ASSERT_TRUE(obj->OpenShare(1003));
  ASSERT_TRUE(obj->RegisterApp(0, 0, name.c_str()));
  int slot = view_->Find(1003);
  ASSERT_GE(slot, 0);
  EXPECT_FALSE(keeper_->IsAppAlive(1003));
  EXPECT_FALSE(Post(1003, MakeMessage(1003, 1)));
  obj->Release();
}

// Without the fixture: nobody holds the segment, so this test can create it itself.
TEST(SegmentTooSmall, OpenAndAttachFailAndStayClosed) {
  win::UniqueKernelHandle small(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                   PAGE_READWRITE, 0, 8192,
                                                   sharenames::kSegment));
  ASSERT_TRUE(small);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
      << "another program holds the segment";
  sharetest::ShareLibrary lib(sharetest::LibraryPath());
  ITShareObj* obj = lib.Create();
  ASSERT_NE(obj, nullptr);
  EXPECT_FALSE(obj->AttachShare());
  EXPECT_FALSE(obj->OpenShare(1000));
  EXPECT_FALSE(obj->IsAppAlive(0));
  EXPECT_EQ(obj->Release(), 0u);
}

}  // namespace
