// Sablink's outward names, spelled out once for every registry test: the suite's programs
// find the segment, the factory and the interface by these, so a changed letter in the
// library must fail a test.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sharenames {

inline constexpr wchar_t kLibraryFile[] = L"Sablink.dll";
inline constexpr char kFactoryExport[] = "CreateComponent";
inline constexpr wchar_t kSegment[] = L"Global\\RADA_SHARE_B2A46B01-2EAB-4D3A-BED1-6B011967465A";
// Our own lock word in the segment's unused tail (its last 8 bytes): 0 while nobody holds
// it, else the holder's process id (low 4 bytes) and the low 32 bits of that process's
// creation time as GetProcessTimes reports it (high 4 bytes).
inline constexpr size_t kLockWordOffset = 352248;
// ITShareObj, {F3350E74-5E95-4215-96D1-6A35DECBC53B}, as it lies in memory.
inline constexpr uint8_t kShareObjIid[16] = {0x74, 0x0E, 0x35, 0xF3, 0x95, 0x5E, 0x15, 0x42,
                                             0x96, 0xD1, 0x6A, 0x35, 0xDE, 0xCB, 0xC5, 0x3B};
inline constexpr uint32_t kSegmentBytes = 352256;
inline constexpr uint32_t kAcceptedIds[] = {1000, 1001, 1002, 1003, 1004, 1005, 1099};

}  // namespace sharenames
