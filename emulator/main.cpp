// sdq-emulator: an emulated tracking device that the library and its tools
// find and open as they would the real one.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "emulator/device.h"
#include "emulator/replay.h"
#include "emulator/socket_server.h"
#include "emulator/stop_signals.h"
#include "emulator/transfer_record.h"
#include "sdq_version.h"
#include "tools/common/command_line.h"

namespace {

// Exit statuses (README, "The emulator").
constexpr int kExitOk = 0;
constexpr int kExitCannotPublish = 1;      // the device could not be published (or recorded)
constexpr int kExitBadReplay = 65;         // --replay names a file that holds no valid poses
constexpr int kExitUnreadableReplay = 66;  // --replay names a file that cannot be read

// A rate beyond the real device's tenfold serves no test and floods the host.
constexpr unsigned kHighestRateHz = 10000;

#ifndef _WIN32
// --name: a plain file name, so the socket stays inside the device directory.
CLI::Validator PlainName() {
  // CLI11 takes an empty string as acceptance and other text as the error to show.
  return {[](std::string& name) -> std::string {
            if (name.empty()) return "must not be empty";
            if (name == "." || name == ".." || name.find('/') != std::string::npos) {
              return "'" + name + "' is not a plain name in the device directory";
            }
            return {};
          },
          ""};
}

CLI::Validator NotEmpty() {
  return {[](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; },
          ""};
}
#endif

// Checks the file --replay names: kExitOk when every line holds a pose,
// otherwise its exit status, with the reason told.
int CheckReplay(const std::string& path) {
  std::error_code error;
  const std::optional<emulator::PoseCsv> csv = emulator::ReadPoseCsv(path, &error);
  if (!csv) {
    std::fprintf(stderr, "sdq-emulator: cannot read %s: %s\n", path.c_str(),
                 error.message().c_str());
    return kExitUnreadableReplay;
  }
  // Zero stands for no bad line, so a nonzero value can go straight into the message.
  if (csv->firstBadLine != 0) {
    std::fprintf(stderr,
                 "sdq-emulator: %s:%zu: not a pose line\n"
                 "  want 8 numbers: seconds,x,y,z,qx,qy,qz,qw (the library's raw pose CSV)\n",
                 path.c_str(), csv->firstBadLine);
    return kExitBadReplay;
  }
  // An empty file has no bad line either, so it needs its own test to be refused.
  if (csv->poses.empty()) {
    std::fprintf(stderr, "sdq-emulator: %s holds no pose\n", path.c_str());
    return kExitBadReplay;
  }
  return kExitOk;
}

struct Counts {
  uint64_t poses = 0;
  uint64_t imu = 0;
  uint64_t outTransfers = 0;
};

// The values fill Counts in the order of its fields; reordering those means reordering these.
Counts Snapshot(const emulator::Device& device) {
  return {device.posesSent(), device.imuSent(), device.outTransfersTaken()};
}

// Prints the differences since the previous call and then moves *last forward. They are not
// divided by elapsed time, so they read as rates because the loop in Run comes by about once a
// second: 1500 poses before and 2500 now print as 1000/s.
void PrintActivity(const emulator::Device& device, Counts* last) {
  const Counts now = Snapshot(device);
  std::printf("vr-mode %-3s  poses %llu/s  imu %llu/s  host transfers %llu\n",
              device.vrMode() ? "on" : "off",
              static_cast<unsigned long long>(now.poses - last->poses),
              static_cast<unsigned long long>(now.imu - last->imu),
              static_cast<unsigned long long>(now.outTransfers - last->outTransfers));
  std::fflush(stdout);
  *last = now;
}

// A long run's faults on demand (scripts/soak.sh): a silence long enough for the library's
// watchdog to fire, and an unplug after which a new device appears under the same publication.
constexpr std::chrono::milliseconds kSilence(3000);
constexpr std::chrono::milliseconds kUnplugged(1000);

// The server is built on the device, so the device has to outlive it. Members are destroyed in
// reverse order, which gives that on each way out of Run, exceptions included.
struct Published {
  std::unique_ptr<emulator::Device> device;
  std::unique_ptr<emulator::Server> server;  // destroyed first
};

int Run(int argc, char** argv) {
  // Named, so that the usage line does not carry the path it was started by.
  CLI::App app{"sdq-emulator: an emulated head-mounted tracking device", "sdq-emulator"};
  tools::FitHelpTo80Columns(app);
  app.set_version_flag("--version", "sdq-emulator " SDQ_VERSION);
  const std::map<std::string, emulator::Framing> protocols = {{"1.0", emulator::Framing::V1_0},
                                                              {"1.1", emulator::Framing::V1_1},
                                                              {"1.2", emulator::Framing::V1_2}};
  std::string protocol = "1.2";
  emulator::Options options;
#ifndef _WIN32
  std::string directory = platform::transport::DeviceDirectory();
  std::string name = "device0";
#endif
  uint16_t tcpPort = platform::transport::kDefaultTcpPort;
  std::string record;
  std::string replay;
  double durationSeconds = 0;
  bool verbose = false;
  app.add_option("--protocol", protocol, "USB protocol version")
      ->check(CLI::IsMember({"1.0", "1.1", "1.2"}))
      ->capture_default_str();
  app.add_option("--pose-hz", options.poseHz, "Poses a second in VR mode (0: none)")
      ->check(CLI::Range(0U, kHighestRateHz))
      ->capture_default_str();
  app.add_option("--imu-hz", options.imuHz, "IMU samples a second in VR mode (0: none)")
      ->check(CLI::Range(0U, kHighestRateHz))
      ->capture_default_str();
#ifndef _WIN32
  app.add_option("--dir", directory, "Where to publish it (default: where the library looks)")
      ->type_name("DIR")
      ->check(NotEmpty());
  app.add_option("--name", name, "Name of the device there (default: device0)")
      ->type_name("NAME")
      ->check(PlainName());
  CLI::Option* tcp = app.add_option("--tcp", tcpPort, "Also on 127.0.0.1:PORT (0: a free one)");
#else
  CLI::Option* tcp = app.add_option("--tcp", tcpPort, "On 127.0.0.1:PORT (0: a free one)");
#endif
  tcp->type_name("PORT")->expected(0, 1)->capture_default_str();
  app.add_option("--record", record, "Write each transfer the device takes there")
      ->type_name("FILE");
  app.add_option("--replay", replay, "Raw pose CSV to stream in VR mode")->type_name("FILE");
  app.add_option("--duration", durationSeconds, "Seconds to run (default 0: until ended)")
      ->type_name("S")
      ->check(tools::Seconds(/*zeroAllowed=*/true));
  app.add_flag("-v,--verbose", verbose, "Print what the device does, once a second");
  if (const int parsed = tools::ParseCommandLine(app, "sdq-emulator", argc, argv); parsed >= 0) {
    return parsed;
  }
  options.framing = protocols.at(protocol);
  if (!replay.empty()) {
    if (const int status = CheckReplay(replay); status != kExitOk) return status;
  }

  emulator::StopSignals stopSignals;

  emulator::Publication publication;
#ifndef _WIN32
  publication.directory = directory;
  publication.name = name;
  if (tcp->count() > 0) publication.tcpPort = tcpPort;
#else
  publication.tcpPort = tcpPort;
#endif
  std::unique_ptr<emulator::TransferRecord> transfers;
  if (!record.empty()) {
    transfers = std::make_unique<emulator::TransferRecord>(record, options.framing);
    publication.onTaken = [&](const uint8_t* frame, size_t length) {
      transfers->Add(frame, length);
    };
  }
  Published published;
  // A new device and its publication; false, said why, when the replay cannot be read.
  const auto publish = [&] {
    published.device = std::make_unique<emulator::Device>(options);
    if (!replay.empty() && !published.device->Replay(replay)) {
      std::fprintf(stderr, "sdq-emulator: cannot read %s\n", replay.c_str());
      return false;
    }
    published.server = std::make_unique<emulator::Server>(*published.device, publication);
    return true;
  };
  if (!publish()) return kExitUnreadableReplay;
  const emulator::Server& server = *published.server;
  if (!server.path().empty()) std::printf("%s\n", server.path().c_str());
  if (server.tcpPort() != 0) std::printf("127.0.0.1:%u\n", unsigned{server.tcpPort()});
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(durationSeconds));
  Counts last = Snapshot(*published.device);
  for (;;) {
    const emulator::StopSignals::Asked asked = stopSignals.Wait(std::chrono::seconds(1));
    if (asked == emulator::StopSignals::Asked::Stop) break;
    if (asked == emulator::StopSignals::Asked::Silence) published.device->PauseStream(kSilence);
    if (asked == emulator::StopSignals::Asked::Unplug) {
      published.device->Disconnect();
      published.server.reset();
      published.device.reset();
      std::this_thread::sleep_for(kUnplugged);
      if (!publish()) return kExitUnreadableReplay;
      last = Snapshot(*published.device);
    }
    if (durationSeconds > 0 && Clock::now() >= end) break;
    if (verbose) PrintActivity(*published.device, &last);
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever standard exception leaves Run becomes one line on stderr and status 1. Unwinding has
  // already destroyed the server and the device by then.
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sdq-emulator: %s\n", failure.what());
    return kExitCannotPublish;
  }
}
