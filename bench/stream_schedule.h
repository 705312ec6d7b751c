// The latency stream: for each host, poses at a fixed rate, each followed
// half a period later by an IMU sample. With several hosts their samples
// alternate, evenly spaced, so that whatever disturbs the machine disturbs
// the hosts compared alike. Pose numbers run over all hosts (pose i goes to
// host i % hosts); the first poses warm the path up, and the poses from
// endMeasured on, the tail, go to every host and close their windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

struct StreamSchedule {
  uint64_t startNs = 0;
  uint64_t periodNs = 0;  // of each host's poses
  size_t hosts = 1;
  uint64_t firstMeasured = 0;
  uint64_t endMeasured = 0;
  uint64_t poses = 0;  // the tail included

  // Each host gets `warmUp` poses, then `measured` ones, then `tail` ones.
  static StreamSchedule For(size_t hosts, uint64_t periodNs, uint64_t warmUp, uint64_t measured,
                            uint64_t tail);

  size_t HostOf(uint64_t pose) const { return static_cast<size_t>(pose % hosts); }
  uint64_t PoseDueNs(uint64_t pose) const;
  uint64_t ImuDueNs(uint64_t pose) const { return PoseDueNs(pose) + periodNs / 2; }
  bool ToEveryHost(uint64_t pose) const { return pose >= endMeasured; }
  bool Measured(uint64_t pose, size_t host) const;
  uint64_t MeasuredOn() const { return (endMeasured - firstMeasured) / hosts; }
};

}  // namespace bench
