// Bursts of read errors: how late the next pose comes after them.
#include <algorithm>
#include <atomic>

#include "frames.h"
#include "instruments.h"
#include "run.h"
#include "sides.h"

namespace bench {
namespace {

// A read error that is reported every time it happens (ERROR_GEN_FAILURE).
constexpr uint32_t kReadError = 31;

// When the latest pose arrived, noted on the delivering thread.
class PoseArrivals {
 public:
  void OnPose() {
    lastNs_.store(NowNs(), std::memory_order_relaxed);
    poses_.store(poses_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  uint64_t poses() const { return poses_.load(std::memory_order_acquire); }
  uint64_t lastNs() const { return lastNs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> lastNs_{0};
  std::atomic<uint64_t> poses_{0};
};

void SDQ_CALL ArrivedPose(int32_t count, const float*, const float*, const float (*)[3], double,
                          double, void* arrivals) {
  if (count >= 0) static_cast<PoseArrivals*>(arrivals)->OnPose();
}

void ArrivedFrame(void* arrivals, const uint8_t* frame, uint32_t result, uint64_t) {
  if (result == 0 && frames::FrameType(frame) == frames::kTypePose) {
    static_cast<PoseArrivals*>(arrivals)->OnPose();
  }
}

// Sends `pose` after the errors, so that it is due at once; returns how late
// it arrived, in ns.
uint64_t NextPoseLateNs(EmulatedDevice& device, const PoseArrivals& arrivals, unsigned errors) {
  const uint64_t posesBefore = arrivals.poses();
  const uint64_t dueNs = NowNs();
  if (errors > 0) device.device().InjectReadErrors(kReadError, errors);
  device.device().SendPose({});
  if (!WaitFor([&] { return arrivals.poses() > posesBefore; }, kPatienceNs)) {
    throw MeasurementError("the pose after a burst of read errors never arrived");
  }
  return arrivals.lastNs() - dueNs;
}

}  // namespace

BurstResult MeasureBursts(const Plan& plan, Side side) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  PoseArrivals arrivals;
  HostSide host(side, device, {ArrivedPose, nullptr, ArrivedFrame, &arrivals});
  host.StartVrMode();
  NextPoseLateNs(device, arrivals, 0);  // the path warmed up
  BurstResult result;
  for (unsigned errors : plan.burstErrors) {
    uint64_t worstNs = 0;
    for (unsigned repeat = 0; repeat < plan.burstRepeats; ++repeat) {
      worstNs = std::max(worstNs, NextPoseLateNs(device, arrivals, errors));
    }
    result.nextPoseLateMs.push_back(static_cast<double>(worstNs) / kNsPerMs);
  }
  return result;
}

}  // namespace bench
