// ReceiverSink: all that a receiver may reach of its download: the run flag, the writes of
// its segment's bytes, the error text, the word that the server's file has changed, and
// its own end.
#pragma once
#include <windows.h>

#include "ErrorText.h"

namespace brannix {

class ReceiverSink {
 public:
  virtual bool Running() const = 0;
  // Writes count bytes of segment's body where the segment stands and counts them as
  // received; nothing once the run flag has dropped. Returns the bytes written and counted;
  // failed is set when the file took fewer than count.
  virtual DWORD Write(int segment, const char* data, DWORD count, bool* failed) = 0;
  // A window of the file where the segment's next bytes (at most *want, shortened to the
  // window) can be received in place, or null (then Write). Nothing there counts before
  // Commit.
  virtual char* Window(int segment, DWORD* want) = 0;
  // Counts count bytes received into the segment's window; false, nothing counted, once
  // the run flag has dropped.
  virtual bool Commit(int segment, DWORD count) = 0;
  virtual ErrorText& Error() = 0;
  // Another file than the one being downloaded is on the server: once the receivers are
  // over, the download starts afresh from 0.
  virtual void FileChanged() = 0;
  // The receiver (or a segment that got none) is over; called once each.
  virtual void Ended() = 0;

 protected:
  ~ReceiverSink() = default;
};

}  // namespace brannix
