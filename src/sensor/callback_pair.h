// A callback and its user pointer, registered by host threads while the
// reader thread delivers. The reader must take both as one consistent pair,
// so a callback never sees the user pointer of another registration, and it
// must never wait for a host thread, which may be preempted in the middle of
// a registration while the reader runs at time-critical priority.
//
// So a registration fills the spare one of two slots, under a sequence
// counter of that slot, and then makes it the current one. The reader takes
// the current slot; a registration under way writes only the other one. The
// reader retries only when, between its two looks at a slot's counter, one
// registration has made that slot spare and a second one has begun to fill
// it: registrations that go on making progress, never one that stands still.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Where a registration may stand still: between the callback and its user
// pointer. Tests put a pause there; the library does nothing.
struct NoStoreHooks {
  static void Midway() {}
};

template <typename Callback, typename StoreHooks = NoStoreHooks>
class CallbackPair {
 public:
  void Store(Callback callback, void* userData) {
    std::lock_guard<std::mutex> lock(writers_);
    const uint32_t spare = 1u - current_.load(std::memory_order_relaxed);
    Slot& slot = slots_[spare];
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    // Release stores: a reader that sees either new value also sees the odd
    // sequence stored before it, and retries.
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    slot.callback.store(callback, std::memory_order_release);
    StoreHooks::Midway();
    slot.userData.store(userData, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
    current_.store(spare, std::memory_order_release);
  }

  // The callback alone, for deliveries that hand no user pointer on.
  Callback LoadCallback() const {
    return slots_[current_.load(std::memory_order_acquire)].callback.load(
        std::memory_order_acquire);
  }

  Callback Load(void** userData) const {
    for (;;) {
      const Slot& slot = slots_[current_.load(std::memory_order_acquire)];
      const uint32_t before = slot.sequence.load(std::memory_order_acquire);
      Callback callback = slot.callback.load(std::memory_order_acquire);
      void* user = slot.userData.load(std::memory_order_acquire);
      if ((before & 1u) == 0 && slot.sequence.load(std::memory_order_relaxed) == before) {
        *userData = user;
        return callback;
      }
    }
  }

 private:
  struct Slot {
    std::atomic<uint32_t> sequence{0};
    std::atomic<Callback> callback{nullptr};
    std::atomic<void*> userData{nullptr};
  };

  std::mutex writers_;
  std::atomic<uint32_t> current_{0};
  Slot slots_[2];
};
