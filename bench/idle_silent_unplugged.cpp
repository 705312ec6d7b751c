// What a device costs the host while it sends nothing: open and idle, silent with VR mode on
// (the watchdog fires), and unplugged while streaming (every read fails).
#include <sys/stat.h>

#include "frames.h"
#include "instruments.h"
#include "receivers.h"
#include "run.h"
#include "sides.h"

namespace bench {
namespace {

// A file that cannot be read counts as 0 bytes, so a log that does not exist yet is simply an
// empty one.
uint64_t FileSize(const std::string& path) {
  struct stat status {};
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

// Running totals at one moment. Only the difference between two of them means anything, which is
// what Between takes.
struct Usage {
  uint64_t wallNs, readerNs, threadsNs, processNs, logBytes, errors;
};

// The values stand in the order of Usage's fields and are read in that order, wall clock first.
// Only the library's side has a log to measure, so the floor reports 0 bytes.
Usage Sample(const Plan& plan, Side side, const FrameCounter& counter) {
  return {NowNs(),
          counter.probe().cpu().Ns(),
          threads::CpuNs(side),
          ProcessCpuNs(),
          side == Side::kLibrary ? FileSize(plan.LogPath()) : 0,
          counter.errors()};
}

// Share of one core: 5 ms of CPU time in 1 s of wall time gives 0.5. Several busy threads together
// can pass 100.
double Percent(uint64_t before, uint64_t after, double wallNs) {
  return 100.0 * static_cast<double>(after - before) / wallNs;
}

CpuResult Between(const Usage& before, const Usage& after) {
  const auto wallNs = static_cast<double>(after.wallNs - before.wallNs);
  CpuResult result;
  result.readerPercent = Percent(before.readerNs, after.readerNs, wallNs);
  result.threadsPercent = Percent(before.threadsNs, after.threadsNs, wallNs);
  result.processPercent = Percent(before.processNs, after.processNs, wallNs);
  result.logBytes = static_cast<double>(after.logBytes - before.logBytes);
  result.logBytesPerSecond = result.logBytes * kNsPerSecond / wallNs;
  const auto errors = static_cast<double>(after.errors - before.errors);
  result.errorsPerSecond = errors * kNsPerSecond / wallNs;
  // Without failed reads there is nothing to divide by, and the figure keeps its default.
  // Otherwise 50 ms of reader time over 1000 errors gives 50 us for each.
  if (errors > 0) {
    result.readerUsPerFailedRead =
        static_cast<double>(after.readerNs - before.readerNs) / 1e3 / errors;
  }
  return result;
}

// VR mode started, by the host or by the library again, as the device saw it.
uint64_t StartsReceived(EmulatedDevice& device) {
  uint64_t starts = 0;
  for (const auto& transfer : device.device().OutTransfers()) {
    // The size check comes first, since a transfer of 8 bytes or fewer has no command code to look
    // at.
    if (transfer.size() > frames::kBodyOffset &&
        transfer[frames::kBodyOffset] == frames::kStartVrMode) {
      ++starts;
    }
  }
  return starts;
}

}  // namespace

CpuResult MeasureIdle(const Plan& plan, Side side) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  FrameCounter counter;
  // Declared last, the host is destroyed first, while the counter its callbacks point to and the
  // device still exist.
  HostSide host(side, device, {CountPose, CountImu, CountFrame, &counter});
  LearnReader(device, counter);
  const Usage before = Sample(plan, side, counter);
  // The sides may run for different times, as percentages and rates are already divided by the
  // wall time.
  const double seconds = side == Side::kLibrary ? plan.idleSeconds : plan.floorIdleSeconds;
  SleepForNs(static_cast<uint64_t>(seconds * kNsPerSecond));
  return Between(before, Sample(plan, side, counter));
}

CpuResult MeasureSilent(const Plan& plan) {
  EmulatedDevice device(plan.DeviceDirectory(Side::kLibrary));
  FrameCounter counter;
  HostSide host(Side::kLibrary, device, {CountPose, CountImu, CountFrame, &counter});
  host.StartVrMode();
  LearnReader(device, counter);
  // Counted after the host's own start, because OutTransfers also holds what came before; the
  // difference taken below leaves out starts already recorded here.
  const uint64_t startsBefore = StartsReceived(device);
  const Usage before = Sample(plan, Side::kLibrary, counter);
  SleepForNs(static_cast<uint64_t>(plan.silentSeconds * kNsPerSecond));
  CpuResult result = Between(before, Sample(plan, Side::kLibrary, counter));
  result.restarts = StartsReceived(device) - startsBefore;
  return result;
}

CpuResult MeasureStorm(const Plan& plan, Side side) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  FrameCounter counter;
  HostSide host(side, device, {CountPose, CountImu, CountFrame, &counter});
  host.StartVrMode();
  LearnReader(device, counter);
  // Taken before the disconnection, so that the very first failed reads fall inside the measured
  // stretch.
  const Usage before = Sample(plan, side, counter);
  device.device().Disconnect();
  const double seconds = side == Side::kLibrary ? plan.stormSeconds : plan.floorStormSeconds;
  SleepForNs(static_cast<uint64_t>(seconds * kNsPerSecond));
  return Between(before, Sample(plan, side, counter));
}

}  // namespace bench
