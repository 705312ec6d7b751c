// sdq: a command-line host for the tracking device.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "commands.h"
#include "library_output.h"
#include "output.h"
#include "sdq_version.h"
#include "sensordata_quillmere.h"
#include "system.h"
#include "tools/common/command_line.h"

namespace {

// Reads the command line, prepares the process for the device library and hands over to the
// function of the chosen command, whose result becomes the exit status. main first settles where
// the library's files go, which on Linux can restart the program, and then calls Run. There the
// parser writes into local option structures, which are completed after parsing and passed to the
// command. Back in main, a closed standard output is dealt with last, once the command has cleaned
// up after itself.
void AddDurationOption(CLI::App* command, StreamOptions* options) {
  command->add_option("--seconds", options->seconds, "Stop after S seconds (default: Ctrl-C)")
      ->type_name("S")
      ->check(tools::Seconds(/*zeroAllowed=*/false));
}

// Where the library's files go, for the help.
std::string FilesFooter() {
#ifdef _WIN32
  return "The library's log_SensorData.txt and raw pose recordings (rawdata_*.csv) lie\n"
         "beside sdq.exe: " +
         sys::LibraryFilesDirectory().string();
#else
  // PlaceLibraryFiles has already run by the time the help is built, so this is the directory in
  // use, whether the user set SDQ_EXE_DIR or sdq did.
  return "The library's log_SensorData.txt and raw pose recordings (rawdata_*.csv) go to\n  " +
         sys::LibraryFilesDirectory().string() +
         "\n(SDQ_EXE_DIR=DIR puts them into DIR, made when it is missing)";
#endif
}

// The options are bound to variables of this function by reference, so those must outlive the
// parsing and hold the user's values only after it.
int Run(int argc, char** argv) {
  // Named, so that the usage line does not carry the path sdq was started by.
  CLI::App app{"sdq: talk to the head-mounted 6-DoF tracking device", "sdq"};
  tools::FitHelpTo80Columns(app);
  app.set_version_flag("--version", "sdq " SDQ_VERSION);
  app.require_subcommand(1);
  // Global options may also follow the command: `sdq status --json`.
  app.fallthrough();

  GlobalOptions global;
  // Serves twice: its keys are the values --protocol accepts, and its numbers are what the
  // commands get. With the check in place and "auto" as the default, the later at() finds its key.
  const std::map<std::string, int> protocols{{"auto", kProtocolAuto},
                                             {"1.0", SDQ_PROTOCOL_1_0},
                                             {"1.1", SDQ_PROTOCOL_1_1},
                                             {"1.2", SDQ_PROTOCOL_1_2}};
  std::string protocol = "auto";
  app.add_option("--protocol", protocol, "USB protocol version (auto: found by a probe)")
      ->type_name("VERSION")
      ->check(CLI::IsMember(protocols))
      ->capture_default_str();
  app.add_flag("--json", global.json, "One JSON object per command on stdout");
  bool noLog = false;
  app.add_flag("--no-log", noLog, "Switch the library's log_SensorData.txt off");
  app.footer(FilesFooter());

  CLI::App* status = app.add_subcommand("status", "Protocol, VR mode and tracking modes");
  CLI::App* list = app.add_subcommand("list", "Every device attached, and what it reports");

  // Shared by stream and record, which is possible because one run takes a single command. Under
  // stream, outputPath and report keep their defaults.
  StreamOptions streamOptions;
  CLI::App* stream = app.add_subcommand("stream", "Run VR mode: rates, largest gap, pose");
  AddDurationOption(stream, &streamOptions);
  CLI::App* record = app.add_subcommand("record", "Stream with the raw pose CSV recording on");
  AddDurationOption(record, &streamOptions);
  record->add_option("-o,--output", streamOptions.outputPath, "Then move the recording to FILE")
      ->type_name("FILE");
  record->add_flag("--report", streamOptions.report, "Then draw it with sdq-report (a PNG)");

  ConfigOptions configOptions;
  CLI::App* config = app.add_subcommand("config", "Read a configuration blob");
  CLI::Option_group* which = config->add_option_group("blob", "Which blob to read");
  bool calibration = false;
  // Bound to no variable: it is there to satisfy require_option(1), and calibration staying false
  // is what selects the SDK blob.
  which->add_flag("--sdk", "The SDK configuration");
  which->add_flag("--calibration", calibration, "The tracking-camera calibration");
  which->require_option(1);
  config->add_option("-o,--output", configOptions.outputPath, "Write it to FILE (default: stdout)")
      ->type_name("FILE");

  // A result of 0 or more is an exit status and ends the run here; a negative one means that there
  // is a command to carry out.
  if (const int parsed = tools::ParseCommandLine(app, "sdq", argc, argv); parsed >= 0) {
    return parsed;
  }
  global.protocol = protocols.at(protocol);
  global.log = !noLog;
  configOptions.blob = calibration ? Blob::CameraCalibration : Blob::SdkConfig;

  // Only once the command line is read: help and version go to the real stdout.
  LibraryOutputDiversion diversion;
  // Every command opens the device, and the library writes its log there from then on.
  if (const std::string why = sys::MakeDirectory(sys::LibraryFilesDirectory()); !why.empty()) {
    return Fail(global, kExitFailure,
                "cannot make the directory for the library's log and recordings, " +
                    sys::LibraryFilesDirectory().string() + ": " + why);
  }

  // The diversion above is a local object, so it stays in force until the command has returned.
  if (status->parsed()) return RunStatus(global);
  if (list->parsed()) return RunList(global);
  if (stream->parsed()) return RunStream(global, streamOptions);
  if (record->parsed()) return RunRecord(global, streamOptions);
  if (config->parsed()) return RunConfig(global, configOptions);
  // Not reached while require_subcommand(1) stands; a command added above without a line here
  // would end up in this failure.
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Must stay the first step: on Linux it may replace the process with a fresh sdq, and work
    // done before it would be done twice.
    if (const std::string why = sys::PlaceLibraryFiles(argv); !why.empty()) {
      std::fprintf(stderr, "sdq: cannot place the library's log and recordings: %s\n", why.c_str());
      return kExitFailure;
    }
    // Without this, a write to a pipe whose reader has gone would kill sdq at once, with the
    // device still open.
    sys::IgnoreBrokenPipe();
    const int code = Run(argc, argv);
    // What sdq started is stopped; now it ends as a writer to a closed pipe does.
    if (OutputClosed()) sys::EndForClosedOutput();
    return code;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sdq: %s\n", failure.what());
    return kExitFailure;
  }
}
