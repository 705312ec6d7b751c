#include "sensor/command_gate.h"

#include <chrono>

void CommandGate::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
}

bool CommandGate::Shut(uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  return WaitIdle(timeoutMs);
}

bool CommandGate::WaitIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return left_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !inFlight_; });
}

bool CommandGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_ = open_;
  return open_;
}

// Notified under the lock: whoever takes the lock after this, the closing
// included, is ordered after the notification.
void CommandGate::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_ = false;
  left_.notify_all();
}
