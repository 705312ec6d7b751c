// sdq-gadget: the emulated tracking device as a USB gadget, for a machine
// whose kernel has a device controller (dummy_hcd in a virtual machine, or a
// board's own): the host's USB stack enumerates it and the library opens it
// through libusb, as it would the headset.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "emulator/device.h"
#include "emulator/gadget/gadget_server.h"
#include "emulator/stop_signals.h"
#include "sdq_version.h"
#include "tools/common/command_line.h"

namespace {

constexpr int kExitOk = 0;
// Also the status when the host fails to configure the device in time, and for any exception that
// reaches main.
constexpr int kExitCannotServe = 1;  // gadgetfs is not there, or another gadget holds it

constexpr unsigned kHighestRateHz = 10000;
// The faults of sdq-emulator's signals: a silence the watchdog notices, and the cable pulled for
// a second.
constexpr std::chrono::milliseconds kSilence(3000);
constexpr std::chrono::milliseconds kUnplugged(1000);
constexpr std::chrono::seconds kEnumeration(30);

// Setup runs strictly in order: options, signals, device, gadget, then the wait for the host. The
// loop starts only once the host has configured the device, so a script that sees the node printed
// can open it.
int Run(int argc, char** argv) {
  CLI::App app{"sdq-gadget: the emulated tracking device as a USB gadget (gadgetfs)"};
  tools::FitHelpTo80Columns(app);
  app.set_version_flag("--version", "sdq-gadget " SDQ_VERSION);
  const std::map<std::string, emulator::Framing> protocols = {{"1.0", emulator::Framing::V1_0},
                                                              {"1.1", emulator::Framing::V1_1},
                                                              {"1.2", emulator::Framing::V1_2}};
  std::string protocol = "1.2";
  emulator::Options options;
  emulator::GadgetShape shape;
  std::string mount = emulator::kGadgetfsMount;
  double durationSeconds = 0;
  app.add_option("--protocol", protocol, "USB protocol version")
      ->check(CLI::IsMember({"1.0", "1.1", "1.2"}))
      ->capture_default_str();
  // Parsed straight into the options the device is built from, so the default shown in the help is
  // the one Options itself carries.
  app.add_option("--pose-hz", options.poseHz, "Poses a second in VR mode (0: none)")
      ->check(CLI::Range(0U, kHighestRateHz))
      ->capture_default_str();
  app.add_option("--imu-hz", options.imuHz, "IMU samples a second in VR mode (0: none)")
      ->check(CLI::Range(0U, kHighestRateHz))
      ->capture_default_str();
  app.add_flag("--leading-interface", shape.leadingInterface,
               "An interface 0 ahead of the device's own");
  app.add_option("--gadgetfs", mount, "Where gadgetfs is mounted")->capture_default_str();
  app.add_option("--duration", durationSeconds, "Seconds to run (default 0: until ended)")
      ->type_name("S")
      ->check(tools::Seconds(/*zeroAllowed=*/true));
  // A negative result means carry on; zero or above is the exit status of a run that ends here.
  if (const int parsed = tools::ParseCommandLine(app, "sdq-gadget", argc, argv); parsed >= 0) {
    return parsed;
  }
  // at() finds its key because the check above admits the same three names. A version added to
  // that list but not to the map would throw here.
  options.framing = protocols.at(protocol);

  emulator::StopSignals stopSignals;
  // Declared before the gadget, which keeps a reference to it: destruction runs in reverse, so the
  // gadget leaves the bus while the device still exists.
  emulator::Device device(options);
  emulator::GadgetServer gadget(device, emulator::MakeGadgetDescriptors(shape), mount);
  if (!gadget.WaitForConfigurations(1, kEnumeration)) {
    std::fprintf(stderr, "sdq-gadget: the host did not configure the device within %lld s\n",
                 static_cast<long long>(kEnumeration.count()));
    return kExitCannotServe;
  }
  if (const std::optional<emulator::HostSideDevice> host = emulator::DummyHostDevice()) {
    std::printf("%s\n", host->node.c_str());
  }
  // Into a pipe stdout is block-buffered, so without this a waiting script would not see the node
  // until exit.
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  // Counted from here, so enumeration takes nothing off the duration.
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(durationSeconds));
  for (;;) {
    // The one-second limit lets the duration be checked with no signal arriving: 2.5 s ends at
    // about 3 s.
    const emulator::StopSignals::Asked asked = stopSignals.Wait(std::chrono::seconds(1));
    if (asked == emulator::StopSignals::Asked::Stop) break;
    if (asked == emulator::StopSignals::Asked::Silence) device.PauseStream(kSilence);
    if (asked == emulator::StopSignals::Asked::Unplug) {
      // Unplug and Replug return at once, so the wait between them is what gives the host time to
      // notice.
      gadget.Unplug();
      stopSignals.Wait(kUnplugged);
      gadget.Replug();
    }
    // With a duration of 0 the end has already passed, hence the first test.
    if (durationSeconds > 0 && Clock::now() >= end) break;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sdq-gadget: %s\n", failure.what());
    return kExitCannotServe;
  }
}
