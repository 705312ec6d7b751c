// The device's side of the streams: the emulated devices send what these threads tell them
// to, when they tell them to.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "emulator/device.h"

namespace bench {

// The stream: for each host, poses at a fixed rate, each followed half a period later by an
// IMU sample. With several hosts their samples alternate, evenly spaced, so that whatever
// disturbs the machine disturbs the hosts compared alike. Pose numbers run over all hosts
// (pose i goes to host i % hosts); the first poses warm the path up, and the poses from
// endMeasured on, the tail, go to every host and close their windows.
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
  // Poses and IMU samples that reach each host.
  uint64_t SamplesPerHost() const { return 2 * (poses - endMeasured + endMeasured / hosts); }
};

// Sends the schedule's poses and IMU samples at their due times to the devices of the
// schedule's hosts, in the hosts' order. Each pose carries its frames::PoseStamp, each IMU
// sample its due time as its time stamp.
class ScheduledSender {
 public:
  ScheduledSender(std::vector<emulator::Device*> devices, const StreamSchedule& schedule);
  ~ScheduledSender();  // waits for the schedule to end
  ScheduledSender(const ScheduledSender&) = delete;
  ScheduledSender& operator=(const ScheduledSender&) = delete;

 private:
  void Run(std::vector<emulator::Device*> devices, StreamSchedule schedule);
  std::thread thread_;
};

// Sends poses and IMU samples alternately as fast as the emulator takes them, but never more
// than `window` ahead of what the host has been handed (read through `delivered`), so the
// device's FIFO never overflows and every loss is the host's.
class FloodSender {
 public:
  FloodSender(emulator::Device& device, std::function<uint64_t()> delivered, uint64_t window);
  ~FloodSender();  // same as Stop()
  FloodSender(const FloodSender&) = delete;
  FloodSender& operator=(const FloodSender&) = delete;

  uint64_t Stop();  // ends the flood; returns the number of samples sent

 private:
  void Run(emulator::Device& device, const std::function<uint64_t()>& delivered, uint64_t window);
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace bench
