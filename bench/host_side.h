// The host end of the transport on either side of a comparison: the library
// through its exports, or the floor's bare loop through the seam alone. Both
// open the same kind of emulated device and hand what they read to the same
// entry points of a receiver.
#pragma once

#include <memory>

#include "bare_loop.h"
#include "emulated_device.h"
#include "floor_line.h"
#include "library_host.h"
#include "sensordata_quillmere.h"
#include "side.h"

namespace bench {

// A receiver's entry points: the library's callbacks, the floor's function
// and their user data. Without them nothing is read but responses.
struct Receiver {
  PoseCallback pose = nullptr;
  ImuCallback imu = nullptr;
  BareLoop::Function frame = nullptr;
  void* context = nullptr;
  // The floor's stand-in for the log line the library writes per command.
  const FloorLine* commandLine = nullptr;
};

class HostSide {
 public:
  // Opens the device; throws MeasurementError when that fails. The
  // library's log can be switched off, to show what its lines cost.
  HostSide(Side side, EmulatedDevice& device, const Receiver& receiver, bool logging = true);
  ~HostSide();
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;

  // The library starts VR mode as a host would; the bare loop needs nothing.
  void StartVrMode();
  // One command and its answer: get_vr_mode, or the floor's ping-pong and
  // its line.
  bool RoundTrip();

 private:
  const FloorLine* commandLine_;
  std::unique_ptr<BareLoop> floor_;
  std::unique_ptr<LibraryHost> library_;
};

}  // namespace bench
