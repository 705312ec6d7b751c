/*
 * Feeds emulated devices from background threads, one per sender object, started by its
 * constructor and joined by its destructor. The scheduled sender sleeps until each sample's due
 * time and never looks at what the host has received, while the flood sender checks the delivered
 * count before each send and backs off when a full window ahead.
 */
#include "senders.h"

#include "clocks.h"
#include "emulator/motion.h"
#include "pose_stamp.h"
#include "wait.h"

namespace bench {
namespace {

// How long the flood waits for the host to catch up when it is a window
// ahead: short against the time the host needs to drain a window.
constexpr uint64_t kFloodBackOffNs = 50000;

}  // namespace

// The thread gets its own copies of the list and the schedule, but the devices themselves must
// outlive it.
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
  // With two hosts and period P, a cycle sends poses at 0 and P/4, then IMU samples at P/2 and
  // 3P/4, so due times only ever rise.
  for (uint64_t cycle = 0; cycle < schedule.poses; cycle += schedule.hosts) {
    for (uint64_t pose = cycle; pose < cycle + schedule.hosts; ++pose) {
      const uint64_t dueNs = schedule.PoseDueNs(pose);
      // Built before the sleep, so that computing the motion does not add to the lag stamped
      // below.
      emulator::PoseSample sample = emulator::HeadPose(dueNs);
      SleepUntilNs(dueNs);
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

// thread_ is declared last, so stop_ and sent_ are initialised before the thread uses them.
FloodSender::FloodSender(emulator::Device& device, std::function<uint64_t()> delivered,
                         uint64_t window)
    : thread_(&FloodSender::Run, this, std::ref(device), std::move(delivered), window) {}

FloodSender::~FloodSender() { Stop(); }

uint64_t FloodSender::Stop() {
  stop_ = true;
  // Joining first makes the count final; a second call skips the join and returns the same number.
  if (thread_.joinable()) thread_.join();
  return sent_.load();
}

void FloodSender::Run(emulator::Device& device, const std::function<uint64_t()>& delivered,
                      uint64_t window) {
  const emulator::PoseSample pose;
  const emulator::ImuSample imu;
  uint64_t sent = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    if (sent - delivered() >= window) {
      SleepForNs(kFloodBackOffNs);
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
