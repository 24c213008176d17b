// TAntiFreeze, the anti-freeze companion of the HTTP client: while a request runs on the UI
// thread (the one that serves TThread::Synchronize) it keeps that thread's message loop
// served, the request itself running on a helper thread meanwhile. The newest active one
// counts. With OnlyWhenIdle false it serves everything (input, posted messages, synchronised
// calls); with true only the loop's idle work: paint, timers and sent messages, holding the
// rest back until the request is done. Requests on worker threads never need it.
#pragma once
#include "runtime/Classes.h"
#include "runtime/LoopServer.h"

class TAntiFreeze : public TComponent, public TLoopServer {
 public:
  explicit TAntiFreeze(TComponent* owner) : TComponent(owner) {}
  bool Active() const override { return FActive; }
  void SetActive(bool value) { FActive = value; }
  bool OnlyWhenIdle() const { return FOnlyWhenIdle; }
  void SetOnlyWhenIdle(bool value) { FOnlyWhenIdle = value; }

  // The anti-freeze in charge now, or null.
  static TAntiFreeze* Current() { return dynamic_cast<TAntiFreeze*>(TLoopServer::Current()); }
  // Serves the calling thread's loop once, as OnlyWhenIdle says.
  void Serve() override;
  unsigned WakeMask() const override;

 private:
  bool FActive = true;
  bool FOnlyWhenIdle = true;
};
