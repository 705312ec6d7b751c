// System calls per command and per frame, counted by the kernel on each side's threads: the
// calling thread and the side's own threads for a command, the side's threads for a frame.
// The device's threads (the emulator's, the floor's OUT pipe) count on neither side.
#include <unistd.h>

#include <algorithm>

#include "instruments.h"
#include "receivers.h"
#include "run.h"
#include "senders.h"
#include "sides.h"

namespace bench {
namespace {

// Commands of one side in a row, between two reads of the counters.
constexpr uint64_t kBlockCalls = 50;
constexpr size_t kWarmUpCalls = 200;
// The hosts are open before the first pose is due, so none queues up.
constexpr uint64_t kLeadNs = 50 * kNsPerMs;

std::vector<pid_t> Sorted(std::vector<pid_t> threads) {
  std::sort(threads.begin(), threads.end());
  return threads;
}

// The counters can only see threads that ran from their opening on.
void CheckSameThreads(Side side, const syscalls::Counters& counters) {
  if (Sorted(threads::Running(side)) != Sorted(counters.threads())) {
    throw MeasurementError("a thread of the side started or ended while it was counted");
  }
}

struct Counted {
  HostSide& host;
  Side side;
  SyscallResult* result;
};

// Blocks of commands alternate between the sides; each block is counted on the calling thread
// (whose own read of its counter at the end is taken off) and on the side's threads.
void CountCommands(const Plan& plan, SyscallResult* floor, SyscallResult* library) {
  const FloorLine line = FloorCommandLine(plan.home);
  HostPair hosts(plan.DeviceDirectory(Side::kFloor), plan.DeviceDirectory(Side::kLibrary),
                 ForCommands(line), {});
  Counted sides[] = {{hosts.floor, Side::kFloor, floor}, {hosts.library, Side::kLibrary, library}};
  for (Counted& side : sides) {
    for (size_t i = 0; i < kWarmUpCalls; ++i) side.host.RoundTrip();
  }
  const syscalls::Counters caller({gettid()});
  const syscalls::Counters floorThreads(threads::Running(Side::kFloor));
  const syscalls::Counters libraryThreads(threads::Running(Side::kLibrary));
  const syscalls::Counters* const ofSide[] = {&floorThreads, &libraryThreads};
  for (uint64_t done = 0; done < plan.countedCommands; done += kBlockCalls) {
    for (Counted& side : sides) {
      const syscalls::Counters& own = *ofSide[side.side == Side::kLibrary ? 1 : 0];
      const syscalls::Tally threadsBefore = own.Read();
      const syscalls::Tally callerBefore = caller.Read();
      for (uint64_t i = 0; i < kBlockCalls; ++i) {
        if (!side.host.RoundTrip()) throw MeasurementError("a counted command was not answered");
      }
      const syscalls::Tally callerAfter = caller.Read();
      const syscalls::Tally threadsAfter = own.Read();
      side.result->commandCaller += (callerAfter - callerBefore).LessOwnRead();
      side.result->commandThreads += threadsAfter - threadsBefore;
      side.result->commands += kBlockCalls;
    }
  }
  CheckSameThreads(Side::kFloor, floorThreads);
  CheckSameThreads(Side::kLibrary, libraryThreads);
  line.Remove();
}

// A stream as the latency's, both sides' samples alternating, counted on each side's threads
// from before its first sample to after its last.
void CountFrames(const Plan& plan, SyscallResult* floor, SyscallResult* library) {
  CountingHosts counted(plan.DeviceDirectory(Side::kFloor), plan.DeviceDirectory(Side::kLibrary));
  FrameCounter& floorCounter = counted.floorCounter;
  FrameCounter& libraryCounter = counted.libraryCounter;
  HostPair& hosts = counted.hosts;
  // A first pose on each: the readers have run and joined their sides.
  for (EmulatedDevice* device : {&hosts.floorDevice, &hosts.libraryDevice}) {
    device->device().SendPose({});
  }
  if (!floorCounter.probe().WaitKnown(kPatienceNs) ||
      !libraryCounter.probe().WaitKnown(kPatienceNs)) {
    throw MeasurementError("the first pose never arrived");
  }
  StreamSchedule schedule =
      StreamSchedule::For(2, kNsPerSecond / plan.poseHz, 0, plan.countedPoses, 0);
  struct Stream {
    FrameCounter& counter;
    Side side;
    SyscallResult* result;
    std::unique_ptr<syscalls::Counters> counters;
    uint64_t samplesBefore = 0;
    syscalls::Tally before;
  };
  Stream streams[] = {{floorCounter, Side::kFloor, floor, nullptr, 0, {}},
                      {libraryCounter, Side::kLibrary, library, nullptr, 0, {}}};
  for (Stream& stream : streams) {
    stream.counters = std::make_unique<syscalls::Counters>(threads::Running(stream.side));
    stream.samplesBefore = stream.counter.samples();
    stream.before = stream.counters->Read();
  }
  schedule.startNs = NowNs() + kLeadNs;
  {
    ScheduledSender sender({&hosts.floorDevice.device(), &hosts.libraryDevice.device()}, schedule);
  }
  for (Stream& stream : streams) {
    const uint64_t expected = stream.samplesBefore + schedule.SamplesPerHost();
    if (!WaitFor([&] { return stream.counter.samples() >= expected; }, kPatienceNs)) {
      throw MeasurementError("samples of the counted stream never arrived");
    }
  }
  for (Stream& stream : streams) {
    stream.result->frameThreads += stream.counters->Read() - stream.before;
    stream.result->frames += stream.counter.samples() - stream.samplesBefore;
    CheckSameThreads(stream.side, *stream.counters);
  }
}

double Per(uint64_t count, uint64_t of) {
  return of == 0 ? 0 : static_cast<double>(count) / static_cast<double>(of);
}

}  // namespace

double SyscallResult::PerCommand() const {
  return Per(commandCaller.total + commandThreads.total, commands);
}

double SyscallResult::HandOffPerCommand() const {
  constexpr double kHandOff = 2;
  constexpr size_t kFutex = syscalls::NamedIndex("futex");
  static_assert(kFutex < syscalls::kNamedCount);
  return std::min(kHandOff,
                  Per(commandCaller.named[kFutex] + commandThreads.named[kFutex], commands));
}

double SyscallResult::PerFrame() const { return Per(frameThreads.total, frames); }

void MeasureSyscalls(const Plan& plan, SyscallResult* floor, SyscallResult* library) {
  std::string why;
  if (!syscalls::Available(&why)) throw MeasurementError("cannot count system calls: " + why);
  CountCommands(plan, floor, library);
  CountFrames(plan, floor, library);
}

}  // namespace bench
