// sdq-emulator: an emulated tracking device that the library and its tools
// find and open as they would the real one.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "emulator/device.h"
#include "emulator/socket_server.h"
#include "emulator/stop_signals.h"
#include "emulator/transfer_record.h"

namespace {

struct Counts {
  uint64_t poses = 0;
  uint64_t imu = 0;
  size_t outTransfers = 0;
};

Counts Snapshot(const emulator::Device& device) {
  return {device.posesSent(), device.imuSent(), device.OutTransfers().size()};
}

void PrintActivity(const emulator::Device& device, Counts* last) {
  const Counts now = Snapshot(device);
  std::printf(
      "vr-mode %-3s  poses %llu/s  imu %llu/s  host transfers %zu\n",
      device.vrMode() ? "on" : "off", static_cast<unsigned long long>(now.poses - last->poses),
      static_cast<unsigned long long>(now.imu - last->imu), now.outTransfers - last->outTransfers);
  std::fflush(stdout);
  *last = now;
}

int Run(int argc, char** argv) {
  CLI::App app{"Emulated head-mounted tracking device for SensorDataQuillmere"};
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
  app.add_option("--pose-hz", options.poseHz, "Poses per second in VR mode (0: none)")
      ->capture_default_str();
  app.add_option("--imu-hz", options.imuHz, "IMU samples per second in VR mode (0: none)")
      ->capture_default_str();
#ifndef _WIN32
  app.add_option("--dir", directory, "Directory the device is published in")->capture_default_str();
  app.add_option("--name", name, "Name of the device in that directory")->capture_default_str();
  CLI::Option* tcp = app.add_option("--tcp", tcpPort,
                                    "Also publish the device on this port of 127.0.0.1, for "
                                    "Windows hosts through the emulator kit (0: a free port)");
#else
  CLI::Option* tcp = app.add_option("--tcp", tcpPort, "Port of 127.0.0.1 (0: a free port)");
#endif
  tcp->expected(0, 1)->capture_default_str();
  app.add_option("--record", record, "Write every transfer the device takes to this file");
  app.add_option("--replay", replay, "Raw pose CSV to stream in VR mode")->check(CLI::ExistingFile);
  app.add_option("--duration", durationSeconds, "Seconds to run (0: until interrupted)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("-v,--verbose", verbose, "Print what the device does, once a second");
  CLI11_PARSE(app, argc, argv);
  options.framing = protocols.at(protocol);

  emulator::StopSignals stopSignals;

  emulator::Device device(options);
  if (!replay.empty() && !device.Replay(replay)) {
    std::fprintf(stderr, "sdq-emulator: cannot read %s\n", replay.c_str());
    return 1;
  }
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
  emulator::Server server(device, publication);
  if (!server.path().empty()) std::printf("%s\n", server.path().c_str());
  if (server.tcpPort() != 0) std::printf("127.0.0.1:%u\n", unsigned{server.tcpPort()});
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(durationSeconds));
  Counts last = Snapshot(device);
  for (;;) {
    if (stopSignals.Wait(std::chrono::seconds(1))) break;
    if (durationSeconds > 0 && Clock::now() >= end) break;
    if (verbose) PrintActivity(device, &last);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sdq-emulator: %s\n", failure.what());
    return 1;
  }
}
