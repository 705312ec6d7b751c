#include "stream_schedule.h"

namespace bench {

StreamSchedule StreamSchedule::For(size_t hosts, uint64_t periodNs, uint64_t warmUp,
                                   uint64_t measured, uint64_t tail) {
  StreamSchedule schedule;
  schedule.periodNs = periodNs;
  schedule.hosts = hosts;
  schedule.firstMeasured = warmUp * hosts;
  schedule.endMeasured = schedule.firstMeasured + measured * hosts;
  schedule.poses = schedule.endMeasured + tail * hosts;
  return schedule;
}

// Within a period, first every host's pose, then every host's IMU sample,
// all a half period divided by the hosts apart.
uint64_t StreamSchedule::PoseDueNs(uint64_t pose) const {
  const uint64_t cycle = pose / hosts;
  const uint64_t slot = pose % hosts;
  return startNs + cycle * periodNs + slot * periodNs / (2 * hosts);
}

bool StreamSchedule::Measured(uint64_t pose, size_t host) const {
  return pose >= firstMeasured && pose < endMeasured && HostOf(pose) == host;
}

}  // namespace bench
