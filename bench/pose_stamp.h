// What the sender puts into a pose for the receiver, and where: the time
// stamp holds the time the pose was due by the send schedule; the last
// vector slot (angular acceleration, which no figure reads) holds the pose's
// sequence number (exact as a float up to 2^24) and how late it actually
// went out, in ns (exact up to 2^24 ns, 16 ms). Orientation and position
// stay the emulated wearer's, so a recorded line costs what a real one does.
#pragma once

#include <cstdint>

#include "emulator/device.h"

namespace bench {

struct PoseStamp {
  uint64_t sequence = 0;
  uint64_t dueNs = 0;
  uint64_t lagNs = 0;
};

void StampPose(const PoseStamp& stamp, emulator::PoseSample* pose);
// As the library hands the pose to its callback.
PoseStamp StampOf(const float (*vectors)[3], double deviceTime);
// As the device sent it: the pose record.
PoseStamp StampOfRecord(const uint8_t* record);

}  // namespace bench
