#include "diagnosis.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "library_files.h"
#include "output.h"

namespace {

// The Windows error codes the library logs that sdq tells apart.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorSemTimeout = 121;
constexpr int kErrorDeviceNotConnected = 1167;
constexpr int kErrorTimeout = 1460;

// Past this a failed command has waited out the library's 12 s for an answer.
constexpr double kAnswerWaitSeconds = 11.5;

constexpr char kDeviceClass[] = "{951EBE09-D2F6-4218-8D81-9092E07F668C}";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The text after `prefix` in the last message that starts with it.
std::optional<std::string> Last(const std::vector<std::string>& log, const char* prefix) {
  for (auto message = log.rbegin(); message != log.rend(); ++message) {
    if (StartsWith(*message, prefix)) return message->substr(std::strlen(prefix));
  }
  return std::nullopt;
}

std::optional<int> LastCode(const std::vector<std::string>& log, const char* prefix) {
  const std::optional<std::string> text = Last(log, prefix);
  if (!text) return std::nullopt;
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
  return "/tmp/sensordata-quillmere-" + std::to_string(getuid()) + "/" + kDeviceClass;
}

bool DirectoryHasEntries(const std::string& path) {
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

Failure NoDevice() {
  Failure failure{kExitNoDevice, "no tracking device found in " + DeviceSearchPlace(), {}};
  if (std::getenv("SDQ_DEVICE_DIR") != nullptr) {
    failure.hints.emplace_back("  start one there: sdq-emulator --dir \"$SDQ_DEVICE_DIR\" &");
  } else {
    failure.hints.emplace_back("  start the emulator: sdq-emulator &");
    failure.hints.emplace_back("  (an emulator given --dir DIR is found with SDQ_DEVICE_DIR=DIR)");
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
    case kExitUsage:
      return "usage";
    default:
      return "failed";
  }
}

std::string DeviceSearchPlace() { return DeviceDirectory(); }

Failure DiagnoseOpening(const GlobalOptions& global, const std::vector<std::string>& log) {
  if (Logged(log, "[WinUSB] USB bulk device not found")) return NoDevice();
  const std::string device = "  device: " + Last(log,
                                                 "[WinUSB] Got device path of USB bulk "
                                                 "device: ")
                                                .value_or(DeviceSearchPlace());
  std::optional<int> error = LastCode(log, "[WinUSB] Failed to open device, last error ");
  if (!error) error = LastCode(log, "[WinUSB] Failed to invoke WinUsb_Initialize, last error ");
  if (!error) {
    // Nothing logged (--no-log, or a log that cannot be written): only the directory tells.
    if (log.empty() && !DirectoryHasEntries(DeviceSearchPlace())) return NoDevice();
    Failure failure{kExitNotAnswering,
                    "could not open the tracking device",
                    {"  looked in: " + DeviceSearchPlace()}};
    if (!global.log) {
      failure.hints.emplace_back("  run without --no-log to let the library tell why");
    } else if (!log.empty()) {
      failure.hints.emplace_back(LogHint());
    }
    return failure;
  }
  switch (*error) {
    case kErrorAccessDenied:
      return {kExitBusy,
              "the tracking device is busy: another host has it open",
              {device, "  end that host, or wait until it releases the device"}};
    case kErrorFileNotFound:
      return {kExitStaleEndpoint,
              "the device is listed, but nothing answers there (a stale endpoint)",
              {device, "  an emulator ended without removing it: start sdq-emulator again",
               "  (it takes the name over) or delete the file"}};
    case kErrorSemTimeout:
    case kErrorTimeout:
      return {kExitNotAnswering,
              "the tracking device does not answer",
              {device, "  is its emulator stopped (Ctrl-Z) or hung? continue or restart it"}};
    default:
      return {kExitNotAnswering,
              "could not open the tracking device (error " + std::to_string(*error) + ")",
              {device, LogHint()}};
  }
}

Failure DiagnoseCommand(const GlobalOptions& global, const CommandAttempt& attempt) {
  const std::optional<int> written = LastCode(attempt.log, "WinUSBBulkWrite failed (");
  const std::optional<int> read = LastCode(attempt.log, "WinUSBBulkRead failed (");
  if (written == kErrorDeviceNotConnected || read == kErrorDeviceNotConnected) {
    return {kExitDisconnected,
            "device disconnected: " + attempt.what + " failed",
            {"  plug it in again (or start the emulator again)"}};
  }
  if (written == kErrorTimeout) {
    return {kExitNotAnswering,
            "the device takes no commands: " + attempt.what + " timed out",
            {"  is its emulator stopped (Ctrl-Z) or hung? continue or restart it"}};
  }
  const bool unanswered = Last(attempt.log, "Receive command response (").has_value() ||
                          attempt.seconds >= kAnswerWaitSeconds;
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
