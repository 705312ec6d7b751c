/*
 * Serves the emulated device as a USB gadget and blocks after each plug-in or unplug until the
 * host's view agrees, or throws after kEnumeration.
 */
#include "harness/gadget/plugged_gadget.h"

#include <optional>
#include <stdexcept>

#include "harness/wait.h"

namespace harness::gadget {
namespace {

std::optional<emulator::HostSideDevice> Configured() {
  std::optional<emulator::HostSideDevice> host = emulator::DummyHostDevice();
  if (host && !host->configured) host.reset();
  return host;
}

}  // namespace

PluggedGadget::PluggedGadget(emulator::Device& device, const emulator::GadgetShape& shape)
    : server_(device, emulator::MakeGadgetDescriptors(shape)) {
  AwaitHost(true);
}

// Looked up anew on each call; empty while no configured device is listed.
std::string PluggedGadget::node() const {
  const std::optional<emulator::HostSideDevice> host = Configured();
  return host ? host->node : std::string();
}

std::string PluggedGadget::sysfsPath() const {
  const std::optional<emulator::HostSideDevice> host = Configured();
  return host ? host->sysfsPath : std::string();
}

void PluggedGadget::Unplug() {
  server_.Unplug();
  AwaitHost(false);
}

void PluggedGadget::Replug() {
  server_.Replug();
  // Counted before the wait: after one replug, AwaitHost needs two configurations, so the first
  // plug-in's cannot satisfy it.
  ++plugIns_;
  AwaitHost(true);
}

void PluggedGadget::AwaitHost(bool present) const {
  const bool arrived = WaitUntil(
      [&] {
        // Absence means gone from the host's list altogether; a device listed but not configured
        // still counts as present.
        if (!present) return !emulator::DummyHostDevice().has_value();
        return server_.configurations() >= plugIns_ && Configured().has_value();
      },
      kEnumeration);
  if (!arrived) {
    throw std::runtime_error(present ? "the host did not configure the gadget"
                                     : "the host did not let the gadget go");
  }
}

}  // namespace harness::gadget
