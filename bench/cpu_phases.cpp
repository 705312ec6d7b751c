/*
 * Measures the CPU time, log growth and error rate of one side while it idles and while its reads
 * fail after an unplug. Each phase sets up a device and a host that feeds a FrameCounter, sends
 * one pose to learn the delivering thread, and takes a sample before and after a sleep. Between
 * turns the two samples into percentages and rates. The pose must come before the first sample,
 * which reads that thread's CPU clock.
 */
#include <sys/stat.h>

#include "clocks.h"
#include "emulated_device.h"
#include "frame_counter.h"
#include "measurement_error.h"
#include "phases.h"
#include "wait.h"

namespace bench {
namespace {

uint64_t FileSize(const std::string& path) {
  struct stat status {};
  // A file that does not exist yet counts as empty, so growth is measured from 0.
  return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// A single pose shows the counter which thread delivers, so its CPU clock
// can be read while nothing else arrives.
void LearnReader(EmulatedDevice& device, FrameCounter& counter) {
  device.device().SendPose({});
  if (!counter.probe().WaitKnown(kPatienceNs)) {
    throw MeasurementError("the probing pose never arrived");
  }
}

// Running totals at one moment; only the difference of two samples means anything.
struct Usage {
  uint64_t wallNs, readerNs, processNs, logBytes, errors;
};

Usage Sample(const Plan& plan, Side side, const FrameCounter& counter) {
  return {NowNs(), counter.probe().cpu().Ns(), ProcessCpuNs(),
          side == Side::kLibrary ? FileSize(plan.LogPath()) : 0, counter.errors()};
}

CpuResult Between(const Usage& before, const Usage& after) {
  const auto wallNs = static_cast<double>(after.wallNs - before.wallNs);
  CpuResult result;
  // Percent of one core: 5 ms of CPU in 1 s of wall time is 0.5. The process figure can pass 100,
  // as it sums all threads.
  result.readerPercent = 100.0 * static_cast<double>(after.readerNs - before.readerNs) / wallNs;
  result.processPercent = 100.0 * static_cast<double>(after.processNs - before.processNs) / wallNs;
  result.logBytesPerSecond =
      static_cast<double>(after.logBytes - before.logBytes) * kNsPerSecond / wallNs;
  result.errorsPerSecond =
      static_cast<double>(after.errors - before.errors) * kNsPerSecond / wallNs;
  return result;
}

}  // namespace

CpuResult MeasureIdle(const Plan& plan, Side side) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  FrameCounter counter;
  HostSide host(side, device, {CountPose, CountImu, CountFrame, &counter});
  LearnReader(device, counter);
  const Usage before = Sample(plan, side, counter);
  const double seconds = side == Side::kLibrary ? plan.idleSeconds : plan.floorIdleSeconds;
  SleepForNs(static_cast<uint64_t>(seconds * kNsPerSecond));
  // The second sample is taken while the host still lives, since the thread's CPU clock is
  // readable only as long as the thread is.
  return Between(before, Sample(plan, side, counter));
}

CpuResult MeasureStorm(const Plan& plan, Side side) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  FrameCounter counter;
  HostSide host(side, device, {CountPose, CountImu, CountFrame, &counter});
  host.StartVrMode();
  LearnReader(device, counter);
  const Usage before = Sample(plan, side, counter);
  // Unplugged only after the first sample, so that the earliest failed reads count too.
  device.device().Disconnect();
  const double seconds = side == Side::kLibrary ? plan.stormSeconds : plan.floorStormSeconds;
  SleepForNs(static_cast<uint64_t>(seconds * kNsPerSecond));
  return Between(before, Sample(plan, side, counter));
}

}  // namespace bench
