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
