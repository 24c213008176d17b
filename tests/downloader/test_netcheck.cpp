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

// A probe whose lookup outlasts the 3-second wait (a name service that does not answer):
// the check gives up in time, and the late answer reaches no later check.
TEST(Netcheck, LookupThatHangsGivesUpAndItsLateAnswerReachesNoOtherCheck) {
  HMODULE seams = LoadLibraryW(dltest::VariantDll(L"brannix-seams").c_str());
  ASSERT_NE(nullptr, seams);
  auto delay = reinterpret_cast<void(__stdcall*)(DWORD)>(
      reinterpret_cast<void*>(GetProcAddress(seams, "BrannixSeamProbeDelay")));
  auto create = reinterpret_cast<BrannixCreateComponent>(
      reinterpret_cast<void*>(GetProcAddress(seams, "CreateComponent")));
  ASSERT_TRUE(delay && create);
  BrannixObject* o = nullptr;
  ASSERT_EQ(0, create(kBrannixIid, reinterpret_cast<void**>(&o)));
  testsupport::TempDir dir(L"brannix-net");
  std::wstring url = dltest::NginxUrl(L"f10.bin");
  std::wstring path = dir / L"late.bin";
  delay(4000);  // each lookup answers "found", but only after 4 s
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check);
    DWORD begin = GetTickCount();
    EXPECT_FALSE(o->vtbl->FetchFile(o, url.c_str(), path.c_str()));
    DWORD took = GetTickCount() - begin;
    EXPECT_GE(took, 2900u);
    EXPECT_LT(took, 3900u);
    EXPECT_EQ(std::wstring(L"网络连接已断开."), o->vtbl->GetErrorText(o));
  }
  EXPECT_FALSE(testsupport::FileExists(path));
  delay(0);
  EXPECT_TRUE(o->vtbl->FetchFile(o, url.c_str(), path.c_str()));
  o->vtbl->Release(o);
  o->vtbl->Release(o);
}

}  // namespace
