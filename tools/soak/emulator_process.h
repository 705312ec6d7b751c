// sdq-emulator in a process of its own: started with the arguments given, its device path read
// from its first line, its faults caused with signals, ended with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class EmulatorProcess {
 public:
  // Throws std::runtime_error when the emulator cannot be started or prints no path.
  EmulatorProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  const std::string& devicePath() const { return devicePath_; }
  void Silence() const;  // SIGUSR1: the stream pauses long enough for the watchdog
  void Unplug() const;   // SIGUSR2: the device goes and comes back a second later

 private:
  pid_t pid_ = -1;
  std::string devicePath_;
};
