#include "command/response_event.h"

#include <chrono>
#include <thread>

void ResponseEvent::Create() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
  cancelled_ = false;
}

void ResponseEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  changed_.notify_all();
}

void ResponseEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

void ResponseEvent::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

ResponseEvent::WaitResult ResponseEvent::Wait(uint32_t timeoutMs) {
  // A device answers within tens of microseconds, about what a sleep and a
  // wake-up cost: a short spin first (yielding, so it never holds back the
  // reader that stores the answer) takes most answers without either.
  const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  while (!signaled_.load() && !cancelled_.load() && std::chrono::steady_clock::now() < spinEnd) {
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  bool ended = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return signaled_ || cancelled_; });
  if (cancelled_) {
    return WaitResult::Cancelled;
  }
  return ended ? WaitResult::Signaled : WaitResult::TimedOut;
}
