// A callback and its user pointer, registered by host threads while the
// reader thread delivers. A sequence counter lets the reader take both as one
// consistent pair without a lock, so a callback never sees the user pointer
// of another registration.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

template <typename Callback>
class CallbackPair {
 public:
  void Store(Callback callback, void* userData) {
    std::lock_guard<std::mutex> lock(writers_);
    uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    // Release stores: a reader that sees either new value also sees the odd
    // sequence stored before it, and retries.
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    callback_.store(callback, std::memory_order_release);
    userData_.store(userData, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  // The callback alone, for deliveries that hand no user pointer on.
  Callback LoadCallback() const { return callback_.load(std::memory_order_acquire); }

  Callback Load(void** userData) const {
    for (;;) {
      uint32_t before = sequence_.load(std::memory_order_acquire);
      Callback callback = callback_.load(std::memory_order_acquire);
      void* user = userData_.load(std::memory_order_acquire);
      if ((before & 1u) == 0 && sequence_.load(std::memory_order_relaxed) == before) {
        *userData = user;
        return callback;
      }
    }
  }

 private:
  std::mutex writers_;
  std::atomic<uint32_t> sequence_{0};
  std::atomic<Callback> callback_{nullptr};
  std::atomic<void*> userData_{nullptr};
};
