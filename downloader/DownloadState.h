// The download's states, its receivers' statuses and the monitor's verdict over them: the
// rules of judging a segmented download, without threads or timers. Compiles in the Windows
// and the native build. The values are the component's own numbers: keep them.
#pragma once
#include <optional>

namespace brannix {

enum class DownloadState : long {
  kIdle = 0,         // nothing started
  kStarting = 1,     // receivers being started; the monitor has not judged them yet
  kDownloading = 2,  // at least one receiver requests or receives
  kStopped = 3,      // every receiver stopped on the host's request
  kFailed = 4,       // none runs, and not all are done nor all stopped
  kCompleted = 5,    // every segment complete, record file renamed
};

enum class ReceiverStatus : long {
  kCreated = 0,     // its routine has not begun
  kRequesting = 1,  // request sent or being sent, header awaited
  kReceiving = 2,   // receiving its range
  kStopped = 3,     // stopped by the run flag with bytes still missing
  kFailed = 4,      // send, header, status line or receive failed
  kDone = 5,        // its segment is complete
};

// The host's view (GetState): 0 idle, 1 downloading (starting too), 2 stopped, 3 failed,
// 4 completed.
int HostState(DownloadState state);

// The monitor's verdict over the receivers of segments 0 .. count - 1. A segment without a
// receiver (its connection failed) is nullopt and counts in no group; a receiver that has
// not begun yet still will write, so it counts as running. All done: completed; else all
// stopped: stopped; else any running: downloading; else failed.
DownloadState MonitorVerdict(const std::optional<ReceiverStatus>* receivers, int count);

}  // namespace brannix
