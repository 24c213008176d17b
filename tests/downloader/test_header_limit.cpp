// The deliverable's own header time limit, shown once (it takes half a minute, so this
// program runs beside the others): a ranged answer whose header drips in a byte every half
// second fails its receiver after 30 s in all, with a receive time-out's message.
#include <gtest/gtest.h>

#include "Harness.h"
#include "TestSupport.h"

namespace {

TEST(HeaderLimit, DrippingHeaderFailsTheReceiverAfterThirtySeconds) {
  testsupport::TempDir dir(L"brannix-limit");
  dltest::Object o;
  ASSERT_TRUE(o.Start(dltest::FaultUrl(dltest::NewToken(), L"drip", 3000), dltest::kDigest, 1,
                      dir / L"limit.bin"));
  DWORD begin = GetTickCount();
  EXPECT_EQ(kBrannixFailed, o.WaitEnd(45000));
  DWORD took = GetTickCount() - begin;
  EXPECT_GE(took, 29500u);
  EXPECT_LT(took, 32000u);
  EXPECT_EQ(L"Socket错误: 10060.", o.Error());
}

}  // namespace
