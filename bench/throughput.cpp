// The throughput ceiling: both floods at once, their readers sharing a processor.
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "instruments.h"
#include "receivers.h"
#include "run.h"
#include "senders.h"
#include "sides.h"

namespace bench {
namespace {

// Well below the device's FIFO of 4096 transfers, well above what the host
// drains between two looks of the sender.
constexpr uint64_t kFloodWindow = 1024;
constexpr uint64_t kFloodWarmUpNs = 200 * kNsPerMs;

constexpr int kProcessorsNeeded = 5;
// Long enough for the kernel's idle count, in ticks of 10 ms, to tell the
// idle processors from the busy ones.
constexpr uint64_t kLookNs = 100 * kNsPerMs;

// Idle ticks of each processor so far (idle and waiting for I/O).
std::vector<uint64_t> IdleTicks() {
  std::vector<uint64_t> idle(CPU_SETSIZE, 0);
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    size_t processor = 0;
    uint64_t user = 0, nice = 0, system = 0, idleTicks = 0, ioWait = 0;
    fields >> processor >> user >> nice >> system >> idleTicks >> ioWait;
    if (processor < idle.size()) idle[processor] = idleTicks + ioWait;
  }
  return idle;
}

// The allowed processor the rest of the machine leaves most idle.
int MostIdle(const cpu_set_t& allowed) {
  const std::vector<uint64_t> before = IdleTicks();
  SleepForNs(kLookNs);
  const std::vector<uint64_t> after = IdleTicks();
  std::vector<int> processors;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &allowed)) processors.push_back(processor);
  }
  const auto idleFor = [&](int processor) {
    return after[static_cast<size_t>(processor)] - before[static_cast<size_t>(processor)];
  };
  return *std::max_element(processors.begin(), processors.end(),
                           [&](int a, int b) { return idleFor(a) < idleFor(b); });
}

std::vector<pid_t> ThreadsOfProcess() {
  std::vector<pid_t> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    threads.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return threads;
}

void Place(pid_t thread, const cpu_set_t& processors) {
  sched_setaffinity(thread, sizeof processors, &processors);
}

// Puts the readers of the two floods on one processor, the one the rest of
// the machine leaves most idle, and every other thread of the process on the
// others, for as long as it lives. On one processor both readers run as fast
// as that processor lets them, never beside the thread that feeds them, and
// their CPU time per frame compares like with like whatever else the
// machine does and wherever the scheduler would have put them. Needs room:
// with fewer than five processors allowed it leaves the placement alone.
class ReaderPlacement {
 public:
  explicit ReaderPlacement(const std::vector<pid_t>& readers);
  ~ReaderPlacement();  // every thread of the process back on all the processors
  ReaderPlacement(const ReaderPlacement&) = delete;
  ReaderPlacement& operator=(const ReaderPlacement&) = delete;

  bool placed() const { return placed_; }

 private:
  cpu_set_t allowed_{};
  bool placed_ = false;
};

ReaderPlacement::ReaderPlacement(const std::vector<pid_t>& readers) {
  CPU_ZERO(&allowed_);
  if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0 ||
      CPU_COUNT(&allowed_) < kProcessorsNeeded) {
    return;
  }
  const int shared = MostIdle(allowed_);
  cpu_set_t own;
  CPU_ZERO(&own);
  CPU_SET(shared, &own);
  cpu_set_t others = allowed_;
  CPU_CLR(shared, &others);
  for (pid_t thread : ThreadsOfProcess()) {
    const bool reader = std::find(readers.begin(), readers.end(), thread) != readers.end();
    Place(thread, reader ? own : others);
  }
  placed_ = true;
}

ReaderPlacement::~ReaderPlacement() {
  if (!placed_) return;
  for (pid_t thread : ThreadsOfProcess()) Place(thread, allowed_);
}

}  // namespace

double ThroughputTally::FramesPerSecond() const {
  return windowNs == 0 ? 0
                       : static_cast<double>(framesInWindow) * 1e9 / static_cast<double>(windowNs);
}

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
  CountingHosts counted(plan.DeviceDirectory(Side::kFloor), plan.DeviceDirectory(Side::kLibrary));
  EmulatedDevice& floorDevice = counted.hosts.floorDevice;
  EmulatedDevice& libraryDevice = counted.hosts.libraryDevice;
  FrameCounter& floorCounter = counted.floorCounter;
  FrameCounter& libraryCounter = counted.libraryCounter;
  struct Flooded {
    EmulatedDevice& device;
    FrameCounter& counter;
    ThroughputTally* tally = nullptr;
    uint64_t deliveredAtStart = 0;
    uint64_t cpuAtStartNs = 0;
  };
  Flooded sides[] = {{floorDevice, floorCounter, floor}, {libraryDevice, libraryCounter, library}};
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
  SleepForNs(kFloodWarmUpNs);
  const uint64_t startNs = NowNs();
  for (Flooded& side : sides) {
    side.deliveredAtStart = side.counter.samples();
    side.cpuAtStartNs = side.counter.probe().cpu().Ns();
  }
  SleepForNs(static_cast<uint64_t>(plan.floodSeconds / plan.rounds * kNsPerSecond));
  const uint64_t windowNs = NowNs() - startNs;
  for (Flooded& side : sides) {
    const uint64_t frames = side.counter.samples() - side.deliveredAtStart;
    const uint64_t cpuNs = side.counter.probe().cpu().Ns() - side.cpuAtStartNs;
    side.tally->windowNs += windowNs;
    side.tally->framesInWindow += frames;
    side.tally->readerCpuNs += cpuNs;
    side.tally->roundCeilings.push_back(
        cpuNs == 0 ? 0 : static_cast<double>(frames) * 1e9 / static_cast<double>(cpuNs));
    side.tally->readersShared = side.tally->readersShared && placement.placed();
  }
  for (size_t i = 0; i < 2; ++i) {
    const uint64_t sent = floods[i].Stop();
    FrameCounter& counter = sides[i].counter;
    WaitFor([&] { return counter.samples() >= sent; }, kPatienceNs);
    sides[i].tally->sent += sent;
    sides[i].tally->delivered += counter.samples();
    sides[i].tally->droppedByEmulator += sides[i].device.device().streamPacketsDropped();
  }
}

}  // namespace bench
