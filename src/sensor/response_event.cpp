#include "sensor/response_event.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace {

// Tells the processor that this is a spin, which saves power and frees the
// core's shared resources for its other hardware thread.
void PauseProcessor() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
  _mm_pause();
#endif
}

}  // namespace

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
  // wake-up cost: a short spin first takes most answers without either. It
  // looks at the flags between processor pauses, so it sees the answer as
  // soon as it is stored, and yields only now and then, so it never holds
  // back a reader that shares its core: a yield on every look would hand the
  // core away, on a busy machine for longer than the answer takes. An answer
  // seen while spinning needs no lock: the setter may still hold it.
  constexpr unsigned kLooksPerYield = 64;
  const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  for (unsigned look = 1;; ++look) {
    if (cancelled_.load()) {
      return WaitResult::Cancelled;
    }
    if (signaled_.load()) {
      return WaitResult::Signaled;
    }
    PauseProcessor();
    if (look % kLooksPerYield != 0) {
      continue;
    }
    if (std::chrono::steady_clock::now() >= spinEnd) {
      break;
    }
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
