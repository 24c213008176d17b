// The write-access probe on HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows, in the test
// prefix's real registry. Whatever the key's unnamed value was, it is put back at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GuardNames.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

// present keeps apart two states that both have empty data: no unnamed value at all, and one of
// zero bytes.
struct Value {
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Uses EXPECT_EQ because gtest's fatal ASSERT_ macros need a function that returns void. The
// caller closes the handle.
HKEY OpenProbeKey() {
  HKEY key = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, guardnames::kProbeKey, 0, KEY_ALL_ACCESS, &key), 0);
  return key;
}

Value ReadUnnamed() {
  Value v;
  HKEY key = OpenProbeKey();
  DWORD size = 0;
  // The call without a buffer asks for the size, the second one fetches the data. A null name
  // selects the key's unnamed value.
  if (::RegQueryValueExW(key, nullptr, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.data.resize(size);
    v.present = ::RegQueryValueExW(key, nullptr, nullptr, &v.type,
                                   size ? v.data.data() : nullptr, &size) == ERROR_SUCCESS;
    v.data.resize(size);
  }
  ::RegCloseKey(key);
  return v;
}

// An absent Value deletes the unnamed value. The result of that delete is ignored, so a key that
// already has none is fine.
void WriteUnnamed(const Value& v) {
  HKEY key = OpenProbeKey();
  if (v.present) {
    ASSERT_EQ(::RegSetValueExW(key, nullptr, 0, v.type, v.data.empty() ? nullptr : v.data.data(),
                               static_cast<DWORD>(v.data.size())),
              0);
  } else {
    ::RegDeleteValueW(key, nullptr);
  }
  ::RegCloseKey(key);
}

// size counts bytes, so sizeof on a wide string takes in its closing null too. A null pointer with
// size 0 gives a present value without data.
Value Make(DWORD type, const void* bytes, size_t size) {
  Value v;
  v.present = true;
  v.type = type;
  v.data.assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
  return v;
}

// gtest runs TearDown even after a fatal failure in a test body, so the saved value goes back in
// that case too.
class ProbeWriteAccess : public ::testing::Test {
 protected:
  void SetUp() override { before_ = ReadUnnamed(); }
  void TearDown() override { WriteUnnamed(before_); }
  Value before_;
};

TEST_F(ProbeWriteAccess, PutsAPreExistingUnnamedValueBackExactly) {
  const wchar_t text[] = L"Lumetra \u7248\u672c";
  // With the literal's own null this ends in two, as a REG_MULTI_SZ list must.
  const wchar_t multi[] = L"one\0two\0";
  const DWORD zero = 0, seven = 7;
  const BYTE odd[] = {0x00, 0x01, 0xFE, 0xFF, 0x7F};
  std::vector<BYTE> big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7 + 3);
  struct Case {
    const char* what;
    Value value;
  } cases[] = {
      {"REG_SZ", Make(REG_SZ, text, sizeof text)},
      {"empty REG_SZ", Make(REG_SZ, nullptr, 0)},
      {"REG_EXPAND_SZ", Make(REG_EXPAND_SZ, text, sizeof text)},
      {"REG_MULTI_SZ", Make(REG_MULTI_SZ, multi, sizeof multi)},
      {"REG_DWORD 0, what the probe writes", Make(REG_DWORD, &zero, sizeof zero)},
      {"REG_DWORD 7", Make(REG_DWORD, &seven, sizeof seven)},
      {"REG_BINARY, odd length", Make(REG_BINARY, odd, sizeof odd)},
      {"REG_BINARY of 20000 bytes", Make(REG_BINARY, big.data(), big.size())},
      {"REG_NONE", Make(REG_NONE, odd, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteUnnamed(c.value);
    EXPECT_TRUE(guard::ProbeWriteAccess());
    Value after = ReadUnnamed();
    EXPECT_TRUE(after.present);
    EXPECT_EQ(after.type, c.value.type);
    EXPECT_EQ(after.data, c.value.data);
  }
}

TEST_F(ProbeWriteAccess, LeavesNoUnnamedValueWhereThereWasNone) {
  WriteUnnamed(Value{});
  EXPECT_TRUE(guard::ProbeWriteAccess());
  EXPECT_FALSE(ReadUnnamed().present);
}

// Needs no fixture, as it names another key; gtest wants separate suite names for TEST and TEST_F.
// The open at the end would succeed if the probe had created the key on its way.
TEST(ProbeWriteAccessFailure, AKeyThatDoesNotOpenFailsAndIsNotCreated) {
  const wchar_t missing[] = L"SOFTWARE\\Tolvane\\GuardProbeMissing";
  EXPECT_FALSE(guard::ProbeWriteAccess(HKEY_LOCAL_MACHINE, missing));
  HKEY key = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, missing, 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
