#include "stream/delivery.h"

#include <algorithm>

#include "diagnostics/logging.h"
#include "protocol/pose_record.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

namespace {

constexpr double kGapCeilingNs = 2000000000.0;

// A negative count means an error notification and nothing else: a pose's
// count wraps to 0 after 2^31 - 1 instead of turning negative, and every
// error code, however large, is negated within range.
constexpr uint32_t kPoseCountMask = 0x7FFFFFFFu;

// Clamping first keeps the result within -1 to -2147483647: 0 gives -1, 121 gives -121.
int32_t NegatedError(uint32_t error) {
  return -static_cast<int32_t>(std::clamp<uint32_t>(error, 1u, kPoseCountMask));
}

}  // namespace

// Converting to double before scaling matters: at 10 MHz a 64-bit integer product would overflow
// after about 15 minutes of ticks.
double HostTimeNs() {
  return static_cast<double>(platform::PerformanceCounter()) * 1000000000.0 /
         static_cast<double>(platform::PerformanceFrequency());
}

void DeliverPose(CSensorData& sensor, ReaderRun& run, const uint8_t* record) {
  double now = HostTimeNs();
  double gap = now - run.lastPoseTime;
  // A gap over two seconds counts as a pause in the stream, so it can't become the maximum.
  if (gap > kGapCeilingNs) {
    gap = 0.0;
  }
  const auto count =
      static_cast<int32_t>(g_poseCount.load(std::memory_order_relaxed) & kPoseCountMask);
  if (count > 0 && gap > run.largestGap) {
    g_logging.Log(LOG_INFO, "Max interval of bulk frames: %lf (ns)", gap);
    run.largestGap = gap;
  }
  run.lastPoseTime = now;
  run.poseRecord = record;
  if (sensor.m_bRawDataEnabled.load(std::memory_order_acquire) != 0) {
    sensor.WriteRawPoseLine(record);
  }
  // Packs the 16-byte slots into the contiguous float[3] rows the callback takes.
  float vectors[kPoseVectorSlots][3];
  for (size_t slot = 0; slot < kPoseVectorSlots; ++slot) {
    const uint8_t* at = record + kPoseVectorsOffset + slot * kPoseVectorSlotSize;
    for (size_t axis = 0; axis < 3; ++axis) {
      vectors[slot][axis] = LoadLeFloat(at + axis * 4);
    }
  }
  void* userData = nullptr;
  if (PoseCallback callback = sensor.m_pfnPoseCallback.Load(&userData)) {
    callback(count, reinterpret_cast<const float*>(record + kPoseOrientationOffset),
             reinterpret_cast<const float*>(record + kPosePositionOffset), vectors,
             static_cast<double>(LoadLe64(record + kPoseTimestampOffset)), HostTimeNs(), userData);
  }
  // Advances without a callback too, so the count numbers poses received, not poses delivered.
  g_poseCount.fetch_add(1, std::memory_order_relaxed);
}

void DeliverImu(CSensorData& sensor, const uint8_t* record) {
  void* userData = nullptr;
  if (ImuCallback callback = sensor.m_pfnImuCallback.Load(&userData)) {
    callback(g_imuCount.load(std::memory_order_relaxed), record + kImuData1Offset,
             record + kImuData2Offset, nullptr, 0.0,
             static_cast<double>(static_cast<int64_t>(LoadLe64(record + kImuTimestampOffset))),
             HostTimeNs(), userData);
  }
  g_imuCount.fetch_add(1, std::memory_order_relaxed);
}

// Before the run's first pose the record is null, and adding the position offset to it must be
// avoided.
void NotifyReadError(CSensorData& sensor, const ReaderRun& run, uint32_t error) {
  if (PoseCallback callback = sensor.m_pfnPoseCallback.LoadCallback()) {
    const uint8_t* record = run.poseRecord;
    callback(
        NegatedError(error), reinterpret_cast<const float*>(record),
        record == nullptr ? nullptr : reinterpret_cast<const float*>(record + kPosePositionOffset),
        nullptr, 0.0, 0.0, nullptr);
  }
}
