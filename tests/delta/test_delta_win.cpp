// The applier as the 32-bit updater runs it: a patch made by the Linux differ (the fuzz
// seed "edit": 600 bytes, five inserted at 100, byte 400 changed) rebuilds its file, and
// sizes that do not fit a 32-bit process are refused, never an exception or a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Delta.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::wstring& path) {
  Bytes b;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return b;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

TEST(DeltaWin, PatchFromTheLinuxDifferRebuildsItsFile) {
  const Bytes seed = ReadAll(testsupport::SourcePath(L"tests/delta/corpus/edit"));
  ASSERT_GT(seed.size(), 602u);
  const size_t baseSize = seed[0] | (seed[1] << 8);
  ASSERT_EQ(baseSize, 600u);
  const Bytes base(seed.begin() + 2, seed.begin() + 2 + baseSize);
  const Bytes patch(seed.begin() + 2 + baseSize, seed.end());
  Bytes want = base;
  for (size_t i = 0; i < base.size(); ++i) ASSERT_EQ(base[i], uint8_t(i * 7 + i / 13)) << i;
  want.insert(want.begin() + 100, {1, 2, 3, 4, 5});
  want[400] ^= 9;

  Bytes out;
  std::string why;
  ASSERT_TRUE(velqor::ApplyPatch(base.data(), base.size(), patch.data(), patch.size(), want.size(),
                                 &out, &why)) << why;
  EXPECT_TRUE(out == want);
  out = {7};
  EXPECT_FALSE(velqor::ApplyPatch(base.data(), base.size(), patch.data(), patch.size(),
                                  want.size() + 1, &out, &why));
  EXPECT_EQ(out, Bytes{7});
}

TEST(DeltaWin, SizesBeyondAThirtyTwoBitProcessAreRefused) {
  namespace d = velqor::delta;
  const Bytes base(64, 1);
  struct Row {
    const char* what;
    uint64_t outputSize, blocks;
  } rows[] = {
      {"output of 3 GiB", 3ull << 30, 1},
      // The block table alone would not fit the address space.
      {"as many blocks as 1.75 GiB allow", 0x70000000ull, d::MaxBlocks(0x70000000ull)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    d::Header h;
    h.outputSize = r.outputSize;
    h.baseSize = base.size();
    h.baseCheck = d::Checksum(base.data(), base.size());
    h.blocks = r.blocks;
    Bytes patch;
    d::WriteHeader(h, d::ProgramLayout(), &patch);
    Bytes out = {7};
    std::string why;
    EXPECT_FALSE(velqor::ApplyPatch(base.data(), base.size(), patch.data(), patch.size(),
                                    r.outputSize, &out, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out, Bytes{7});
  }
}

}  // namespace
