// The sdq commands, each in its own file, and what main() hands them.
#pragma once

#include <string>

#include "sensordata_quillmere.h"

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNoDevice = 2;

struct GlobalOptions {
  int protocol = SDQ_PROTOCOL_1_2;
  bool json = false;
  bool log = true;
};

struct StreamOptions {
  double seconds = 0;   // 0: until Ctrl-C
  bool report = false;  // record: draw the recording with sdq-report
};

enum class Blob { SdkConfig, CameraCalibration };

struct ConfigOptions {
  Blob blob = Blob::SdkConfig;
  std::string outputPath;  // empty: standard output
};

int RunStatus(const GlobalOptions& global);
int RunStream(const GlobalOptions& global, const StreamOptions& options);
int RunRecord(const GlobalOptions& global, const StreamOptions& options);
int RunConfig(const GlobalOptions& global, const ConfigOptions& options);
