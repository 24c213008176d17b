// Sablink.dll through its binary interface only, the way a host written in another
// language calls it: LoadLibrary, GetProcAddress("CreateComponent") and a plain C table
// of function pointers in slot order. Nothing here includes the library's own header.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "TestSupport.h"

namespace {

extern "C" {
typedef struct ShareObjC ShareObjC;
// A field is bound to a method by position alone, so inserting or reordering an entry redirects
// every later call. The yes/no results are declared one byte wide because only the low byte of the
// return register is then compared.
typedef struct {
  int32_t(__stdcall* QueryInterface)(ShareObjC* self, const uint8_t* iid, void** out);
  uint32_t(__stdcall* AddRef)(ShareObjC* self);
  uint32_t(__stdcall* Release)(ShareObjC* self);
  uint8_t(__stdcall* OpenShare)(ShareObjC* self, uint32_t id);
  void(__stdcall* CloseShare)(ShareObjC* self);
  uint8_t(__stdcall* RegisterApp)(ShareObjC* self, int32_t a, int32_t b, const uint16_t* name);
  uint8_t(__stdcall* PostAppMsg)(ShareObjC* self, uint32_t target, const uint8_t* msg);
  uint8_t(__stdcall* GetAppMsg)(ShareObjC* self, uint8_t* out);
  void(__stdcall* ClearAppMsgs)(ShareObjC* self);
  uint8_t(__stdcall* IsAppAlive)(ShareObjC* self, uint32_t id);
  uint8_t(__stdcall* AttachShare)(ShareObjC* self);
} ShareObjVtbl;
struct ShareObjC {
  const ShareObjVtbl* vtbl;
};
typedef int32_t(__stdcall* CreateComponentFn)(const uint8_t* iid, void** out);
}

const uint8_t kShareIid[16] = {0x74, 0x0E, 0x35, 0xF3, 0x95, 0x5E, 0x15, 0x42,
                               0x96, 0xD1, 0x6A, 0x35, 0xDE, 0xCB, 0xC5, 0x3B};
const uint8_t kUnknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
// The literal does not fit a signed 32-bit integer, hence the cast to the negative value that the
// calls return.
const int32_t kEFail = static_cast<int32_t>(0x80004005);

class BinaryInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW((testsupport::BinDir() + L"Sablink.dll").c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    create_ = reinterpret_cast<CreateComponentFn>(GetProcAddress(module_, "CreateComponent"));
    ASSERT_NE(create_, nullptr);
  }
  void TearDown() override {
    // Runs even when an assertion in SetUp failed, so the module may be null. Objects must be
    // released before this point, because their function table points into the library.
    if (module_) FreeLibrary(module_);
  }
  ShareObjC* Create() {
    void* out = nullptr;
    // A fatal assertion cannot be used in a function that returns a value. On failure the pointer
    // stays null for the caller to check.
    EXPECT_EQ(create_(kShareIid, &out), 0);
    return static_cast<ShareObjC*>(out);
  }

  HMODULE module_ = nullptr;
  CreateComponentFn create_ = nullptr;
};

// Flipping one bit at the start, middle and end catches a comparison that stops early. A refused
// request must leave the output pointer unwritten, unlike QueryInterface, which sets it to null.
TEST_F(BinaryInterface, FactoryChecksAllSixteenBytes) {
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  struct Case {
    const char* what;
    int flipByte;  // -1: use IUnknown's identifier
  } cases[] = {{"IUnknown", -1}, {"first byte", 0}, {"byte 8", 8}, {"last byte", 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t iid[16];
    std::memcpy(iid, c.flipByte < 0 ? kUnknown : kShareIid, 16);
    if (c.flipByte >= 0) iid[c.flipByte] ^= 0x01;
    void* out = sentinel;
    EXPECT_EQ(create_(iid, &out), kEFail);
    EXPECT_EQ(out, sentinel);
  }
}

TEST_F(BinaryInterface, QueryInterfaceAndCounts) {
  ShareObjC* obj = Create();
  ASSERT_NE(obj, nullptr);
  // The factory's object holds one reference.
  EXPECT_EQ(obj->vtbl->AddRef(obj), 2u);

  void* same = nullptr;
  EXPECT_EQ(obj->vtbl->QueryInterface(obj, kUnknown, &same), 0);
  EXPECT_EQ(same, obj);
  EXPECT_EQ(obj->vtbl->QueryInterface(obj, kShareIid, &same), 0);
  EXPECT_EQ(same, obj);

  uint8_t other[16];
  std::memcpy(other, kShareIid, 16);
  other[15] ^= 0x80;
  // Starts non-null so that the null seen afterwards must have been written by the refused query.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(obj->vtbl->QueryInterface(obj, other, &out), kEFail);
  EXPECT_EQ(out, nullptr);

  // 1 + AddRef + two successful queries = 4.
  EXPECT_EQ(obj->vtbl->Release(obj), 3u);
  EXPECT_EQ(obj->vtbl->Release(obj), 2u);
  EXPECT_EQ(obj->vtbl->Release(obj), 1u);
  EXPECT_EQ(obj->vtbl->Release(obj), 0u);
}

// 999, 1006 and 1098 sit just outside accepted values. 0x800003E8 is 1000 with the top bit set,
// which a check that drops or misreads that bit would let through.
TEST_F(BinaryInterface, OpenShareTakesOnlyAcceptedIdentifiers) {
  struct Case {
    uint32_t id;
    uint8_t opens;
  } cases[] = {{0, 0},    {999, 0},  {1006, 0}, {1098, 0}, {0x800003E8u, 0},
               {1000, 1}, {1005, 1}, {1099, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Each case needs a fresh object, since one that is already open can answer 1 while keeping
    // its earlier identifier.
    ShareObjC* obj = Create();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->vtbl->OpenShare(obj, c.id), c.opens);
    EXPECT_EQ(obj->vtbl->Release(obj), 0u);
  }
}

TEST_F(BinaryInterface, ClosedObjectAnswersFalse) {
  ShareObjC* obj = Create();
  ASSERT_NE(obj, nullptr);
  // The leading 7 is a marker: the refused GetAppMsg must not write to the buffer.
  uint8_t msg[1032] = {7};
  const uint16_t name[] = {'x', 0};
  EXPECT_EQ(obj->vtbl->RegisterApp(obj, 1, 2, name), 0);
  EXPECT_EQ(obj->vtbl->PostAppMsg(obj, 1000, msg), 0);
  EXPECT_EQ(obj->vtbl->GetAppMsg(obj, msg), 0);
  EXPECT_EQ(obj->vtbl->IsAppAlive(obj, 1000), 0);
  obj->vtbl->ClearAppMsgs(obj);
  obj->vtbl->CloseShare(obj);
  EXPECT_EQ(msg[0], 7);
  EXPECT_EQ(obj->vtbl->Release(obj), 0u);
}

TEST_F(BinaryInterface, OpenShareOnAnOpenObjectKeepsTheFirstIdentifier) {
  // Registration goes through slot 5 with a real event, so the own id shows in which record
  // RegisterApp fills.
  std::wstring eventName = L"sablink_bi_" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
  ASSERT_NE(event, nullptr);
  const uint16_t* name = reinterpret_cast<const uint16_t*>(eventName.c_str());

  ShareObjC* attached = Create();
  ASSERT_EQ(attached->vtbl->AttachShare(attached), 1);
  EXPECT_EQ(attached->vtbl->AttachShare(attached), 1);
  // Answers 1 because the object is already open, but 1000 is not adopted, as the refused
  // registration below shows.
  EXPECT_EQ(attached->vtbl->OpenShare(attached, 1000), 1);
  // Still without an identifier: nothing to register under.
  EXPECT_EQ(attached->vtbl->RegisterApp(attached, 1, 2, name), 0);
  EXPECT_EQ(attached->vtbl->IsAppAlive(attached, 1000), 0);

  ShareObjC* obj = Create();
  ASSERT_EQ(obj->vtbl->OpenShare(obj, 1002), 1);
  EXPECT_EQ(obj->vtbl->OpenShare(obj, 1003), 1);
  ASSERT_EQ(obj->vtbl->RegisterApp(obj, 1, 2, name), 1);
  EXPECT_EQ(attached->vtbl->IsAppAlive(attached, 1002), 1);
  EXPECT_EQ(attached->vtbl->IsAppAlive(attached, 1003), 0);

  // CloseShare is deliberately not called first: after it, the last Release would leave a record
  // that the object registered itself.
  EXPECT_EQ(obj->vtbl->Release(obj), 0u);  // last release removes 1002's record
  EXPECT_EQ(attached->vtbl->IsAppAlive(attached, 1002), 0);
  EXPECT_EQ(attached->vtbl->Release(attached), 0u);
  // Closed last, so that the 0 for 1002 above comes from the record's removal and not from a
  // vanished event.
  CloseHandle(event);
}

TEST_F(BinaryInterface, MessageRoundTripThroughTheTable) {
  std::wstring eventName = L"sablink_bi_rt_" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
  ASSERT_NE(event, nullptr);
  ShareObjC* receiver = Create();
  ShareObjC* sender = Create();
  ASSERT_EQ(receiver->vtbl->OpenShare(receiver, 1004), 1);
  ASSERT_EQ(receiver->vtbl->RegisterApp(receiver, 5, 6,
                                        reinterpret_cast<const uint16_t*>(eventName.c_str())),
            1);
  ASSERT_EQ(sender->vtbl->AttachShare(sender), 1);
  ASSERT_EQ(sender->vtbl->IsAppAlive(sender, 1004), 1);

  uint8_t msg[1032];
  // The first four bytes are 1, 8, 15 and 22, so the first word is not zero; a message starting
  // with a zero word is never delivered. Values repeat only after 256 bytes, which exposes most
  // misplaced copies.
  for (int i = 0; i < 1032; ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(sender->vtbl->PostAppMsg(sender, 1004, msg), 1);
  // With a zero timeout, the event must already be set when PostAppMsg returns.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  uint8_t out[1032] = {};
  ASSERT_EQ(receiver->vtbl->GetAppMsg(receiver, out), 1);
  EXPECT_EQ(std::memcmp(out, msg, 1032), 0);
  // The first fetch freed the only occupied buffer, so a second one finds nothing.
  EXPECT_EQ(receiver->vtbl->GetAppMsg(receiver, out), 0);

  // Posts again so that ClearAppMsgs has a waiting message to discard; otherwise the empty fetch
  // would prove nothing.
  ASSERT_EQ(sender->vtbl->PostAppMsg(sender, 1004, msg), 1);
  receiver->vtbl->ClearAppMsgs(receiver);
  EXPECT_EQ(receiver->vtbl->GetAppMsg(receiver, out), 0);

  EXPECT_EQ(sender->vtbl->Release(sender), 0u);
  EXPECT_EQ(receiver->vtbl->Release(receiver), 0u);
  CloseHandle(event);
}

}  // namespace
