/*
 * Measures how many frames per second each side's reader handles under a flood, and how much CPU
 * time that takes. Each call sets up both sides afresh, starts the floods, waits until both reader
 * threads are known and placed, and reads the counters at the two ends of a timed window. It then
 * stops the floods, lets the remaining samples arrive and compares sent with delivered. Results
 * are added to the caller's tallies, so the rates cover all calls made with them.
 */
#include "clocks.h"
#include "emulated_device.h"
#include "frame_counter.h"
#include "measurement_error.h"
#include "phases.h"
#include "reader_placement.h"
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

// Frames per second of reader CPU time, the rate a fully busy reader would reach: 300,000 frames
// in a 2 s window with 0.5 s of CPU give 150,000 per second, 25 percent busy and a ceiling of
// 600,000.
double ThroughputTally::Ceiling() const {
  return readerCpuNs == 0
             ? 0
             : static_cast<double>(framesInWindow) * 1e9 / static_cast<double>(readerCpuNs);
}

double ThroughputTally::ReaderBusyPercent() const {
  return windowNs == 0 ? 0
                       : 100.0 * static_cast<double>(readerCpuNs) / static_cast<double>(windowNs);
}

// Both floods at once, their readers on one processor where the machine has
// room, so that both sides meet the same machine: whatever disturbs one
// disturbs the other in the same window.
void MeasureThroughput(const Plan& plan, ThroughputTally* floor, ThroughputTally* library) {
  EmulatedDevice floorDevice(plan.DeviceDirectory(Side::kFloor));
  EmulatedDevice libraryDevice(plan.DeviceDirectory(Side::kLibrary));
  FrameCounter floorCounter;
  FrameCounter libraryCounter;  // made last: it takes the library's error notifications
  HostSide floorHost(Side::kFloor, floorDevice, {CountPose, CountImu, CountFrame, &floorCounter});
  HostSide libraryHost(Side::kLibrary, libraryDevice,
                       {CountPose, CountImu, CountFrame, &libraryCounter});
  libraryHost.StartVrMode();
  struct Flooded {
    EmulatedDevice& device;
    FrameCounter& counter;
    ThroughputTally* tally = nullptr;
    uint64_t deliveredAtStart = 0;
    uint64_t cpuAtStartNs = 0;
  };
  Flooded sides[] = {{floorDevice, floorCounter, floor}, {libraryDevice, libraryCounter, library}};
  // Sending starts right here. Declared after the devices and counters, the floods are destroyed
  // before them, so their threads are joined before what they refer to goes away, also when the
  // wait below throws.
  FloodSender floods[] = {
      {floorDevice.device(), [&floorCounter] { return floorCounter.samples(); }, kFloodWindow},
      {libraryDevice.device(), [&libraryCounter] { return libraryCounter.samples(); },
       kFloodWindow}};
  for (Flooded& side : sides) {
    if (!side.counter.probe().WaitKnown(kPatienceNs)) {
      throw MeasurementError("no frame of the flood arrived");
    }
  }
  const ReaderPlacement placement({floorCounter.probe().thread(), libraryCounter.probe().thread()});
  // Comes after the placement, so that moving the readers and filling the queues stay outside the
  // window.
  SleepForNs(kFloodWarmUpNs);
  const uint64_t startNs = NowNs();
  for (Flooded& side : sides) {
    side.deliveredAtStart = side.counter.samples();
    side.cpuAtStartNs = side.counter.probe().cpu().Ns();
  }
  SleepForNs(static_cast<uint64_t>(plan.floodSeconds / plan.rounds * kNsPerSecond));
  // Measured rather than taken from the requested sleep, which may overrun.
  const uint64_t windowNs = NowNs() - startNs;
  for (Flooded& side : sides) {
    const uint64_t frames = side.counter.samples() - side.deliveredAtStart;
    const uint64_t cpuNs = side.counter.probe().cpu().Ns() - side.cpuAtStartNs;
    side.tally->windowNs += windowNs;
    side.tally->framesInWindow += frames;
    side.tally->readerCpuNs += cpuNs;
    side.tally->roundCeilings.push_back(
        cpuNs == 0 ? 0 : static_cast<double>(frames) * 1e9 / static_cast<double>(cpuNs));
    // One round without placement turns this false for good.
    side.tally->readersShared = side.tally->readersShared && placement.placed();
  }
  for (size_t i = 0; i < 2; ++i) {
    const uint64_t sent = floods[i].Stop();
    FrameCounter& counter = sides[i].counter;
    // A timeout is not an error here: samples still missing show up as delivered falling short of
    // sent. Both totals include the warm-up, unlike framesInWindow.
    WaitFor([&] { return counter.samples() >= sent; }, kPatienceNs);
    sides[i].tally->sent += sent;
    sides[i].tally->delivered += counter.samples();
    sides[i].tally->droppedByEmulator += sides[i].device.device().streamPacketsDropped();
  }
}

}  // namespace bench
