/*
 * Runs Execute on its own Win32 thread and ties that thread to the object: destroying or
 * terminating the object ends a thread that still runs.
 */
#include "Tthread.h"

namespace brannix {

TCThread::TCThread(bool createSuspended) : suspended_(createSuspended) {
  handle_.reset(CreateThread(nullptr, 0, &TCThread::ThreadRoutine, this,
                             createSuspended ? CREATE_SUSPENDED : 0, &threadId_));
  if (!handle_) suspended_ = false;
}

TCThread::~TCThread() { CloseThread(true); }

DWORD WINAPI TCThread::ThreadRoutine(void* self) {
  TCThread* thread = static_cast<TCThread*>(self);
  thread->Execute();
  // Set before EndOfThread, because no member is touched here once that clean-up has run.
  InterlockedExchange(&thread->finished_, 1);
  if (thread->cleanUpOnEnd_) {
    thread->EndOfThread();
    return 0;
  }
  thread->result_ = 0;
  return 0;
}

void TCThread::CloseThread(bool force) {
  if (!handle_) return;
  // A wait of 0 only polls: a time-out means the thread still runs. Ended by force, it runs no
  // destructors of its own stack objects.
  if (force && WaitForSingleObject(handle_.get(), 0) == WAIT_TIMEOUT) {
    TerminateThread(handle_.get(), 0);
  }
  handle_.reset();
}

void TCThread::Terminate() {
  CloseThread(true);
  InterlockedExchange(&terminated_, 1);
}

void TCThread::Resume() {
  if (suspended_ && handle_) {
    ResumeThread(handle_.get());
    suspended_ = false;
  }
}

void TCThread::Suspend() {
  if (!suspended_ && handle_) {
    SuspendThread(handle_.get());
    suspended_ = true;
  }
}

bool TCThread::WaitEnd(DWORD ms) const {
  return !handle_ || WaitForSingleObject(handle_.get(), ms) != WAIT_TIMEOUT;
}

}  // namespace brannix
