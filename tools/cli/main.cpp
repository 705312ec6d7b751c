// sdq: a command-line host for the tracking device.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "commands.h"
#include "library_output.h"
#include "sdq_version.h"
#include "sensordata_quillmere.h"
#include "tools/common/command_line.h"

namespace {

// Used for both stream and record, which write into the same StreamOptions; Run requires a single
// subcommand, so they do not meet.
void AddDurationOption(CLI::App* command, StreamOptions* options) {
  command->add_option("--seconds", options->seconds, "Stop after S seconds (default: Ctrl-C)")
      ->type_name("S")
      ->check(tools::Seconds(/*zeroAllowed=*/false));
}

// Sets up the options, reads the command line and only then runs the one command chosen. CLI11
// keeps references to the option variables, so they must outlive the parsing, and their values
// count only after it.
int Run(int argc, char** argv) {
  CLI::App app{"sdq: talk to the head-mounted 6-DoF tracking device"};
  tools::FitHelpTo80Columns(app);
  app.set_version_flag("--version", "sdq " SDQ_VERSION);
  app.require_subcommand(1);
  // Global options may also follow the command: `sdq status --json`.
  app.fallthrough();

  GlobalOptions global;
  // The same map checks the option and later translates it, so the lookup with at() finds its key:
  // the default is one of them too.
  const std::map<std::string, int> protocols{
      {"1.0", SDQ_PROTOCOL_1_0}, {"1.1", SDQ_PROTOCOL_1_1}, {"1.2", SDQ_PROTOCOL_1_2}};
  std::string protocol = "1.2";
  app.add_option("--protocol", protocol, "USB protocol version of the device")
      ->type_name("VERSION")
      ->check(CLI::IsMember(protocols))
      ->capture_default_str();
  app.add_flag("--json", global.json, "One JSON object per command on stdout");
  bool noLog = false;
  app.add_flag("--no-log", noLog, "Switch the library's log_SensorData.txt off");

  CLI::App* status = app.add_subcommand("status", "Protocol, VR mode and tracking modes");

  StreamOptions streamOptions;
  CLI::App* stream = app.add_subcommand("stream", "Run VR mode: rates, largest gap, pose");
  AddDurationOption(stream, &streamOptions);
  CLI::App* record = app.add_subcommand("record", "Stream with the raw pose CSV recording on");
  AddDurationOption(record, &streamOptions);
  record->add_flag("--report", streamOptions.report, "Then draw it with sdq-report (a PNG)");

  ConfigOptions configOptions;
  CLI::App* config = app.add_subcommand("config", "Read a configuration blob");
  CLI::Option_group* which = config->add_option_group("blob", "Which blob to read");
  bool calibration = false;
  which->add_flag("--sdk", "The SDK configuration");
  which->add_flag("--calibration", calibration, "The tracking-camera calibration");
  // Exactly one of the two flags has to be given, so --sdk needs no variable: calibration being
  // false means --sdk.
  which->require_option(1);
  config->add_option("-o,--output", configOptions.outputPath, "Write it to FILE (default: stdout)")
      ->type_name("FILE");

  // Zero or more is an exit status and ends the run here; a negative result means that a command
  // is to be run.
  if (const int parsed = tools::ParseCommandLine(app, "sdq", argc, argv); parsed >= 0) {
    return parsed;
  }
  global.protocol = protocols.at(protocol);
  global.log = !noLog;
  configOptions.blob = calibration ? Blob::CameraCalibration : Blob::SdkConfig;

  // Only once the command line is read: help and version go to the real stdout.
  LibraryOutputDiversion diversion;

  // Each command runs within the diversion's lifetime; its destructor joins the reading thread on
  // a return and on an exception alike.
  if (status->parsed()) return RunStatus(global);
  if (stream->parsed()) return RunStream(global, streamOptions);
  if (record->parsed()) return RunRecord(global, streamOptions);
  if (config->parsed()) return RunConfig(global, configOptions);
  return kExitFailure;
}

}  // namespace

// Standard exceptions end here as one line and kExitFailure; by then the unwinding has ended Run's
// diversion.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sdq: %s\n", failure.what());
    return kExitFailure;
  }
}
