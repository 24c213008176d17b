// The two repair steps run in this process against Wine's real service manager and
// registry, with the stand-in service programs in a temporary installation folder.
#include <gtest/gtest.h>

#include "Repair.h"
#include "ServiceKit.h"

namespace {

using servicekit::kRvsafety;
using servicekit::kSafe;

class RepairSteps : public testing::Test {
 protected:
  void SetUp() override {
    env.ownFolder = [this] { return install.dir.Path(); };
  }

  std::wstring SafeProgram() const { return install.dir / L"RIVeroVova.exe"; }

  // "ZUZoreRev" installed from a program that can never start, RIVeroVova.exe beside Mendral.
  void InstallUnstartableService() {
    ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
    ASSERT_TRUE(install.Add(L"RIVeroVova-nostart.exe", L"old\\RIVeroVova.exe"));
    ASSERT_TRUE(servicekit::Create(kSafe, Quoted(install.dir / L"old\\RIVeroVova.exe")));
  }
  std::wstring Quoted(const std::wstring& path) const { return L"\"" + path + L"\""; }

  // The service exactly as Mendral creates it.
  void ExpectCreatedByRepair() {
    servicekit::Config config;
    ASSERT_TRUE(servicekit::QueryConfig(kSafe, &config));
    EXPECT_EQ(config.type, 0x110u);
    EXPECT_EQ(config.startType, 2u);
    EXPECT_EQ(config.errorControl, 0u);
    EXPECT_EQ(config.binaryPath, Quoted(SafeProgram()));
    EXPECT_EQ(config.displayName, L"ZQ Safe Service");
    EXPECT_EQ(config.account, L"LocalSystem");
    EXPECT_EQ(config.dependencies, L"");
    servicekit::RegValue description;
    ASSERT_TRUE(servicekit::ReadServiceValue(kSafe, L"Description", &description));
    EXPECT_EQ(description.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(description.bytes, servicekit::StringBytes(repair::kSafeDescription));
    EXPECT_TRUE(servicekit::WaitForState(kSafe, SERVICE_RUNNING, 10000));
  }

  servicekit::Install install;
  servicekit::ServicesClean clean;  // declared after install: services go before the folder
  repair::RepairState state;
  repair::RepairEnv env;
};

TEST_F(RepairSteps, MissingSafeServiceIsCreatedWithEveryPropertyAndStarted) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  repair::RepairSafeService(state, env);
  EXPECT_EQ(state.status, repair::kSafeCreated);
  EXPECT_EQ(state.progress, 95);
  ExpectCreatedByRepair();
  servicekit::RegValue group;
  ASSERT_TRUE(servicekit::ReadServiceValue(kSafe, L"Group", &group));
  EXPECT_EQ(group.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(group.bytes, servicekit::StringBytes(L"Boot File System"));
}

TEST_F(RepairSteps, RunningSafeServiceIsLeftAsItIs) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  ASSERT_TRUE(servicekit::Create(kSafe, Quoted(SafeProgram())));
  ASSERT_TRUE(servicekit::Start(kSafe));
  DWORD pid = servicekit::ProcessId(kSafe);
  repair::RepairSafeService(state, env);
  EXPECT_EQ(state.status, repair::kSafeWasRunning);
  EXPECT_EQ(state.progress, 95);
  servicekit::Config config;
  ASSERT_TRUE(servicekit::QueryConfig(kSafe, &config));
  EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(config.displayName, kSafe);
  EXPECT_EQ(servicekit::ProcessId(kSafe), pid);
  servicekit::RegValue value;
  EXPECT_FALSE(servicekit::ReadServiceValue(kSafe, L"Description", &value));
}

TEST_F(RepairSteps, StoppedSafeServiceIsStartedUnchanged) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  ASSERT_TRUE(servicekit::Create(kSafe, Quoted(SafeProgram())));
  repair::RepairSafeService(state, env);
  EXPECT_EQ(state.status, repair::kSafeStarted);
  EXPECT_EQ(state.progress, 95);
  EXPECT_TRUE(servicekit::WaitForState(kSafe, SERVICE_RUNNING, 10000));
  servicekit::Config config;
  ASSERT_TRUE(servicekit::QueryConfig(kSafe, &config));
  EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
  servicekit::RegValue value;
  EXPECT_FALSE(servicekit::ReadServiceValue(kSafe, L"Description", &value));
}

TEST_F(RepairSteps, UnstartableSafeServiceIsReplacedWithDescriptionOnly) {
  ASSERT_NO_FATAL_FAILURE(InstallUnstartableService());
  repair::RepairSafeService(state, env);
  EXPECT_EQ(state.status, repair::kSafeCreated);
  EXPECT_EQ(state.progress, 95);
  ExpectCreatedByRepair();
  servicekit::RegValue group;
  EXPECT_FALSE(servicekit::ReadServiceValue(kSafe, L"Group", &group));
}

TEST_F(RepairSteps, ReplacementRefusedLeavesTheOldServiceGone) {
  ASSERT_NO_FATAL_FAILURE(InstallUnstartableService());
  // An open handle elsewhere keeps the deleted service in the manager, so the new one
  // cannot be created under its name.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE held = OpenServiceW(manager, kSafe, SERVICE_QUERY_STATUS);
  ASSERT_NE(held, nullptr);
  repair::RepairSafeService(state, env);
  EXPECT_EQ(state.status, repair::kCreateFailed);
  EXPECT_EQ(state.progress, 10);
  CloseServiceHandle(held);
  CloseServiceHandle(manager);
  EXPECT_TRUE(testsupport::WaitUntil([] { return !servicekit::Exists(kSafe); }, 10000));
}

TEST_F(RepairSteps, CreateRefusedForATakenDisplayName) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE decoy = CreateServiceW(manager, L"LumetraDecoy", L"ZQ Safe Service",
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                   Quoted(SafeProgram()).c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
  ASSERT_NE(decoy, nullptr);
  repair::RepairSafeService(state, env);
  DeleteService(decoy);
  CloseServiceHandle(decoy);
  CloseServiceHandle(manager);
  EXPECT_EQ(state.status, repair::kCreateFailed);
  EXPECT_EQ(state.progress, 10);
  EXPECT_FALSE(servicekit::Exists(kSafe));
}

// Failures before anything is touched: the code is set and progress keeps its 5.
TEST_F(RepairSteps, EarlyFailuresReportTheirCode) {
  struct Case {
    const char* what;
    bool withProgram;
    bool noManager;
    bool noFolder;
    int32_t status;
  };
  const Case cases[] = {
      {"RIVeroVova.exe missing", false, false, false, repair::kNoSafeProgram},
      {"folder unknown", true, false, true, repair::kNoFolder},
      {"manager refuses to open", true, true, false, repair::kNoManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW((install.dir / L"RIVeroVova.exe").c_str());
    if (c.withProgram) {
      ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
    }
    repair::RepairEnv caseEnv = env;
    if (c.noManager) caseEnv.openManager = [] { return nullptr; };
    if (c.noFolder) caseEnv.ownFolder = [] { return std::wstring(); };
    repair::RepairState caseState;
    repair::RepairSafeService(caseState, caseEnv);
    EXPECT_EQ(caseState.status, c.status);
    EXPECT_EQ(caseState.progress, 5);
    EXPECT_FALSE(servicekit::Exists(kSafe));
    EXPECT_NE(repair::StatusMessage(c.status), nullptr);
  }
}

TEST_F(RepairSteps, RvsafetyIsInstalledByItsOwnProgramAndStarted) {
  ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
  repair::RepairRvsafetyService(state, env);
  EXPECT_EQ(state.status, repair::kRvsafetyDone);
  EXPECT_EQ(state.progress, 100);
  EXPECT_TRUE(servicekit::WaitForState(kRvsafety, SERVICE_RUNNING, 10000));
  servicekit::Config config;
  ASSERT_TRUE(servicekit::QueryConfig(kRvsafety, &config));
  EXPECT_EQ(config.binaryPath, Quoted(install.dir / L"rvsafety.exe"));
}

TEST_F(RepairSteps, StoppedRvsafetyIsStarted) {
  ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
  ASSERT_TRUE(servicekit::Create(kRvsafety, Quoted(install.dir / L"rvsafety.exe")));
  repair::RepairRvsafetyService(state, env);
  EXPECT_EQ(state.status, repair::kRvsafetyDone);
  EXPECT_TRUE(servicekit::WaitForState(kRvsafety, SERVICE_RUNNING, 10000));
}

// Whatever stops step 2, it ends as after success and creates nothing.
TEST_F(RepairSteps, RvsafetyFailuresEndSilently) {
  struct Case {
    const char* what;
    bool withProgram;
    bool noManager;
  };
  const Case cases[] = {
      {"rvsafety.exe missing", false, false},
      {"manager refuses to open", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW((install.dir / L"rvsafety.exe").c_str());
    if (c.withProgram) {
      ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
    }
    repair::RepairEnv caseEnv = env;
    if (c.noManager) caseEnv.openManager = [] { return nullptr; };
    repair::RepairState caseState;
    repair::RepairRvsafetyService(caseState, caseEnv);
    EXPECT_EQ(caseState.status, repair::kRvsafetyDone);
    EXPECT_EQ(caseState.progress, 100);
    EXPECT_FALSE(servicekit::Exists(kRvsafety));
  }
}

}  // namespace
