#include "device_log.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

constexpr char kFound[] = "[WinUSB] Got device path of USB bulk device: ";
constexpr char kOpenFailed[] = "[WinUSB] Failed to open device, last error ";
constexpr int kErrorAccessDenied = 5;

std::string LogPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "log_SensorData.txt";
  const std::string executable(path, static_cast<size_t>(length));
  return executable.substr(0, executable.rfind('/') + 1) + "log_SensorData.txt";
}

}  // namespace

OpenedDevice ReadOpenedDevice() {
  OpenedDevice opened;
  std::ifstream log(LogPath());
  std::string line;
  while (std::getline(log, line)) {
    if (const size_t at = line.find(kFound); at != std::string::npos) {
      const std::string path = line.substr(at + sizeof kFound - 1);
      const size_t colon = path.find(':');
      opened = {path.substr(0, colon), colon == std::string::npos ? path : path.substr(colon + 1)};
    } else if (const size_t failed = line.find(kOpenFailed); failed != std::string::npos) {
      opened.openError = std::atoi(line.c_str() + failed + sizeof kOpenFailed - 1);
    }
  }
  return opened;
}

std::string ExplainOpenFailure(const OpenedDevice& opened) {
  if (opened.backend != "libusb" || opened.openError == 0) return {};
  if (opened.openError == kErrorAccessDenied) {
    return "The device " + opened.device +
           " is there, but not open to you (EACCES): install the udev rule "
           "70-sensordata-quillmere.rules, then unplug and replug the device (README: a real "
           "headset on Linux).";
  }
  return "The device " + opened.device + " is there, but could not be opened (error " +
         std::to_string(opened.openError) + ").";
}
