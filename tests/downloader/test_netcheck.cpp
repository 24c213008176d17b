// The connectivity watcher of builds whose probe names resolve, half resolve or do not
// resolve here; each variant runs in a host process of its own.
#include <gtest/gtest.h>

#include "Harness.h"
#include "TestSupport.h"

namespace {

struct HostRun {
  DWORD exitCode = 99;
  DWORD ms = 0;
};

HostRun Fetch(const wchar_t* variant, const std::wstring& path) {
  testsupport::ChildProcess host;
  HostRun run;
  DWORD begin = GetTickCount();
  if (!host.Start(testsupport::Quote(testsupport::BinDir() + L"brannixget.exe") + L" --dll " +
                      testsupport::Quote(dltest::VariantDll(variant)) + L" fetch " +
                      dltest::NginxUrl(L"f1025.bin") + L" " + testsupport::Quote(path),
                  L"", SW_HIDE) ||
      !host.Wait(15000, &run.exitCode)) {
    return run;
  }
  run.ms = GetTickCount() - begin;
  return run;
}

TEST(Netcheck, SecondNameAnswersWhenTheFirstFails) {
  testsupport::TempDir dir(L"brannix-net");
  HostRun run = Fetch(L"brannix-fallback", dir / L"a.bin");
  EXPECT_EQ(0u, run.exitCode);
  std::string got;
  ASSERT_TRUE(testsupport::ReadFileBytes(dir / L"a.bin", &got));
  EXPECT_TRUE(got == dltest::SourceFile(L"f1025.bin"));
}

TEST(Netcheck, NoNameResolvingMeansNoNetworkWithinTheWait) {
  testsupport::TempDir dir(L"brannix-net");
  HostRun run = Fetch(L"brannix-offline", dir / L"a.bin");
  EXPECT_EQ(1u, run.exitCode);
  EXPECT_LT(run.ms, 4000u);  // one check of at most 3 s, plus starting the host
  EXPECT_FALSE(testsupport::FileExists(dir / L"a.bin"));
}

}  // namespace
