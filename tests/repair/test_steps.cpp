// The two repair steps run in this process against Wine's real service manager and
// registry, with the stand-in service programs in a temporary installation folder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Repair.h"
#include "RepairNames.h"
#include "ServiceKit.h"

namespace {

using servicekit::kRvsafety;
using servicekit::kSafe;

// The real service manager, noting the progress the step had reached at each call it
// makes: the percentages a user sees come in this order.
class ProgressWatch final : public repair::ServiceManager {
 public:
  // Takes over the real manager but only refers to the state and the list, which both have to
  // outlive it. The "manager" entry is made here, when the real manager has already been opened.
  ProgressWatch(std::unique_ptr<repair::ServiceManager> real, const repair::RepairState& state,
                std::vector<std::string>& calls)
      : real_(std::move(real)), state_(state), calls_(calls) {
    Note("manager");
  }
  std::unique_ptr<repair::Service> Open(const std::wstring& name) override {
    // Noted before the call is passed on, so the entry carries the progress reached beforehand and
    // is there even when the open fails.
    Note("open " + testsupport::Narrow(name));
    return Wrap(real_->Open(name));
  }
  std::unique_ptr<repair::Service> Create(const repair::ServiceDefinition& definition) override {
    Note("create " + testsupport::Narrow(definition.name));
    return Wrap(real_->Create(definition));
  }

 private:
  // Passes each service call on to the real service after noting it in the watch's list. It refers
  // to its watch, so a service must be released before the manager it came from.
  class Watched final : public repair::Service {
   public:
    Watched(std::unique_ptr<repair::Service> real, ProgressWatch& watch)
        : real_(std::move(real)), watch_(watch) {}
    bool QueryState(DWORD* state) override {
      watch_.Note("query");
      return real_->QueryState(state);
    }
    bool Start() override {
      watch_.Note("start");
      return real_->Start();
    }
    bool MarkForDeletion() override {
      watch_.Note("delete");
      return real_->MarkForDeletion();
    }

   private:
    std::unique_ptr<repair::Service> real_;
    ProgressWatch& watch_;
  };

  std::unique_ptr<repair::Service> Wrap(std::unique_ptr<repair::Service> real) {
    // A failed open or create stays null. Wrapped, it would look like a service that exists, and
    // the step would take another path.
    if (!real) return nullptr;
    return std::make_unique<Watched>(std::move(real), *this);
  }
  void Note(const std::string& call) {
    // Gives entries such as "start @40": the call, then the percentage at the moment it is made.
    calls_.push_back(call + " @" + std::to_string(state_.progress.load()));
  }

  std::unique_ptr<repair::ServiceManager> real_;
  const repair::RepairState& state_;
  std::vector<std::string>& calls_;
};

class RepairSteps : public testing::Test {
 protected:
  void SetUp() override {
    // Points the steps at the temporary folder, which stands for the one Mendral lies in. The rest
    // of env stays as constructed.
    env.ownFolder = [this] { return install.dir.Path(); };
  }

  std::wstring SafeProgram() const { return install.dir / L"RIVeroVova.exe"; }

  // "ZUZoreRev" installed from a program that can never start, RIVeroVova.exe beside Mendral.
  void InstallUnstartableService() {
    ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
    // The program that can't start gets the usual file name but in a subfolder. The path alone
    // then tells whether the service is still the old one or its replacement.
    ASSERT_TRUE(install.Add(L"RIVeroVova-nostart.exe", L"old\\RIVeroVova.exe"));
    ASSERT_TRUE(servicekit::Create(kSafe, Quoted(install.dir / L"old\\RIVeroVova.exe")));
  }
  std::wstring Quoted(const std::wstring& path) const { return L"\"" + path + L"\""; }

  // The service exactly as Mendral creates it.
  void ExpectCreatedByRepair() {
    servicekit::Config config;
    ASSERT_TRUE(servicekit::QueryConfig(kSafe, &config));
    // 0x110 is a service with its own process (0x10) that may interact with the desktop (0x100).
    // Start type 2 is automatic, and error control 0 ignores a failed start.
    EXPECT_EQ(config.type, 0x110u);
    EXPECT_EQ(config.startType, 2u);
    EXPECT_EQ(config.errorControl, 0u);
    EXPECT_EQ(config.binaryPath, Quoted(SafeProgram()));
    EXPECT_EQ(config.displayName, repairnames::kSafeDisplayName);
    EXPECT_EQ(config.account, L"LocalSystem");
    EXPECT_EQ(config.dependencies, L"");
    servicekit::RegValue description;
    // Read from the registry as raw bytes, so the value's type is checked along with its text.
    ASSERT_TRUE(servicekit::ReadServiceValue(kSafe, repairnames::kDescriptionValue, &description));
    EXPECT_EQ(description.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(description.bytes, servicekit::StringBytes(repairnames::kSafeDescription));
    // Waited for, since a start request returns before the service reports that it is running.
    EXPECT_TRUE(servicekit::WaitForState(kSafe, SERVICE_RUNNING, 10000));
  }

  servicekit::Install install;
  servicekit::ServicesClean clean;  // declared after install: services go before the folder
  repair::RepairState state;
  repair::RepairEnv env;
};

TEST_F(RepairSteps, MissingSafeServiceIsCreatedWithEveryPropertyAndStarted) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  // The step runs on the test's own thread, so status and progress are final when it returns.
  repair::RepairSafeService(state, env);
  EXPECT_EQ(state.status, repair::kSafeCreated);
  EXPECT_EQ(state.progress, 95);
  ExpectCreatedByRepair();
  // Checked here and not in ExpectCreatedByRepair, because a service that replaces an unstartable
  // one gets no group.
  servicekit::RegValue group;
  ASSERT_TRUE(servicekit::ReadServiceValue(kSafe, repairnames::kGroupValue, &group));
  EXPECT_EQ(group.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(group.bytes, servicekit::StringBytes(repairnames::kSafeGroup));
}

TEST_F(RepairSteps, RunningSafeServiceIsLeftAsItIs) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  // The service is made with demand start and its own name as display name. A service created by
  // the repair differs in both, so a rewrite would show below.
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
  // An unchanged process id rules out a stop and a new start in between.
  EXPECT_EQ(servicekit::ProcessId(kSafe), pid);
  servicekit::RegValue value;
  // Nothing but the repair's create path writes a description here, so its absence shows that the
  // path was not taken.
  EXPECT_FALSE(servicekit::ReadServiceValue(kSafe, repairnames::kDescriptionValue, &value));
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
  // As with the running service, no description means that the service was started and not created
  // again.
  servicekit::RegValue value;
  EXPECT_FALSE(servicekit::ReadServiceValue(kSafe, repairnames::kDescriptionValue, &value));
}

TEST_F(RepairSteps, UnstartableSafeServiceIsReplacedWithDescriptionOnly) {
  // ASSERT in a helper returns only from the helper; this wrapper ends the test too when the
  // arrangement fails.
  ASSERT_NO_FATAL_FAILURE(InstallUnstartableService());
  repair::RepairSafeService(state, env);
  EXPECT_EQ(state.status, repair::kSafeCreated);
  EXPECT_EQ(state.progress, 95);
  ExpectCreatedByRepair();
  // The one difference from a service that was missing at first: the replacement carries the
  // description but no group.
  servicekit::RegValue group;
  EXPECT_FALSE(servicekit::ReadServiceValue(kSafe, repairnames::kGroupValue, &group));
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
  // Progress stays at 10, the value at which the new service was to be created.
  EXPECT_EQ(state.progress, 10);
  // Closing the last handles lets the manager finish the deletion, which the polling below then
  // sees.
  CloseServiceHandle(held);
  CloseServiceHandle(manager);
  EXPECT_TRUE(testsupport::WaitUntil([] { return !servicekit::Exists(kSafe); }, 10000));
}

TEST_F(RepairSteps, CreateRefusedForATakenDisplayName) {
  ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The manager refuses a second service with the same display name. The decoy's service name is a
  // different one, so the step still finds its own service missing and gets as far as the create
  // call.
  SC_HANDLE decoy = CreateServiceW(manager, L"LumetraDecoy", L"ZQ Safe Service",
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                   Quoted(SafeProgram()).c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
  ASSERT_NE(decoy, nullptr);
  repair::RepairSafeService(state, env);
  // DeleteService only marks the decoy; it goes when its handle is closed on the next line.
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
  // Each row breaks one thing. The last two put the program in place, so that a missing file can't
  // be what stops the step.
  const Case cases[] = {
      {"RIVeroVova.exe missing", false, false, false, repair::kNoSafeProgram},
      {"folder unknown", true, false, true, repair::kNoFolder},
      {"manager refuses to open", true, true, false, repair::kNoManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what an earlier case left behind. In the first case there is nothing to delete, and
    // the failed call does no harm.
    DeleteFileW((install.dir / L"RIVeroVova.exe").c_str());
    if (c.withProgram) {
      ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
    }
    // A copy, so the functions replaced below don't carry over to the next case.
    repair::RepairEnv caseEnv = env;
    // A null manager stands for one that refuses to open, and an empty string below for a folder
    // that can't be found out.
    if (c.noManager) caseEnv.openManager = [] { return nullptr; };
    if (c.noFolder) caseEnv.ownFolder = [] { return std::wstring(); };
    repair::RepairState caseState;
    repair::RepairSafeService(caseState, caseEnv);
    EXPECT_EQ(caseState.status, c.status);
    EXPECT_EQ(caseState.progress, 5);
    EXPECT_FALSE(servicekit::Exists(kSafe));
    // Each of these codes needs a text, since the driver ends them with a message.
    EXPECT_NE(repair::StatusMessage(c.status), nullptr);
  }
}

TEST_F(RepairSteps, RvsafetyIsInstalledByItsOwnProgramAndStarted) {
  ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
  // No service exists yet. The step runs rvsafety.exe, which registers itself, and then starts the
  // service; the path checked below is the one that program entered.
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
  // The service is already registered but stopped, so only the start is left to do.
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
  // The second row has the program in place, so the refused manager is the only obstacle.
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
    // Status and progress are those of a success; only the missing service tells the difference.
    EXPECT_EQ(caseState.status, repair::kRvsafetyDone);
    EXPECT_EQ(caseState.progress, 100);
    EXPECT_FALSE(servicekit::Exists(kRvsafety));
  }
}

TEST_F(RepairSteps, ProgressAdvancesInTheOrderOfTheSteps) {
  struct Case {
    const char* what;
    // Run inside the loop just before the step, not while the table is built, so each case finds
    // only its own arrangement.
    std::function<void()> arrange;
    bool step2;
    std::vector<std::string> calls;
    int32_t status;
    int32_t progress;
  };
  // Each entry shows the progress at the time of a call. A missing service is created at 10 and
  // started at 40, while a replacement is started at 90. In the rvsafety case the first open finds
  // nothing; the program then installs the service, and the second open at 96 finds it.
  const Case cases[] = {
      {"ZUZoreRev missing",
       [this] { ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe")); },
       false,
       {"manager @5", "open ZUZoreRev @10", "create ZUZoreRev @10", "start @40"},
       repair::kSafeCreated, 95},
      {"ZUZoreRev running",
       [this] {
         ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
         ASSERT_TRUE(servicekit::Create(kSafe, Quoted(SafeProgram())));
         ASSERT_TRUE(servicekit::Start(kSafe));
         // The step has to find the service running. One that is still starting would report
         // another state.
         ASSERT_TRUE(servicekit::WaitForState(kSafe, SERVICE_RUNNING, 10000));
       },
       false, {"manager @5", "open ZUZoreRev @10", "query @10"}, repair::kSafeWasRunning, 95},
      {"ZUZoreRev stopped",
       [this] {
         ASSERT_TRUE(install.Add(L"RIVeroVova.exe", L"RIVeroVova.exe"));
         ASSERT_TRUE(servicekit::Create(kSafe, Quoted(SafeProgram())));
       },
       false, {"manager @5", "open ZUZoreRev @10", "query @10", "start @10"},
       repair::kSafeStarted, 95},
      {"ZUZoreRev unstartable", [this] { InstallUnstartableService(); }, false,
       {"manager @5", "open ZUZoreRev @10", "query @10", "start @10", "delete @10",
        "create ZUZoreRev @10", "start @90"},
       repair::kSafeCreated, 95},
      {"rvsafety installed by its program",
       [this] { ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe")); },
       true, {"manager @95", "open rvsafety @96", "open rvsafety @96", "query @97", "start @98"},
       repair::kRvsafetyDone, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    repair::RepairState caseState;
    std::vector<std::string> calls;
    repair::RepairEnv watched = env;
    // Wraps the real manager, so the calls take effect and are noted as well. The lambda refers to
    // caseState and calls, which is why each case has its own.
    watched.openManager = [&] {
      return std::make_unique<ProgressWatch>(repair::OpenSystemServiceManager(), caseState, calls);
    };
    if (c.step2) {
      repair::RepairRvsafetyService(caseState, watched);
    } else {
      repair::RepairSafeService(caseState, watched);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(caseState.status, c.status);
    EXPECT_EQ(caseState.progress, c.progress);
    // A name that is still taken would make the next case's create fail, so both services go after
    // each case.
    servicekit::Remove(kSafe);
    servicekit::Remove(kRvsafety);
  }
}

TEST_F(RepairSteps, AnInstallerThatHangsIsWaitedForFiveSecondsOnly) {
  ASSERT_TRUE(install.Add(L"rvsafety-hang.exe", L"rvsafety.exe"));
  // Made before the step starts, so the event exists when the hanging installer looks for it. It
  // is manual-reset and not set at first.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"LumetraRepairTest.HangRelease");
  ASSERT_NE(release, nullptr);
  ULONGLONG start = GetTickCount64();
  repair::RepairRvsafetyService(state, env);
  ULONGLONG waited = GetTickCount64() - start;
  // The bounds leave 200 ms below five seconds for timer steps and four seconds above for a slow
  // machine.
  EXPECT_GE(waited, 4800u);
  EXPECT_LT(waited, 9000u);
  EXPECT_EQ(state.status, repair::kRvsafetyDone);
  EXPECT_EQ(state.progress, 100);
  // The installer was still waiting when the step gave up, so it has registered nothing.
  EXPECT_FALSE(servicekit::Exists(kRvsafety));
  // Let the installer go and wait until its program file is free again.
  SetEvent(release);
  // Windows doesn't delete the file of a running program, so a successful delete shows that the
  // installer has ended. It also leaves the folder free to be removed.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return DeleteFileW((install.dir / L"rvsafety.exe").c_str()) != FALSE; }, 10000));
  CloseHandle(release);
}

TEST_F(RepairSteps, ARunningRvsafetyIsLeftAsItIs) {
  ASSERT_TRUE(install.Add(L"rvsafety.exe", L"rvsafety.exe"));
  ASSERT_TRUE(servicekit::Create(kRvsafety, Quoted(install.dir / L"rvsafety.exe")));
  ASSERT_TRUE(servicekit::Start(kRvsafety));
  // The process id is read only once the service runs; a stopped service has id 0, which would
  // make the comparison below worthless.
  ASSERT_TRUE(servicekit::WaitForState(kRvsafety, SERVICE_RUNNING, 10000));
  DWORD pid = servicekit::ProcessId(kRvsafety);
  ASSERT_NE(pid, 0u);
  repair::RepairRvsafetyService(state, env);
  EXPECT_EQ(state.status, repair::kRvsafetyDone);
  EXPECT_EQ(servicekit::State(kRvsafety), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(servicekit::ProcessId(kRvsafety), pid) << "not started again";
}

}  // namespace
