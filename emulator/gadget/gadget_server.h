// Serves an emulated device on the USB bus through the kernel's gadgetfs:
// the device's descriptors to the host's enumeration, the Microsoft OS
// descriptors to the host that asks for them, and every transfer of the bulk
// pipes to and from the device model, so that the same scriptable device
// (faults, queued replies, silence, unplug) stands behind real USB. On a
// machine with a device controller and a host controller wired together
// (dummy_hcd), the host's usbcore, usbfs and libusb meet the model.
//
//   - OUT 0x03: a read is queued only while the device takes writes, and
//     cancelled the moment it stops (Device::WatchWrites): a device that
//     does not take a write NAKs it, and the host's write times out;
//   - IN 0x83: one transfer is held ahead, as the device's FIFO holds it,
//     until the host reads it; a transfer of whole packets shorter than the
//     host's read ends with a zero-length packet, so each transfer is one
//     read, as the model means it; a failed one halts the pipe (a stall is
//     the only fault a device can put on it) until the host clears it;
//   - Device::Disconnect unbinds the gadget from the controller, which drops
//     its pull-up: the cable pulled.
//
// gadgetfs binds one gadget to the first device controller, so one server
// at a time on a machine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device.h"
#include "emulator/gadget/gadget_descriptors.h"

namespace emulator {

constexpr char kGadgetfsMount[] = "/dev/gadget";

struct SetupRequest {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

// The device on dummy_hcd's root hub, as the host's usbcore shows it.
struct HostSideDevice {
  std::string sysfsPath;  // /sys/bus/usb/devices/N-1
  std::string node;       // /dev/bus/usb/BBB/DDD
  bool configured = false;
};
std::optional<HostSideDevice> DummyHostDevice();

class GadgetServer {
 public:
  // Binds gadgetfs, mounted at `mount`, to its device controller with these
  // descriptors: the host sees the device plugged in. Throws
  // std::system_error when it cannot.
  GadgetServer(Device& device, GadgetDescriptors descriptors, std::string mount = kGadgetfsMount);
  // The device leaves the bus.
  ~GadgetServer();
  GadgetServer(const GadgetServer&) = delete;
  GadgetServer& operator=(const GadgetServer&) = delete;

  // The cable pulled, and plugged in again: the gadget unbound from the
  // controller, whose pull-up drops, and bound again. (The controller's own
  // soft_connect cannot plug dummy_hcd in again: its udc_stop leaves the
  // gadget's callbacks off.) The model keeps its state, as a device that
  // keeps its own power does. Both return at once; the host notices a little
  // later.
  void Unplug();
  void Replug();

  // Times the host configured the device: once for each plug-in.
  unsigned configurations() const;
  bool WaitForConfigurations(unsigned count, std::chrono::milliseconds timeout) const;
  // Every control request that reached the gadget (gadgetfs answers the
  // standard descriptor requests itself, strings apart).
  std::vector<SetupRequest> setupRequests() const;

 private:
  struct Endpoints;

  void Bind();
  void Unbind();
  void Serve();
  void HandleEvents();
  void HandleSetup(const SetupRequest& setup);
  void Answer(const Bytes& bytes, uint16_t length);
  void Stall(const SetupRequest& setup);
  void Acknowledge();
  void StartEndpoints();
  void StopEndpoints();
  void WritesChanged(bool taking);
  void Wake();

  Device& device_;
  const GadgetDescriptors descriptors_;
  const std::string mount_;
  const std::string ep0Path_;
  int ep0_ = -1;   // while bound; the serving thread's own once it runs
  int wake_ = -1;  // an eventfd: the serving thread has something to do
  std::atomic<bool> stopping_{false};
  std::atomic<bool> pluggedIn_{true};  // what Unplug and Replug asked for
  std::atomic<unsigned> speed_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable configured_;
  unsigned configurations_ = 0;
  std::vector<SetupRequest> setupRequests_;
  bool takingWrites_ = true;
  std::unique_ptr<Endpoints> endpoints_;  // while configured; replaced by the serving thread only

  std::thread server_;  // last: it starts once everything above is in place
};

}  // namespace emulator
