// TLoopServer: what a blocking call made on the UI thread asks to keep that thread's message
// loop served while it waits (the HTTP client's request is one such call). The UI layer's
// anti-freeze is the loop server; the runtime only keeps the register, so that the callers
// need no window code. Created and freed on the UI thread; the newest active one counts.
#pragma once

class TLoopServer {
 public:
  // The loop server in charge now, or null.
  static TLoopServer* Current();

  virtual bool Active() const = 0;
  // Serves the calling thread's loop once.
  virtual void Serve() = 0;
  // The messages (QS_ flags) whose arrival should wake a waiting call to call Serve.
  virtual unsigned WakeMask() const = 0;

 protected:
  TLoopServer();
  ~TLoopServer();
  TLoopServer(const TLoopServer&) = delete;
  TLoopServer& operator=(const TLoopServer&) = delete;
};
