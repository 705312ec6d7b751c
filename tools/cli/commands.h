// The sdq commands, each in its own file, and what main() hands them.
#pragma once

#include <string>

#include "sensordata_quillmere.h"
#include "tools/common/command_line.h"

// Exit statuses (README, "The sdq tool"); each failure names its cause.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;        // the device answered badly, or a file could not be written
constexpr int kExitNoDevice = 2;       // no device where the library looks
constexpr int kExitBusy = 3;           // another host has the device open
constexpr int kExitStaleEndpoint = 4;  // a device is listed, but nothing answers there
constexpr int kExitNotAnswering = 5;   // the device does not answer (opening, or a later command)
constexpr int kExitNoReply = 6;        // no answer to the first command: wrong --protocol?
constexpr int kExitDisconnected = 7;   // the device went away while in use
constexpr int kExitNoPermission = 8;   // a USB device is there, but its node is not the user's
constexpr int kExitUsage = tools::kExitUsage;

// --protocol auto: sdq finds the protocol version by a short probe of each (session.cpp).
constexpr int kProtocolAuto = -1;

struct GlobalOptions {
  int protocol = kProtocolAuto;
  bool json = false;
  bool log = true;
};

struct StreamOptions {
  double seconds = 0;      // 0: until Ctrl-C
  bool report = false;     // record: draw the recording with sdq-report
  std::string outputPath;  // record: where the recording goes; empty: where the library wrote it
};

enum class Blob { SdkConfig, CameraCalibration };

struct ConfigOptions {
  Blob blob = Blob::SdkConfig;
  std::string outputPath;  // empty: standard output
};

int RunStatus(const GlobalOptions& global);
int RunList(const GlobalOptions& global);
int RunStream(const GlobalOptions& global, const StreamOptions& options);
int RunRecord(const GlobalOptions& global, const StreamOptions& options);
int RunConfig(const GlobalOptions& global, const ConfigOptions& options);
