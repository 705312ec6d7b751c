/*
 * Turns the library's log messages, the environment and the time a command took into a Failure.
 * DiagnoseOpening first looks for the message that no device was found, then sorts the codes that
 * FindOpenedDevice extracts, with the backend deciding what some of them mean. DiagnoseCommand
 * takes the codes of the last failed write and read, and after them the signs of a missing answer.
 * The order of the tests is part of the result, since the first match returns. Nothing here opens
 * the device or prints; Report in output.cpp prints a Failure.
 */
#include "diagnosis.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "device_log.h"
#include "library_files.h"
#include "output.h"

namespace {

// The Windows error codes the library logs that sdq tells apart.
constexpr int kErrorFileNotFound = 2;
// Its meaning depends on the backend: DiagnoseOpening takes it as missing permission on a USB
// device, but as another host holding the device under the emulator.
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorSemTimeout = 121;
constexpr int kErrorBusy = 170;
constexpr int kErrorDeviceNotConnected = 1167;
constexpr int kErrorTimeout = 1460;

// Past this a failed command has waited out the library's 12 s for an answer.
constexpr double kAnswerWaitSeconds = 11.5;

// The last part of both default directories; SDQ_DEVICE_DIR replaces the whole path, this part
// included.
constexpr char kDeviceClass[] = "{951EBE09-D2F6-4218-8D81-9092E07F668C}";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The text after `prefix` in the last message that starts with it.
std::optional<std::string> Last(const std::vector<std::string>& log, const char* prefix) {
  // Newest first, so a later failure's text wins over an earlier one's in the same log.
  for (auto message = log.rbegin(); message != log.rend(); ++message) {
    if (StartsWith(*message, prefix)) return message->substr(std::strlen(prefix));
  }
  return std::nullopt;
}

// An empty result compares unequal to every int, so callers can test for a code without first
// asking whether the message was logged.
std::optional<int> LastCode(const std::vector<std::string>& log, const char* prefix) {
  const std::optional<std::string> text = Last(log, prefix);
  if (!text) return std::nullopt;
  // atoi stops at the first character that is no digit, so the text "1167)" gives 1167. Text
  // without a leading number gives 0, which matches none of the codes above.
  return std::atoi(text->c_str());
}

bool Logged(const std::vector<std::string>& log, const std::string& message) {
  for (const std::string& line : log) {
    if (line == message) return true;
  }
  return false;
}

// The library's device directory on Linux, by the rule the header states.
std::string DeviceDirectory() {
  if (const char* chosen = std::getenv("SDQ_DEVICE_DIR"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    return std::string(runtime) + "/sensordata-quillmere/" + kDeviceClass;
  }
  // The user id keeps users apart in the shared /tmp: user 1000 gets a directory below
  // /tmp/sensordata-quillmere-1000.
  return "/tmp/sensordata-quillmere-" + std::to_string(getuid()) + "/" + kDeviceClass;
}

// SDQ_BACKEND: "emulator", "libusb", or empty for both (the emulator's where
// its directory holds a device).
std::string ChosenBackend() {
  const char* chosen = std::getenv("SDQ_BACKEND");
  return chosen != nullptr ? chosen : "";
}

// Where the library looks for the device, with `join` ("or", "and") between two places.
std::string DeviceSearchPlace(const char* join) {
  const std::string backend = ChosenBackend();
  if (backend == "emulator") return "in " + DeviceDirectory();
  if (backend == "libusb") return "on the USB bus";
  return "in " + DeviceDirectory() + " " + join + " on the USB bus";
}

bool DirectoryHasEntries(const std::string& path) {
  // A directory that is missing or cannot be read counts as having no entries.
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

std::string LogHint() { return "  the library's log says why: " + LibraryLogPath().string(); }

constexpr char kUdevHint[] = "  (a headset on USB: README, \"A real headset on Linux\")";

// An unknown SDQ_BACKEND is told first, because no search place or start hint would help then.
// Otherwise the hints follow the backend: the emulator's unless it is libusb, the USB ones unless
// it is emulator, so an unset variable gets both.
Failure NoDevice() {
  const std::string backend = ChosenBackend();
  if (!backend.empty() && backend != "emulator" && backend != "libusb") {
    return {kExitNoDevice,
            "no tracking device found: SDQ_BACKEND=" + backend + " names no backend",
            {"  it takes emulator or libusb, or stays unset for both"}};
  }
  Failure failure{kExitNoDevice, "no tracking device found " + DeviceSearchPlace("or"), {}};
  if (backend != "libusb") {
    if (std::getenv("SDQ_DEVICE_DIR") != nullptr) {
      failure.hints.emplace_back("  start one there: sdq-emulator --dir \"$SDQ_DEVICE_DIR\" &");
    } else {
      failure.hints.emplace_back("  start the emulator: sdq-emulator &");
      failure.hints.emplace_back(
          "  (an emulator given --dir DIR is found with SDQ_DEVICE_DIR=DIR)");
    }
  }
  if (backend != "emulator") {
    failure.hints.emplace_back("  is the headset plugged in? lsusb lists it");
    failure.hints.emplace_back(kUdevHint);
  }
  return failure;
}

}  // namespace

const char* ReasonName(int exitCode) {
  switch (exitCode) {
    case kExitNoDevice:
      return "no_device";
    case kExitBusy:
      return "busy";
    case kExitStaleEndpoint:
      return "stale_endpoint";
    case kExitNotAnswering:
      return "not_answering";
    case kExitNoReply:
      return "no_reply";
    case kExitDisconnected:
      return "disconnected";
    case kExitNoPermission:
      return "no_permission";
    case kExitUsage:
      return "usage";
    default:
      return "failed";
  }
}

Failure DiagnoseOpening(const GlobalOptions& global, const std::vector<std::string>& log) {
  if (Logged(log, "[WinUSB] USB bulk device not found")) return NoDevice();
  const OpenedDevice opened = FindOpenedDevice(log);
  const std::string device = "  device: " + opened.backend + " " + opened.device;
  const bool emulator = opened.backend == "emulator";
  if (opened.openError == 0 && opened.initializeError == 0) {
    // Nothing logged (--no-log, or a log that cannot be written): only the directory tells, and
    // only when the emulator is the one backend.
    if (log.empty() && ChosenBackend() == "emulator" && !DirectoryHasEntries(DeviceDirectory())) {
      return NoDevice();
    }
    Failure failure{kExitNotAnswering,
                    "could not open the tracking device",
                    {"  looked " + DeviceSearchPlace("and")}};
    if (!global.log) {
      failure.hints.emplace_back("  run without --no-log to let the library tell why");
    } else if (!log.empty()) {
      failure.hints.emplace_back(LogHint());
    }
    return failure;
  }
  if (opened.initializeError == kErrorBusy) {
    return {kExitBusy,
            "the tracking device is busy: another program holds its interface",
            {device, "  end that program, or wait until it lets the device go"}};
  }
  // The open error counts when both are set: 5 from opening and 121 from initializing give 5. At
  // least one is nonzero here, because the case of two zeros returned above.
  const int error = opened.openError != 0 ? opened.openError : opened.initializeError;
  if (error == kErrorAccessDenied && !emulator) {
    return {kExitNoPermission,
            "the tracking device is there, but not open to you (EACCES)",
            {device, "  install the udev rule 70-sensordata-quillmere.rules, then replug it",
             kUdevHint}};
  }
  // Only the emulator is left here, as the test above took the same code for other backends.
  if (error == kErrorAccessDenied) {
    return {kExitBusy,
            "the tracking device is busy: another host has it open",
            {device, "  end that host, or wait until it releases the device"}};
  }
  // For USB the same code goes on to the general answer at the end, which shows the number and
  // where the log is.
  if (error == kErrorFileNotFound && emulator) {
    return {kExitStaleEndpoint,
            "the device is listed, but nothing answers there (a stale endpoint)",
            {device, "  an emulator ended without removing it: start sdq-emulator again",
             "  (it takes the name over) or delete the file"}};
  }
  if (error == kErrorSemTimeout || error == kErrorTimeout) {
    return {kExitNotAnswering,
            "the tracking device does not answer",
            {device, emulator ? "  is its emulator stopped (Ctrl-Z) or hung? continue or restart it"
                              : "  unplug and replug it"}};
  }
  return {kExitNotAnswering,
          "could not open the tracking device (error " + std::to_string(error) + ")",
          {device, LogHint()}};
}

// Expects in attempt.log only what this command logged, as an older failure in it would be taken
// for this one's.
Failure DiagnoseCommand(const GlobalOptions& global, const CommandAttempt& attempt) {
  const std::optional<int> written = LastCode(attempt.log, "WinUSBBulkWrite failed (");
  const std::optional<int> read = LastCode(attempt.log, "WinUSBBulkRead failed (");
  // A lost device is looked for first, in either direction, because it can explain a missing
  // answer as well.
  if (written == kErrorDeviceNotConnected || read == kErrorDeviceNotConnected) {
    return {kExitDisconnected,
            "device disconnected: " + attempt.what + " failed",
            {"  plug it in again (or start the emulator again)"}};
  }
  // Only the write side counts here: a command that could not be sent is told apart from one that
  // got no answer.
  if (written == kErrorTimeout) {
    return {kExitNotAnswering,
            "the device takes no commands: " + attempt.what + " timed out",
            {"  is its emulator stopped (Ctrl-Z) or hung? continue or restart it"}};
  }
  // Two signs of a missing answer, so that it is recognised with logging off as well. An attempt
  // of 12.0 s passes the 11.5 s limit, while one that fails after 0.3 s without the message goes
  // on to the plain failure below.
  const bool unanswered = Last(attempt.log, "Receive command response (").has_value() ||
                          attempt.seconds >= kAnswerWaitSeconds;
  // An opening's first command has no earlier answer to show that both sides speak the same
  // version, so the version is suspected. For later commands the next case blames the device
  // instead.
  if (unanswered && attempt.first) {
    return {kExitNoReply,
            "no answer to " + attempt.what + " within 12 s",
            {std::string("  the protocol version may be wrong: this was --protocol ") +
                 ProtocolName(global.protocol) + ";",
             "  the versions are 1.0, 1.1 and 1.2"}};
  }
  if (unanswered) {
    return {kExitNotAnswering,
            "the device stopped answering: no answer to " + attempt.what + " within 12 s",
            {}};
  }
  Failure failure{kExitFailure, attempt.what + " failed", {}};
  if (global.log && !attempt.log.empty()) failure.hints.emplace_back(LogHint());
  return failure;
}
