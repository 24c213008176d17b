// The monitor's verdict for every mix of receiver statuses, and the host's view of a state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DownloadState.h"

using namespace brannix;

namespace {

// One letter per segment: c created, q requesting, r receiving, s stopped, f failed,
// d done, - no receiver (its connection failed).
std::vector<std::optional<ReceiverStatus>> Receivers(const std::string& letters) {
  std::vector<std::optional<ReceiverStatus>> out;
  for (char c : letters) {
    switch (c) {
      case 'c': out.push_back(ReceiverStatus::kCreated); break;
      case 'q': out.push_back(ReceiverStatus::kRequesting); break;
      case 'r': out.push_back(ReceiverStatus::kReceiving); break;
      case 's': out.push_back(ReceiverStatus::kStopped); break;
      case 'f': out.push_back(ReceiverStatus::kFailed); break;
      case 'd': out.push_back(ReceiverStatus::kDone); break;
      default: out.push_back(std::nullopt); break;
    }
  }
  return out;
}

TEST(DownloadState, MonitorVerdicts) {
  struct Row {
    const char* receivers;
    DownloadState verdict;
  };
  const Row rows[] = {
      {"d", DownloadState::kCompleted},
      {"dddddddddd", DownloadState::kCompleted},
      {"ddd-", DownloadState::kFailed},  // a segment without a receiver never completes
      {"s", DownloadState::kStopped},
      {"sss", DownloadState::kStopped},
      {"sd", DownloadState::kFailed},  // done with stopped: failed, ContinueDownload resumes
      {"ds", DownloadState::kFailed},
      {"s-", DownloadState::kFailed},
      {"f", DownloadState::kFailed},
      {"fd", DownloadState::kFailed},
      {"fs", DownloadState::kFailed},
      {"-", DownloadState::kFailed},
      {"--", DownloadState::kFailed},
      {"c", DownloadState::kDownloading},  // not begun yet: it will still write
      {"q", DownloadState::kDownloading},
      {"r", DownloadState::kDownloading},
      {"rd", DownloadState::kDownloading},
      {"rs", DownloadState::kDownloading},
      {"rf", DownloadState::kDownloading},
      {"r-", DownloadState::kDownloading},
      {"fffffffffc", DownloadState::kDownloading},
      {"sdf-q", DownloadState::kDownloading},
      {"sdf-", DownloadState::kFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.receivers);
    std::vector<std::optional<ReceiverStatus>> receivers = Receivers(row.receivers);
    EXPECT_EQ(row.verdict, MonitorVerdict(receivers.data(), static_cast<int>(receivers.size())));
  }
}

// The documented numbers of the states, and GetState's translation of them.
TEST(DownloadState, NumbersAndTheHostsView) {
  struct Row {
    DownloadState state;
    long value;
    int host;
  };
  const Row rows[] = {
      {DownloadState::kIdle, 0, 0},    {DownloadState::kStarting, 1, 1},
      {DownloadState::kDownloading, 2, 1}, {DownloadState::kStopped, 3, 2},
      {DownloadState::kFailed, 4, 3},  {DownloadState::kCompleted, 5, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(row.value, static_cast<long>(row.state));
    EXPECT_EQ(row.host, HostState(row.state));
  }
  EXPECT_EQ(0, HostState(static_cast<DownloadState>(6)));
}

}  // namespace
