/*
 * Streams poses to one or more hosts at the same time and collects each host's latencies in a
 * tally of its own. Both measurements go through RunStream, which opens a device, a receiver and a
 * host per side, sends to all of them on one schedule and waits for every receiver's window to
 * close. The plain run pairs the floor with the library; the recording run takes the library
 * alone, then counts and deletes the files left in the home directory.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "clocks.h"
#include "emulated_device.h"
#include "measurement_error.h"
#include "phases.h"
#include "senders.h"
#include "wait.h"

namespace bench {
namespace {

// The host is open before the first pose is due, so none queues up.
constexpr uint64_t kLeadNs = 50 * kNsPerMs;
// Poses past the measured ones close the window even if some are lost.
constexpr uint64_t kTailNs = 100 * kNsPerMs;

constexpr char kRecordingSwitch[] = "ZORVIK_6DOF_DEBUG";

// Tied to a scope so that the variable is cleared even when the stream throws.
class RecordingSwitch {
 public:
  RecordingSwitch() { setenv(kRecordingSwitch, "1", 1); }
  ~RecordingSwitch() { unsetenv(kRecordingSwitch); }
  RecordingSwitch(const RecordingSwitch&) = delete;
  RecordingSwitch& operator=(const RecordingSwitch&) = delete;
};

uint64_t CountCsvLines(const std::string& directory) {
  uint64_t lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("rawdata_", 0) != 0 || entry.path().extension() != ".csv") continue;
    std::ifstream file(entry.path());
    // A last line without a newline still counts; an empty file adds nothing.
    for (std::string line; std::getline(file, line);) ++lines;
    std::filesystem::remove(entry.path());
  }
  return lines;
}

// The hosts of one stream side by side, each on a device of its own.
void RunStream(const Plan& plan, uint64_t poses, const std::vector<Side>& sides,
               const std::vector<LatencyTally*>& tallies) {
  // poseHz must not be zero; 2000 gives a period of 500,000 ns.
  const uint64_t periodNs = kNsPerSecond / plan.poseHz;
  StreamSchedule schedule = StreamSchedule::For(
      sides.size(), periodNs, static_cast<uint64_t>(plan.warmUpSeconds * plan.poseHz), poses,
      kTailNs / periodNs + 1);
  std::vector<std::unique_ptr<EmulatedDevice>> devices;
  std::vector<std::unique_ptr<StreamReceiver>> receivers;
  std::vector<std::unique_ptr<HostSide>> hosts;  // last: they go first
  std::vector<emulator::Device*> sendTo;
  for (size_t host = 0; host < sides.size(); ++host) {
    devices.push_back(std::make_unique<EmulatedDevice>(plan.DeviceDirectory(sides[host])));
    // The host index picks both the side and the tally, so the two vectors must be equally long
    // and in the same order.
    receivers.push_back(std::make_unique<StreamReceiver>(*tallies[host], schedule, host));
    hosts.push_back(std::make_unique<HostSide>(
        sides[host], *devices.back(),
        Receiver{ReceivePose, ReceiveImu, ReceiveFrame, receivers.back().get()}));
    hosts.back()->StartVrMode();
    sendTo.push_back(&devices.back()->device());
  }
  // Set after every host is open, so slow opening does not use up the lead.
  schedule.startNs = NowNs() + kLeadNs;
  { ScheduledSender sender(sendTo, schedule); }
  for (const auto& receiver : receivers) {
    if (!receiver->WaitWindowClosed(kPatienceNs)) {
      throw MeasurementError("the poses stopped arriving before the last measured one");
    }
  }
}

}  // namespace

void MeasureLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library) {
  RunStream(plan, plan.latencyPoses, {Side::kFloor, Side::kLibrary}, {floor, library});
}

void MeasureRecordingLatency(const Plan& plan, LatencyTally* tally) {
  {
    // The inner block ends before the count, by which time RunStream has destroyed its hosts.
    RecordingSwitch on;
    RunStream(plan, plan.recordingPoses, {Side::kLibrary}, {tally});
  }
  const uint64_t lines = CountCsvLines(plan.home);
  if (lines == 0) throw MeasurementError("raw pose recording wrote no line");
  tally->AddCsvLines(lines);
}

}  // namespace bench
