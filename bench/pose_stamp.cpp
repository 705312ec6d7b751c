/*
 * Writes a send stamp into a pose and reads it back, from the vectors given to a callback or from
 * the raw record. The three functions must agree on the slot and on its order: sequence first, lag
 * second.
 */
#include "pose_stamp.h"

#include "wire.h"

namespace bench {
namespace {

constexpr size_t kStampSlot = 3;

}  // namespace

void StampPose(const PoseStamp& stamp, emulator::PoseSample* pose) {
  pose->timestamp = stamp.dueNs;
  pose->vectors[kStampSlot][0] = static_cast<float>(stamp.sequence);
  pose->vectors[kStampSlot][1] = static_cast<float>(stamp.lagNs);
}

PoseStamp StampOf(const float (*vectors)[3], double deviceTime) {
  return {static_cast<uint64_t>(vectors[kStampSlot][0]), static_cast<uint64_t>(deviceTime),
          static_cast<uint64_t>(vectors[kStampSlot][1])};
}

PoseStamp StampOfRecord(const uint8_t* record) {
  // Three strides past the start of the vectors.
  const uint8_t* slot = record + wire::kPoseVectors + kStampSlot * wire::kPoseVectorStride;
  return {static_cast<uint64_t>(wire::GetFloat(slot)), wire::GetLe64(record + wire::kPoseTimestamp),
          static_cast<uint64_t>(wire::GetFloat(slot + 4))};
}

}  // namespace bench
