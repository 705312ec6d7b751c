// The base fixture of a test that runs in a process and directory of its own (scenario_runner.h).
//
// The scenario directory holds the test executable and so the library's log file. Emulated
// devices are published in its "devices" subdirectory, which SDQ_DEVICE_DIR names from the
// fixture's construction on; "work" is a writable place for the test's own files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "emulator/device.h"
#include "harness/callback_recorder.h"
#include "harness/emulated_devices.h"
#include "harness/log_file.h"

namespace harness {

inline constexpr char kDefaultDeviceName[] = "device0";

class Scenario : public testing::Test {
 protected:
  Scenario();

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path WorkPath(const std::string& name) const;

  emulator::Device& AddDevice(const emulator::Options& options = DeviceOptions(),
                              const std::string& name = kDefaultDeviceName);
  std::string DevicePath(const std::string& name = kDefaultDeviceName) const;

  const LogFile& log() const { return log_; }
  // The recorders outlive the library's reader thread; register their callbacks directly.
  PoseRecorder& poses() { return poses_; }
  ImuRecorder& imu() { return imu_; }

 private:
  std::filesystem::path directory_;
  LogFile log_;
  PoseRecorder poses_;
  ImuRecorder imu_;
  EmulatedDevices devices_;
};

}  // namespace harness
