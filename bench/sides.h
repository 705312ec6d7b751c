// The two hosts of every comparison, each on an emulated device of its own: the library,
// loaded as the shared library and driven only through its twelve exports, and the floor.
// Both hand what they read to the same entry points of a receiver.
#pragma once

#include <memory>
#include <string>

#include "emulator/device.h"
#include "emulator/socket_server.h"
#include "floor.h"
#include "instruments.h"
#include "sensordata_quillmere.h"

namespace bench {

// An emulated tracking device published where the library's discovery finds it, with no
// stream of its own: the benchmark's senders decide what it sends and when.
class EmulatedDevice {
 public:
  // Throws std::system_error when the device cannot be published.
  explicit EmulatedDevice(const std::string& directory);

  emulator::Device& device() { return device_; }
  const std::string& directory() const { return directory_; }
  std::string path() const { return server_.path(); }

 private:
  std::string directory_;
  emulator::Device device_;
  emulator::Server server_;
};

// The library as a host uses it: opened in the constructor with the given callbacks, closed
// in the destructor with VR mode stopped, so that no later opening finds the watchdog armed.
class LibraryHost {
 public:
  // Throws MeasurementError when initial() fails.
  LibraryHost(PoseCallback pose, ImuCallback imu, void* userData, bool logging);
  ~LibraryHost();
  LibraryHost(const LibraryHost&) = delete;
  LibraryHost& operator=(const LibraryHost&) = delete;

  void Start();  // throws MeasurementError when start() fails

 private:
  bool started_ = false;
};

// A receiver's entry points: the library's callbacks, the floor's function and their user
// data. Without them nothing is read but responses.
struct Receiver {
  PoseCallback pose = nullptr;
  ImuCallback imu = nullptr;
  Floor::Function frame = nullptr;
  void* context = nullptr;
  // The floor's stand-in for the log line the library writes per command.
  const FloorLine* commandLine = nullptr;
};

// The line the library logs for each answered get_vr_mode, in its form, for the floor to
// append in `home`.
FloorLine FloorCommandLine(const std::string& home);
// A receiver for commands alone: the floor pays for the library's log line; the library logs
// by itself.
Receiver ForCommands(const FloorLine& line);

class HostSide {
 public:
  // Opens the device; throws MeasurementError when that fails. The library's log can be
  // switched off, to show what its lines cost.
  HostSide(Side side, EmulatedDevice& device, const Receiver& receiver, bool logging = true);
  ~HostSide();
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;

  // The library starts VR mode as a host would; the floor needs nothing.
  void StartVrMode();
  // One command and its answer: get_vr_mode, or the floor's command and its line.
  bool RoundTrip();

 private:
  const FloorLine* commandLine_;
  std::unique_ptr<Floor> floor_;
  std::unique_ptr<LibraryHost> library_;
};

// The two hosts of a comparison, each on an emulated device of its own in the directory given,
// the library's VR mode started. Receivers outlive it.
struct HostPair {
  HostPair(const std::string& floorDirectory, const std::string& libraryDirectory,
           const Receiver& floorReceiver, const Receiver& libraryReceiver);

  EmulatedDevice floorDevice;
  EmulatedDevice libraryDevice;
  HostSide floor;
  HostSide library;
};

}  // namespace bench
