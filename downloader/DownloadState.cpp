/*
 * Pure mappings from receiver statuses to one download state and from a state to the host's
 * number; both depend on nothing but their arguments.
 */
#include "DownloadState.h"

namespace brannix {

int HostState(DownloadState state) {
  switch (state) {
    case DownloadState::kStarting:
    case DownloadState::kDownloading: return 1;
    case DownloadState::kStopped: return 2;
    case DownloadState::kFailed: return 3;
    case DownloadState::kCompleted: return 4;
    case DownloadState::kIdle: break;
  }
  return 0;
}

DownloadState MonitorVerdict(const std::optional<ReceiverStatus>* receivers, int count) {
  int running = 0, stopped = 0, done = 0;
  for (int k = 0; k < count; ++k) {
    if (!receivers[k]) continue;
    switch (*receivers[k]) {
      case ReceiverStatus::kCreated:
      case ReceiverStatus::kRequesting:
      case ReceiverStatus::kReceiving: ++running; break;
      case ReceiverStatus::kStopped: ++stopped; break;
      case ReceiverStatus::kDone: ++done; break;
      case ReceiverStatus::kFailed: break;
    }
  }
  // With count 4, three done and one stopped reach neither full count and none runs, so the
  // verdict is failed. A nullopt segment also keeps both below count.
  if (done == count) return DownloadState::kCompleted;
  if (stopped == count) return DownloadState::kStopped;
  if (running > 0) return DownloadState::kDownloading;
  return DownloadState::kFailed;
}

}  // namespace brannix
