// Sablink.dll, the shared application registry: what a program that loads the library
// needs. The records are the byte layout of the machine-wide segment that every suite
// program shares; the operation table is the object's binary interface. Both must stay
// exactly as they are.
//
// The records part compiles anywhere (the slot rules are built natively too); the
// interface part only for Windows.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// The segment

// One mailbox buffer. Only word 0 means anything to the registry: 0 = empty, anything
// else = occupied. Messages of the guard carry the receiver's id in word 0 and a command
// code in word 1.
struct ShareMsg {
  uint32_t aWords[258];
};

// One program's record. Integers are little-endian (the only byte order this runs on).
struct ShareSlot {
  uint32_t nOwnerId;           // program identifier; 0 = free record
  int32_t nValueA;             // stored for the registrant, never interpreted
  int32_t nValueB;
  char16_t szEventName[80];    // UTF-16 name of the registrant's own event, zero-terminated
  uint32_t nReserved;          // written only when the whole record is zeroed
  int32_t nPendingCount;       // occupied buffers; changed by interlocked steps only
  ShareMsg aMailbox[10];
};

namespace sablink {

constexpr uint32_t kSlotCount = 32;
constexpr uint32_t kMailboxSize = 10;
constexpr uint32_t kEventNameUnits = 80;  // with the terminator
constexpr uint32_t kMapSize = 0x56000;    // 352,256 bytes: 43 x 8 KiB
// 336,000. The rest stays zero but for the library's lock word while a program holds it
// (SegmentLock.h: the segment's last 8 bytes).
constexpr uint32_t kRecordsSize = kSlotCount * 10500;

// Program identifiers that may open the segment under an identifier of their own, in
// table order; the zero entries match nothing.
constexpr uint32_t kFirstAppId = 1000;
constexpr uint32_t AcceptedAppIds[32] = {1000, 1001, 1002, 1003, 1004, 1005, 1099};

// Identifier of ITShareObj, {F3350E74-5E95-4215-96D1-6A35DECBC53B}, as it lies in memory.
constexpr uint8_t kShareObjIid[16] = {0x74, 0x0E, 0x35, 0xF3, 0x95, 0x5E, 0x15, 0x42,
                                      0x96, 0xD1, 0x6A, 0x35, 0xDE, 0xCB, 0xC5, 0x3B};
// IUnknown, {00000000-0000-0000-C000-000000000046}.
constexpr uint8_t kUnknownIid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

}  // namespace sablink

static_assert(sizeof(ShareMsg) == 1032, "ShareMsg is 1,032 bytes");
static_assert(sizeof(ShareSlot) == 10500, "ShareSlot is 10,500 bytes");
static_assert(offsetof(ShareSlot, nOwnerId) == 0, "owner id at 0");
static_assert(offsetof(ShareSlot, nValueA) == 4, "value A at 4");
static_assert(offsetof(ShareSlot, nValueB) == 8, "value B at 8");
static_assert(offsetof(ShareSlot, szEventName) == 12, "event name at 12");
static_assert(offsetof(ShareSlot, nReserved) == 172, "reserved word at 172");
static_assert(offsetof(ShareSlot, nPendingCount) == 176, "pending count at 176");
static_assert(offsetof(ShareSlot, aMailbox) == 180, "mailbox at 180");
static_assert(sablink::kRecordsSize + 16256 == sablink::kMapSize, "unused tail of 16,256 bytes");

// ---------------------------------------------------------------------------------------
// The library's interface

#ifdef _WIN32
#include <windows.h>
#include <unknwn.h>

namespace sablink {
// Name of the segment in the machine-wide namespace.
constexpr wchar_t kMappingName[] = L"Global\\RADA_SHARE_B2A46B01-2EAB-4D3A-BED1-6B011967465A";
}  // namespace sablink

// The object that CreateComponent hands out. Slots 0-2 are IUnknown's; bool results are
// one byte (1 true, 0 false). There is deliberately no destructor in the table: the last
// Release frees the object.
struct ITShareObj : public IUnknown {
  // Slot 3: opens the segment under an accepted identifier of its own.
  virtual bool STDMETHODCALLTYPE OpenShare(uint32_t appId) = 0;
  // Slot 4: closes the segment (removing the own record when OpenShare found it alive).
  virtual void STDMETHODCALLTYPE CloseShare() = 0;
  // Slot 5: claims a record for the own identifier, naming the program's own event.
  virtual bool STDMETHODCALLTYPE RegisterApp(int32_t valueA, int32_t valueB,
                                             const wchar_t* eventName) = 0;
  // Slot 6: copies 1,032 bytes into the target's mailbox and sets its event.
  virtual bool STDMETHODCALLTYPE PostAppMsg(uint32_t targetId, const ShareMsg* msg) = 0;
  // Slot 7: takes the lowest-numbered occupied buffer of the own mailbox.
  virtual bool STDMETHODCALLTYPE GetAppMsg(ShareMsg* out) = 0;
  // Slot 8: empties the own mailbox.
  virtual void STDMETHODCALLTYPE ClearAppMsgs() = 0;
  // Slot 9: whether the program's event still opens; a stale record is wiped.
  virtual bool STDMETHODCALLTYPE IsAppAlive(uint32_t appId) = 0;
  // Slot 10: opens the segment without an identifier (for senders).
  virtual bool STDMETHODCALLTYPE AttachShare() = 0;
};

// The export "CreateComponent": iid must point to kShareObjIid's 16 bytes.
using CreateComponentProc = HRESULT(STDMETHODCALLTYPE*)(const void* iid, void** out);
#endif  // _WIN32
