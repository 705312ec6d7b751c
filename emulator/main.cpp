// sdq-emulator: an emulated tracking device that the library and its tools
// find and open as they would the real one.
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "emulator/device.h"
#include "emulator/socket_server.h"

namespace {

struct Counts {
  uint64_t poses = 0;
  uint64_t imu = 0;
  uint64_t outTransfers = 0;
};

Counts Snapshot(const emulator::Device& device) {
  return {device.posesSent(), device.imuSent(), device.outTransfersTaken()};
}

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

// Faults on demand for a long run (scripts/soak.sh): SIGUSR1 silences the stream long enough for
// the library's watchdog to fire; SIGUSR2 pulls the cable, and a new device of the same name
// appears a second later.
constexpr std::chrono::milliseconds kSilence(3000);
constexpr std::chrono::milliseconds kUnplugged(1000);

struct Published {
  std::unique_ptr<emulator::Device> device;
  std::unique_ptr<emulator::Server> server;  // destroyed first
};

Published Publish(const emulator::Options& options, const std::string& replay,
                  const std::string& directory, const std::string& name) {
  Published published;
  published.device = std::make_unique<emulator::Device>(options);
  if (!replay.empty() && !published.device->Replay(replay)) {
    throw std::runtime_error("cannot read " + replay);
  }
  published.server = std::make_unique<emulator::Server>(*published.device, directory, name);
  return published;
}

int Run(int argc, char** argv) {
  CLI::App app{"Emulated head-mounted tracking device for SensorDataQuillmere"};
  app.footer("SIGUSR1 silences the stream for 3 s; SIGUSR2 unplugs the device for 1 s.");
  const std::map<std::string, emulator::Framing> protocols = {{"1.0", emulator::Framing::V1_0},
                                                              {"1.1", emulator::Framing::V1_1},
                                                              {"1.2", emulator::Framing::V1_2}};
  std::string protocol = "1.2";
  emulator::Options options;
  std::string directory = platform::transport::DeviceDirectory();
  std::string name = "device0";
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
  app.add_option("--dir", directory, "Directory the device is published in")->capture_default_str();
  app.add_option("--name", name, "Name of the device in that directory")->capture_default_str();
  app.add_option("--replay", replay, "Raw pose CSV to stream in VR mode")->check(CLI::ExistingFile);
  app.add_option("--duration", durationSeconds, "Seconds to run (0: until interrupted)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("-v,--verbose", verbose, "Print what the device does, once a second");
  CLI11_PARSE(app, argc, argv);
  options.framing = protocols.at(protocol);

  // Blocked before any thread starts, so every thread inherits it and the
  // signals are only ever taken below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  sigaddset(&stopSignals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Published published = Publish(options, replay, directory, name);
  std::printf("%s\n", published.server->path().c_str());
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(durationSeconds));
  Counts last = Snapshot(*published.device);
  const timespec tick{1, 0};
  for (;;) {
    const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
    if (signal == SIGINT || signal == SIGTERM) break;
    if (signal == SIGUSR1) published.device->PauseStream(kSilence);
    if (signal == SIGUSR2) {
      published.device->Disconnect();
      published.server.reset();
      published.device.reset();
      std::this_thread::sleep_for(kUnplugged);
      published = Publish(options, replay, directory, name);
      last = Snapshot(*published.device);
    }
    if (durationSeconds > 0 && Clock::now() >= end) break;
    if (verbose) PrintActivity(*published.device, &last);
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
