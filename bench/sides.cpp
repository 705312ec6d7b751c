/*
 * Puts the floor and the library behind one HostSide, which holds exactly one of the two and
 * branches on it in each call. The library is reached through plain C functions and environment
 * variables shared by the whole process, so order matters: the device is published, the
 * environment set, the callbacks registered, and only then is the library opened.
 */
#include "sides.h"

#include <cstdlib>

#include "frames.h"

namespace bench {

// The server is built from the device member, which is declared before it and so also outlives it.
EmulatedDevice::EmulatedDevice(const std::string& directory)
    : directory_(directory),
      device_(emulator::Options{emulator::Framing::V1_2, 0, 0}),
      server_(device_, directory) {}

LibraryHost::LibraryHost(PoseCallback pose, ImuCallback imu, void* userData, bool logging) {
  register_pose_callback(pose, userData);
  register_imu_callback(imu, userData);
  if (initial(frames::kProtocolVersion, logging ? 1 : 0) != 0) {
    // A constructor that throws gets no destructor call, so the closing is repeated here.
    release();  // what the failed opening left open
    register_pose_callback(nullptr, nullptr);
    register_imu_callback(nullptr, nullptr);
    throw MeasurementError("initial() failed");
  }
}

LibraryHost::~LibraryHost() {
  // Set only after start() succeeded, so a failed start is not followed by stop(). The callbacks
  // stay registered until release() has returned.
  if (started_) stop();
  release();
  register_pose_callback(nullptr, nullptr);
  register_imu_callback(nullptr, nullptr);
}

void LibraryHost::Start() {
  if (start() != 0) throw MeasurementError("start() failed");
  started_ = true;
}

FloorLine FloorCommandLine(const std::string& home) {
  return {home + "/floor-log.txt",
          "01-01 00:00:00.000 I: Received command 18 for command 18 Received Length 4\n"};
}

// Keeps the line's address, so the line must outlive the receiver and any HostSide made from it;
// do not pass a temporary.
Receiver ForCommands(const FloorLine& line) {
  Receiver receiver;
  receiver.commandLine = &line;
  return receiver;
}

HostSide::HostSide(Side side, EmulatedDevice& device, const Receiver& receiver, bool logging)
    : commandLine_(receiver.commandLine) {
  if (side == Side::kLibrary) {
    // The library's discovery looks there, where this device is the only one, and through the
    // emulator's backend whatever else the machine has.
    setenv("SDQ_DEVICE_DIR", device.directory().c_str(), 1);
    setenv("SDQ_BACKEND", "emulator", 1);
    library_ =
        std::make_unique<LibraryHost>(receiver.pose, receiver.imu, receiver.context, logging);
    return;
  }
  floor_ = std::make_unique<Floor>(device.path(), device.device());
  // Without a frame function, as from ForCommands, no reading is started.
  if (receiver.frame != nullptr) floor_->StartReading(receiver.frame, receiver.context);
}

HostSide::~HostSide() = default;

void HostSide::StartVrMode() {
  if (library_) library_->Start();
}

bool HostSide::RoundTrip() {
  if (floor_) {
    const bool answered = floor_->Command();
    // Appended before returning, so that a caller timing this function includes the cost of the
    // line.
    if (commandLine_ != nullptr) commandLine_->Append();
    return answered;
  }
  int mode = 0;
  return get_vr_mode(&mode) == 0;
}

// Members are built in the order of their declaration: both devices exist before a host opens one,
// and the hosts close before the devices go.
HostPair::HostPair(const std::string& floorDirectory, const std::string& libraryDirectory,
                   const Receiver& floorReceiver, const Receiver& libraryReceiver)
    : floorDevice(floorDirectory),
      libraryDevice(libraryDirectory),
      floor(Side::kFloor, floorDevice, floorReceiver),
      library(Side::kLibrary, libraryDevice, libraryReceiver) {
  library.StartVrMode();
}

}  // namespace bench
