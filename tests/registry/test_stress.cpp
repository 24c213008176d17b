// Several processes registering, posting and fetching at once: every message arrives
// exactly once and no registration is lost.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RegistryTestSupport.h"

namespace {

constexpr uint32_t kReceivers[] = {1000, 1001, 1002, 1003};
constexpr uint32_t kChurners[] = {1004, 1005, 1099};
constexpr unsigned kSenders = 4;
constexpr unsigned kPerTarget = 400;  // from each sender to each receiver
constexpr unsigned kChurnRounds = 100;

TEST(Stress, EveryMessageOnceNoRegistrationLost) {
  sharetest::ShareLibrary lib(sharetest::LibraryPath());
  ASSERT_TRUE(lib.Loaded());
  ITShareObj* keeper = lib.Create();
  ASSERT_TRUE(keeper && keeper->AttachShare());
  sharetest::SegmentView view;
  ASSERT_TRUE(view.Ok());
  view.Reset();
  testsupport::TempDir temp(L"sablink_stress");

  // Receivers start together, so their claims of records race each other.
  sharetest::Registrant receivers[std::size(kReceivers)];
  for (size_t i = 0; i < std::size(kReceivers); ++i) {
    std::wstring log = temp / (std::to_wstring(kReceivers[i]) + L".log");
    ASSERT_TRUE(receivers[i].Launch(kReceivers[i], L"--log " + testsupport::Quote(log)));
  }
  for (size_t i = 0; i < std::size(kReceivers); ++i) {
    ASSERT_TRUE(receivers[i].WaitReady()) << kReceivers[i];
  }

  // Churners register and release over and over, senders post, all at the same time.
  sharetest::Registrant churners[std::size(kChurners)];
  for (size_t i = 0; i < std::size(kChurners); ++i) {
    ASSERT_TRUE(churners[i].Launch(kChurners[i], L"--churn " + std::to_wstring(kChurnRounds)));
  }
  std::vector<std::unique_ptr<testsupport::ChildProcess>> senders;
  for (unsigned tag = 1; tag <= kSenders; ++tag) {
    senders.push_back(std::make_unique<testsupport::ChildProcess>());
    ASSERT_TRUE(senders.back()->Start(
        sharetest::SenderCommand(L"--to 1000,1001,1002,1003 --count " +
                                 std::to_wstring(kPerTarget) + L" --tag " +
                                 std::to_wstring(tag) + L" --for 60000"),
        L"", SW_HIDE));
  }
  for (size_t i = 0; i < senders.size(); ++i) {
    DWORD code = 0xDEADBEEF;
    ASSERT_TRUE(senders[i]->Wait(90000, &code)) << "sender " << i + 1 << " did not end";
    EXPECT_EQ(code, 0u) << "sender " << i + 1;
  }
  for (size_t i = 0; i < std::size(kChurners); ++i) {
    EXPECT_EQ(churners[i].WaitExit(90000), 0u) << "churner " << kChurners[i];
  }

  // Every receiver still holds its own record, under its own event.
  for (size_t i = 0; i < std::size(kReceivers); ++i) {
    int slot = view.Find(kReceivers[i]);
    ASSERT_GE(slot, 0) << kReceivers[i];
    EXPECT_EQ(view.Name(slot), receivers[i].Event());
  }
  for (uint32_t id : kChurners) EXPECT_EQ(view.Find(id), -1) << id;

  // Quit only once a receiver has taken everything: a fetch takes the lowest occupied
  // buffer, so a quit posted while messages still wait could overtake them. A message that
  // was lost leaves this wait at its limit, and the count below fails.
  for (uint32_t id : kReceivers) {
    std::wstring log = temp / (std::to_wstring(id) + L".log");
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return sharetest::LogLines(log).size() >= kSenders * kPerTarget; }, 20000))
        << id;
  }
  for (uint32_t id : kReceivers) {
    ShareMsg quit = sharetest::MakeMessage(id, sharetest::kQuitCode);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return keeper->PostAppMsg(id, &quit); }, 10000));
  }
  for (auto& receiver : receivers) EXPECT_EQ(receiver.WaitExit(), 0u);

  for (uint32_t id : kReceivers) {
    SCOPED_TRACE(id);
    std::map<std::pair<unsigned, unsigned>, int> seen;
    for (const std::string& line : sharetest::LogLines(temp / (std::to_wstring(id) + L".log"))) {
      unsigned target = 0, code = 0, tag = 0, seq = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%u %u %u %u", &target, &code, &tag, &seq), 4) << line;
      EXPECT_EQ(target, id);
      ++seen[{tag, seq}];
    }
    EXPECT_EQ(seen.size(), kSenders * kPerTarget);
    for (const auto& [key, n] : seen) {
      EXPECT_EQ(n, 1) << "tag " << key.first << " seq " << key.second;
      EXPECT_TRUE(key.first >= 1 && key.first <= kSenders && key.second >= 1 &&
                  key.second <= kPerTarget);
    }
  }
  view.Reset();
  keeper->Release();
}

}  // namespace
