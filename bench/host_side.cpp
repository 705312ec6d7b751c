#include "host_side.h"

#include <cstdlib>

namespace bench {

HostSide::HostSide(Side side, EmulatedDevice& device, const Receiver& receiver, bool logging)
    : commandLine_(receiver.commandLine) {
  if (side == Side::kLibrary) {
    // The library's discovery looks there, where this device is the only one,
    // and through the emulator's backend whatever else the machine has.
    setenv("SDQ_DEVICE_DIR", device.directory().c_str(), 1);
    setenv("SDQ_BACKEND", "emulator", 1);
    library_ =
        std::make_unique<LibraryHost>(receiver.pose, receiver.imu, receiver.context, logging);
    return;
  }
  floor_ = std::make_unique<BareLoop>(device.path());
  if (receiver.frame != nullptr) floor_->StartReading(receiver.frame, receiver.context);
}

HostSide::~HostSide() = default;

void HostSide::StartVrMode() {
  if (library_) library_->Start();
}

bool HostSide::RoundTrip() {
  if (floor_) {
    const bool answered = floor_->PingPong();
    if (commandLine_ != nullptr) commandLine_->Append();
    return answered;
  }
  int mode = 0;
  return get_vr_mode(&mode) == 0;
}

}  // namespace bench
