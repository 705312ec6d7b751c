/*
 * Counts a callback as a sample or an error on the FrameCounter in its user data, except a pose
 * error, which goes through a global pointer to the counter constructed last.
 */
#include "frame_counter.h"

namespace bench {
namespace {

std::atomic<FrameCounter*> g_errorCounter{nullptr};

}  // namespace

FrameCounter::FrameCounter() { g_errorCounter.store(this); }

FrameCounter::~FrameCounter() {
  FrameCounter* self = this;
  // Clears the pointer only if it still names this counter, so a later one stays registered.
  g_errorCounter.compare_exchange_strong(self, nullptr);
}

void SDQ_CALL CountPose(int32_t count, const float*, const float*, const float (*)[3], double,
                        double, void* counter) {
  if (count < 0) {
    if (FrameCounter* errors = g_errorCounter.load()) errors->OnError();
  } else {
    static_cast<FrameCounter*>(counter)->OnSample();
  }
}

void SDQ_CALL CountImu(uint32_t, const uint8_t*, const uint8_t*, const void*, double, double,
                       double, void* counter) {
  static_cast<FrameCounter*>(counter)->OnSample();
}

void CountFrame(void* counter, const uint8_t*, uint32_t result) {
  if (result != 0) {
    static_cast<FrameCounter*>(counter)->OnError();
  } else {
    static_cast<FrameCounter*>(counter)->OnSample();
  }
}

}  // namespace bench
