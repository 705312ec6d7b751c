// The manual-reset event on which a command transaction waits for its
// response. Cancel() ends every wait at once, also waits that begin later,
// until the event is made anew: closing the device uses it so that no
// transaction is left waiting on an event that goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ResponseEvent {
 public:
  enum class WaitResult { Signaled, TimedOut, Cancelled };

  void Create();
  void Set();
  void Reset();
  void Cancel();
  WaitResult Wait(uint32_t timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Written under mutex_; read without it only by the spin before a wait.
  std::atomic<bool> signaled_{false};
  std::atomic<bool> cancelled_{false};
};
