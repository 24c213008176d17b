// The repair driver's ticks: what it hands to the window, when it starts step 2 and how it
// ends the program, with the steps' shared state set by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RepairDriver.h"
#include "TestSupport.h"

namespace {

// Stands in for the window: percentages go to one list and the other calls, in order, to another,
// so a test can check the whole closing sequence with one comparison.
class RecordingSink final : public repair::RepairDriverSink {
 public:
  void SetRepairProgress(int percent) override { percents.push_back(percent); }
  void StopTimer() override { events.push_back("stop timer"); }
  void HideWindow() override { events.push_back("hide"); }
  void ShowMessage(const wchar_t* text) override {
    events.push_back("message " + testsupport::Narrow(text));
  }
  void End() override { events.push_back("end"); }

  std::vector<int> percents;
  std::vector<std::string> events;
};

// One driver with all it touches. The driver comes last because it is built from the state and
// sink above it, and its callback holds this object's address, so an instance must stay where it
// was made.
struct Driven {
  repair::RepairState state;
  RecordingSink sink;
  int step2Starts = 0;
  bool step2StartsOk = true;
  repair::RepairDriver driver{state, sink, [this] {
                                ++step2Starts;
                                return step2StartsOk;
                              }};

  // Plays the part of a repair step: stores what the step would report, then ticks once on the
  // same thread. True means the driver has ended the program.
  bool TickWith(int32_t status, int32_t progress) {
    state.status = status;
    state.progress = progress;
    return driver.Tick();
  }
};

TEST(RepairDriver, HandsEveryTicksPercentageToTheWindowAndStartsStep2Once) {
  Driven d;
  EXPECT_FALSE(d.TickWith(repair::kNotStarted, 0));
  EXPECT_FALSE(d.TickWith(repair::kWorking, 5));
  EXPECT_FALSE(d.TickWith(repair::kWorking, 40));
  // The callback only counts, so the kWorking seen below was put there by the driver. Without that
  // change the next tick would find kSafeCreated again.
  EXPECT_FALSE(d.TickWith(repair::kSafeCreated, 95));
  EXPECT_EQ(d.step2Starts, 1);
  EXPECT_EQ(d.state.status, repair::kWorking) << "later ticks must wait for step 2";
  EXPECT_FALSE(d.driver.Tick());
  EXPECT_FALSE(d.TickWith(repair::kWorking, 96));
  EXPECT_FALSE(d.TickWith(repair::kWorking, 98));
  EXPECT_TRUE(d.TickWith(repair::kRvsafetyDone, 100));
  EXPECT_TRUE(d.driver.Tick());  // ended: nothing more is done
  EXPECT_EQ(d.step2Starts, 1);
  // Nine ticks give eight percentages: the bare tick repeats 95, and the one after the end hands
  // over nothing.
  EXPECT_EQ(d.sink.percents, (std::vector<int>{0, 5, 40, 95, 95, 96, 98, 100}));
  EXPECT_EQ(d.sink.events, (std::vector<std::string>{"stop timer", "hide", "end"}));
}

TEST(RepairDriver, EveryStep1OutcomeStartsStep2) {
  for (int32_t status : {repair::kSafeCreated, repair::kSafeWasRunning, repair::kSafeStarted}) {
    SCOPED_TRACE(status);
    Driven d;
    EXPECT_FALSE(d.TickWith(status, 95));
    EXPECT_EQ(d.step2Starts, 1);
    EXPECT_TRUE(d.sink.events.empty());
  }
}

TEST(RepairDriver, Step2ThatCannotStartEndsAsAfterSuccess) {
  Driven d;
  d.step2StartsOk = false;
  // The tick that meets the refused start still returns false; the ending comes with the next one.
  EXPECT_FALSE(d.TickWith(repair::kSafeWasRunning, 95));
  EXPECT_TRUE(d.driver.Tick());
  EXPECT_EQ(d.sink.events, (std::vector<std::string>{"stop timer", "hide", "end"}));
}

TEST(RepairDriver, NegativeCodesShowTheirMessageAfterTheTimerStopped) {
  struct Case {
    int32_t status;
    const char* text;
  };
  const Case cases[] = {
      {repair::kNoManager, "不能打开服务管理器，无法修复服务！"},
      {repair::kNoFolder, "GetAppPath失败，无法修复服务！"},
      {repair::kNoSafeProgram, "找不到服务程序，请重新安装Corvane！"},
      {repair::kCreateFailed, "很抱歉，安装服务失败，请重启电脑后再做修复！"},
      {repair::kRvsafetyFailed, "安装rvsafety服务失败！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Driven d;
    // One tick is enough to end on a negative code, and its percentage is still handed over.
    EXPECT_TRUE(d.TickWith(c.status, 10));
    EXPECT_EQ(d.sink.percents, std::vector<int>{10});
    EXPECT_EQ(d.sink.events, (std::vector<std::string>{"stop timer", "hide",
                                                       std::string("message ") + c.text, "end"}));
    EXPECT_EQ(d.step2Starts, 0);
  }
}

TEST(RepairSwitches, AreSubstringsAndUninstallWins) {
  struct Case {
    const wchar_t* tail;
    bool uninstall;
    bool hide;
  };
  // "x-hidey" counts because "-hide" lies inside it. With both switches hide stays false. The last
  // row matches nothing: the dash and the lower case are both needed.
  const Case cases[] = {
      {L"", false, false},
      {L"-hide", false, true},
      {L"x-hidey", false, true},
      {L"-uninstall", true, false},
      {L"-hide -uninstall", true, false},
      {L"/uninstall -HIDE", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Narrow(c.tail));
    repair::Switches s = repair::ParseSwitches(c.tail);
    EXPECT_EQ(s.uninstall, c.uninstall);
    EXPECT_EQ(s.hide, c.hide);
  }
}

}  // namespace
