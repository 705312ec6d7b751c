/*
 * Sends samples to the emulated devices from threads of their own. StreamSchedule works out from a
 * pose's number alone when it is due and for which host; ScheduledSender walks that schedule in
 * order of time, while FloodSender ignores the clock and is held back only by what the host has
 * received. Both threads start in the constructor and are joined at the latest in the destructor,
 * so the devices, and whatever `delivered` reads, must outlive the sender.
 */
#include "senders.h"

#include "emulator/motion.h"
#include "frames.h"
#include "instruments.h"

namespace bench {
namespace {

// How long the flood waits for the host to catch up when it is a window ahead: short against
// the time the host needs to drain a window.
constexpr uint64_t kFloodBackOffNs = 50000;

// The sequence and the lag travel as floats, which hold whole numbers exactly up to 2^24 =
// 16777216. A lag above about 16.8 ms is therefore rounded.
void StampPose(const frames::PoseStamp& stamp, emulator::PoseSample* pose) {
  pose->timestamp = stamp.dueNs;
  pose->vectors[frames::kStampSlot][0] = static_cast<float>(stamp.sequence);
  pose->vectors[frames::kStampSlot][1] = static_cast<float>(stamp.lagNs);
}

}  // namespace

// With 2 hosts, 100 warm-up and 1000 measured poses, measuring runs from pose 200 up to, but not
// including, 2200. The start time stays 0: set it before passing the schedule to a sender, which
// takes a copy.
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

// Within a period, first every host's pose, then every host's IMU sample, all a half period
// divided by the hosts apart.
uint64_t StreamSchedule::PoseDueNs(uint64_t pose) const {
  const uint64_t cycle = pose / hosts;
  const uint64_t slot = pose % hosts;
  // With 2 hosts and a period of 500000 ns, pose 5 is slot 1 of cycle 2, due 1000000 + 125000 ns
  // after the start; its IMU sample follows at 1375000.
  return startNs + cycle * periodNs + slot * periodNs / (2 * hosts);
}

bool StreamSchedule::Measured(uint64_t pose, size_t host) const {
  return pose >= firstMeasured && pose < endMeasured && HostOf(pose) == host;
}

ScheduledSender::ScheduledSender(std::vector<emulator::Device*> devices,
                                 const StreamSchedule& schedule)
    : thread_(&ScheduledSender::Run, this, std::move(devices), schedule) {}

ScheduledSender::~ScheduledSender() { thread_.join(); }

void ScheduledSender::Run(std::vector<emulator::Device*> devices, StreamSchedule schedule) {
  TightenTimerSlack();
  const auto send = [&](uint64_t pose, const auto& sendOne) {
    if (schedule.ToEveryHost(pose)) {
      for (emulator::Device* device : devices) sendOne(*device);
    } else {
      sendOne(*devices[schedule.HostOf(pose)]);
    }
  };
  for (uint64_t cycle = 0; cycle < schedule.poses; cycle += schedule.hosts) {
    // Poses and IMU samples need separate loops to keep due times rising: with 2 hosts, the first
    // host's IMU sample is due after the second host's pose.
    for (uint64_t pose = cycle; pose < cycle + schedule.hosts; ++pose) {
      const uint64_t dueNs = schedule.PoseDueNs(pose);
      // Computed before the sleep, so that this work does not add to the lag stamped below.
      emulator::PoseSample sample = emulator::HeadPose(dueNs);
      SleepUntilNs(dueNs);
      // The lag is unsigned, so this relies on the sleep not ending before the due time. Due times
      // never shift after a late send; the delay shows up in the lag instead.
      StampPose({pose, dueNs, NowNs() - dueNs}, &sample);
      send(pose, [&](emulator::Device& device) { device.SendPose(sample); });
    }
    for (uint64_t pose = cycle; pose < cycle + schedule.hosts; ++pose) {
      const uint64_t dueNs = schedule.ImuDueNs(pose);
      const emulator::ImuSample sample =
          emulator::HeadImu(static_cast<int64_t>(dueNs), static_cast<uint32_t>(pose));
      SleepUntilNs(dueNs);
      send(pose, [&](emulator::Device& device) { device.SendImu(sample); });
    }
  }
}

// std::thread copies its arguments, hence std::ref for the device. The thread member is declared
// last, so both atomics are ready before Run can touch them.
FloodSender::FloodSender(emulator::Device& device, std::function<uint64_t()> delivered,
                         uint64_t window)
    : thread_(&FloodSender::Run, this, std::ref(device), std::move(delivered), window) {}

FloodSender::~FloodSender() { Stop(); }

// May be called again, as the destructor does: the second call finds nothing to join and returns
// the same total.
uint64_t FloodSender::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return sent_.load();
}

void FloodSender::Run(emulator::Device& device, const std::function<uint64_t()>& delivered,
                      uint64_t window) {
  const emulator::PoseSample pose;
  const emulator::ImuSample imu;
  uint64_t sent = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    // With a window of 100 and 350 sent, it waits at 250 delivered and sends at 251. The count
    // must never exceed what was sent, or the unsigned difference wraps and the flood stalls.
    if (sent - delivered() >= window) {
      SleepForNs(kFloodBackOffNs);
      // Goes back through the stop check, so Stop() also ends a flood whose host no longer reads.
      continue;
    }
    if (sent % 2 == 0) {
      device.SendPose(pose);
    } else {
      device.SendImu(imu);
    }
    sent_.store(++sent, std::memory_order_relaxed);
  }
}

}  // namespace bench
