#include "clocks.h"
#include "emulated_device.h"
#include "frame_counter.h"
#include "measurement_error.h"
#include "phases.h"
#include "senders.h"
#include "wait.h"

namespace bench {
namespace {

// Well below the device's FIFO of 4096 transfers, well above what the host
// drains between two looks of the sender.
constexpr uint64_t kFloodWindow = 1024;
constexpr uint64_t kFloodWarmUpNs = 200 * kNsPerMs;

}  // namespace

double ThroughputTally::FramesPerSecond() const {
  return windowNs == 0 ? 0
                       : static_cast<double>(framesInWindow) * 1e9 / static_cast<double>(windowNs);
}

double ThroughputTally::ReaderBusyPercent() const {
  return windowNs == 0 ? 0
                       : 100.0 * static_cast<double>(readerCpuNs) / static_cast<double>(windowNs);
}

void MeasureThroughput(const Plan& plan, Side side, ThroughputTally* tally) {
  EmulatedDevice device(plan.DeviceDirectory(side));
  FrameCounter counter;
  HostSide host(side, device, {CountPose, CountImu, CountFrame, &counter});
  host.StartVrMode();
  FloodSender flood(
      device.device(), [&counter] { return counter.samples(); }, kFloodWindow);
  if (!counter.probe().WaitKnown(kPatienceNs)) {
    throw MeasurementError("no frame of the flood arrived");
  }
  SleepForNs(kFloodWarmUpNs);
  const uint64_t startNs = NowNs();
  const uint64_t deliveredAtStart = counter.samples();
  const uint64_t cpuAtStartNs = counter.probe().cpu().Ns();
  SleepForNs(static_cast<uint64_t>(plan.floodSeconds / plan.rounds * kNsPerSecond));
  const uint64_t windowNs = NowNs() - startNs;
  const uint64_t frames = counter.samples() - deliveredAtStart;
  tally->windowNs += windowNs;
  tally->framesInWindow += frames;
  tally->roundFramesPerSecond.push_back(static_cast<double>(frames) * 1e9 /
                                        static_cast<double>(windowNs));
  tally->readerCpuNs += counter.probe().cpu().Ns() - cpuAtStartNs;

  const uint64_t sent = flood.Stop();
  WaitFor([&] { return counter.samples() >= sent; }, kPatienceNs);
  tally->sent += sent;
  tally->delivered += counter.samples();
  tally->droppedByEmulator += device.device().streamPacketsDropped();
}

}  // namespace bench
