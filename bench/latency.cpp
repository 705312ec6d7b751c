// The latency streams: own time per sample, end to end, and what a sample costs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "emulator/motion.h"
#include "instruments.h"
#include "receivers.h"
#include "run.h"
#include "senders.h"
#include "sides.h"

namespace bench {
namespace {

// The host is open before the first pose is due, so none queues up.
constexpr uint64_t kLeadNs = 50 * kNsPerMs;
// Poses past the measured ones close the window even if some are lost.
constexpr uint64_t kTailNs = 100 * kNsPerMs;

constexpr char kRecordingSwitch[] = "ZORVIK_6DOF_DEBUG";

// Constructed before RunStream starts any host and destroyed after RunStream has torn them down,
// so the environment does not change under running hosts. The destructor also runs when the stream
// throws. It clears the variable rather than restoring an earlier value, and a copy would clear it
// too soon, hence no copying.
class RecordingSwitch {
 public:
  RecordingSwitch() { setenv(kRecordingSwitch, "1", 1); }
  ~RecordingSwitch() { unsetenv(kRecordingSwitch); }
  RecordingSwitch(const RecordingSwitch&) = delete;
  RecordingSwitch& operator=(const RecordingSwitch&) = delete;
};

// Counting consumes the files: each one is deleted once read, so a later call on the same
// directory starts from zero. Two files of 3 and 4 lines give 7; no matching file gives 0.
uint64_t CountCsvLines(const std::string& directory) {
  uint64_t lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start, which makes it a prefix test. It keeps
    // out the floor's own floor-poses.csv, which lies in the same directory.
    if (name.rfind("rawdata_", 0) != 0 || entry.path().extension() != ".csv") continue;
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) ++lines;
    std::filesystem::remove(entry.path());
  }
  return lines;
}

// A line as long as the library's for the wearer's pose: eight values with
// six decimals.
FloorLine MakeFloorRecording(const Plan& plan) {
  const emulator::PoseSample pose = emulator::HeadPose(kNsPerSecond);
  char line[256];
  const int length = std::snprintf(line, sizeof line, "%lf,%f,%f,%f,%f,%f,%f,%f\n",
                                   static_cast<double>(pose.timestamp) / 1e9, pose.position[0],
                                   pose.position[1], pose.position[2], pose.orientation[0],
                                   pose.orientation[1], pose.orientation[2], pose.orientation[3]);
  // snprintf's result leaves out the terminating null, so the string ends with the newline.
  return {plan.home + "/floor-poses.csv", std::string(line, static_cast<size_t>(length))};
}

// A floor and the library side by side, each on a device of its own.
void RunStream(const Plan& plan, uint64_t poses, const FloorLine* floorRecording,
               LatencyTally* floor, LatencyTally* library) {
  const Side sides[] = {Side::kFloor, Side::kLibrary};
  LatencyTally* const tallies[] = {floor, library};
  const uint64_t periodNs = kNsPerSecond / plan.poseHz;
  // At 2000 Hz the period is 500,000 ns; a warm-up of 0.25 s then makes 500 poses, and the 100 ms
  // tail 200 plus one.
  StreamSchedule schedule =
      StreamSchedule::For(2, periodNs, static_cast<uint64_t>(plan.warmUpSeconds * plan.poseHz),
                          poses, kTailNs / periodNs + 1);
  // Hosts are given a reference to their device and a bare pointer to their receiver. Holding each
  // object through unique_ptr keeps those addresses valid while the vectors grow.
  std::vector<std::unique_ptr<EmulatedDevice>> devices;
  std::vector<std::unique_ptr<StreamReceiver>> receivers;
  std::vector<std::unique_ptr<HostSide>> hosts;  // last: they go first
  std::vector<emulator::Device*> sendTo;
  for (size_t host = 0; host < 2; ++host) {
    const bool floorSide = sides[host] == Side::kFloor;
    devices.push_back(std::make_unique<EmulatedDevice>(plan.DeviceDirectory(sides[host])));
    receivers.push_back(std::make_unique<StreamReceiver>(*tallies[host], schedule, host,
                                                         sides[host], plan.rounds,
                                                         floorSide ? floorRecording : nullptr));
    // Only the floor has to be given recording work, and only when a line was passed in; the
    // library's side gets the plain callback in both runs.
    const Floor::Function frame =
        floorSide && floorRecording != nullptr ? ReceiveRecordedFrame : ReceiveFrame;
    hosts.push_back(std::make_unique<HostSide>(
        sides[host], *devices.back(),
        Receiver{ReceivePose, ReceiveImu, frame, receivers.back().get()}));
    hosts.back()->StartVrMode();
    sendTo.push_back(&devices.back()->device());
  }
  if (threads::Running(Side::kLibrary).empty()) {
    throw MeasurementError("the library's threads were not seen starting");
  }
  // Read once both hosts are open, so that the cost of opening them is not charged to the samples.
  const uint64_t processCpuAtStartNs = ProcessCpuNs();
  schedule.startNs = NowNs() + kLeadNs;
  { ScheduledSender sender(sendTo, schedule); }
  for (const auto& receiver : receivers) {
    if (!receiver->WaitWindowClosed(kPatienceNs)) {
      throw MeasurementError("the poses stopped arriving before the last measured one");
    }
  }
  // This covers the whole process, sender and both sides together, and so is divided over the
  // samples of both hosts: each tally gets the same total and the same count.
  const uint64_t processCpuNs = ProcessCpuNs() - processCpuAtStartNs;
  const uint64_t samples = schedule.SamplesPerHost() * schedule.hosts;
  for (LatencyTally* tally : tallies) {
    if (tally->unstamped() > 0) {
      throw MeasurementError("samples arrived that no read the benchmark saw carried (" +
                             std::to_string(tally->unstamped()) + ")");
    }
    tally->SetProcessCpu(processCpuNs, samples);
  }
}

}  // namespace

void MeasureLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library) {
  RunStream(plan, plan.latencyPoses, nullptr, floor, library);
}

void MeasureRecordingLatency(const Plan& plan, LatencyTally* floor, LatencyTally* library) {
  const FloorLine recording = MakeFloorRecording(plan);
  {
    RecordingSwitch on;
    RunStream(plan, plan.recordingPoses, &recording, floor, library);
  }
  recording.Remove();
  const uint64_t lines = CountCsvLines(plan.home);
  // Without this check, a stream that ran with recording off would be reported as the cost of
  // recording.
  if (lines == 0) throw MeasurementError("raw pose recording wrote no line");
  library->AddCsvLines(lines);
}

}  // namespace bench
