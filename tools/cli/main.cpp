// sdq: a command-line host for the tracking device.
#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "commands.h"
#include "sensordata_quillmere.h"

namespace {

void AddDurationOption(CLI::App* command, StreamOptions* options) {
  command
      ->add_option("--seconds", options->seconds, "Stop after this many seconds (default: Ctrl-C)")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"sdq: talk to the head-mounted 6-DoF tracking device"};
  app.require_subcommand(1);
  // Global options may also follow the command: `sdq status --json`.
  app.fallthrough();

  GlobalOptions global;
  const std::map<std::string, int> protocols{
      {"1.0", SDQ_PROTOCOL_1_0}, {"1.1", SDQ_PROTOCOL_1_1}, {"1.2", SDQ_PROTOCOL_1_2}};
  std::string protocol = "1.2";
  app.add_option("--protocol", protocol, "USB protocol version of the device")
      ->type_name("VERSION")
      ->check(CLI::IsMember(protocols))
      ->capture_default_str();
  app.add_flag("--json", global.json, "Machine-readable output: one JSON object per command");
  bool noLog = false;
  app.add_flag("--no-log", noLog, "Do not write the library's log_SensorData.txt");

  CLI::App* status =
      app.add_subcommand("status", "Print protocol version, VR mode and tracking modes");

  StreamOptions streamOptions;
  CLI::App* stream = app.add_subcommand(
      "stream", "Run VR mode and show pose and IMU rates, the latest pose and the largest gap");
  AddDurationOption(stream, &streamOptions);
  CLI::App* record = app.add_subcommand(
      "record", "Stream like `stream` with the library's raw pose CSV recording switched on");
  AddDurationOption(record, &streamOptions);
  record->add_flag("--report", streamOptions.report,
                   "Then draw the recording with sdq-report into a PNG beside it");

  ConfigOptions configOptions;
  CLI::App* config = app.add_subcommand("config", "Read a configuration blob from the device");
  CLI::Option_group* which = config->add_option_group("blob", "Which blob to read");
  bool calibration = false;
  which->add_flag("--sdk", "The SDK configuration");
  which->add_flag("--calibration", calibration, "The tracking-camera calibration");
  which->require_option(1);
  config
      ->add_option("-o,--output", configOptions.outputPath,
                   "Write the blob to FILE (default: standard output)")
      ->type_name("FILE");

  CLI11_PARSE(app, argc, argv);
  global.protocol = protocols.at(protocol);
  global.log = !noLog;
  configOptions.blob = calibration ? Blob::CameraCalibration : Blob::SdkConfig;

  if (status->parsed()) return RunStatus(global);
  if (stream->parsed()) return RunStream(global, streamOptions);
  if (record->parsed()) return RunRecord(global, streamOptions);
  if (config->parsed()) return RunConfig(global, configOptions);
  return kExitFailure;
}
