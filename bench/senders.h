// The device's side of the streams: the emulator sends what these threads
// tell it to, when they tell it to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "emulator/device.h"
#include "stream_schedule.h"

namespace bench {

// Sends the schedule's poses and IMU samples at their due times to the
// devices of the schedule's hosts, in the hosts' order. Each pose carries
// its PoseStamp.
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

// Sends poses and IMU samples alternately as fast as the emulator takes them,
// but never more than `window` ahead of what the host has been handed (read
// through `delivered`), so the device's FIFO never overflows and every loss
// is the host's.
class FloodSender {
 public:
  FloodSender(emulator::Device& device, std::function<uint64_t()> delivered, uint64_t window);
  ~FloodSender();  // same as Stop()
  FloodSender(const FloodSender&) = delete;
  FloodSender& operator=(const FloodSender&) = delete;

  // Ends the flood; returns the number of samples sent.
  uint64_t Stop();

 private:
  void Run(emulator::Device& device, const std::function<uint64_t()>& delivered, uint64_t window);
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace bench
