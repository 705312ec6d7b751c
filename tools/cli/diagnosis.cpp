#include "diagnosis.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "device_log.h"
#include "device_places.h"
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

constexpr char kUdevHint[] = "  (a headset on USB: README, \"A real headset on Linux\")";

std::string LogHint() { return "  the library's log says why: " + LibraryLogPath().string(); }

// The opening could not set the pipes' policies: the device stopped answering while it was
// being opened.
bool PoliciesFailed(const std::vector<std::string>& log) {
  for (const std::string& message : log) {
    if (StartsWith(message, "failed to set ") || StartsWith(message, "failed to disable ") ||
        StartsWith(message, "failed to enable ")) {
      return true;
    }
  }
  return false;
}

std::string HungHint(const OpenedDevice& device) {
  return device.backend == "emulator" || device.backend.empty()
             ? "  is its emulator stopped (Ctrl-Z) or hung? continue or restart it"
             : "  unplug and replug it";
}

// A place the library would not trust (another user could have published a device there).
std::optional<std::string> PassedOver(const std::vector<std::string>& log) {
  for (const char* prefix :
       {"[WinUSB] Device directory not used: ", "[WinUSB] Device socket not used: "}) {
    if (std::optional<std::string> why = Last(log, prefix)) return why;
  }
  return std::nullopt;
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
  if (Logged(log, "[WinUSB] USB bulk device not found")) {
    Failure failure = NoDevice();
    if (const std::optional<std::string> why = PassedOver(log)) {
      failure.hints.insert(
          failure.hints.begin(),
          {"  passed over, as another user could have put a device there:", "  " + *why,
           "  (it must be yours alone: chmod go-w it, or remove it and let",
           "  sdq-emulator make it)"});
    }
    return failure;
  }
  const OpenedDevice opened = FindOpenedDevice(log);
  const std::string device = "  device: " + DeviceName(opened);
  const bool emulator = opened.backend == "emulator";
  if (opened.openError == 0 && opened.initializeError == 0) {
    // Nothing logged (--no-log, or a log that cannot be written): only the directory tells, and
    // only when the emulator is the one backend.
    if (log.empty() && NothingListed()) return NoDevice();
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
  const int error = opened.openError != 0 ? opened.openError : opened.initializeError;
  if (error == kErrorAccessDenied && opened.backend == "libusb") {
    return {kExitNoPermission,
            "the tracking device is there, but not open to you (EACCES)",
            {device, "  install the udev rule 70-sensordata-quillmere.rules, then replug it",
             kUdevHint}};
  }
  if (error == kErrorAccessDenied) {
    return {kExitBusy,
            "the tracking device is busy: another host has it open",
            {device, "  end that host, or wait until it releases the device"}};
  }
  if (error == kErrorFileNotFound && emulator) {
    return {kExitStaleEndpoint,
            "the device is listed, but nothing answers there (a stale endpoint)",
            {device, "  an emulator ended without removing it: start sdq-emulator again",
             "  (it takes the name over) or delete the file"}};
  }
  if (error == kErrorSemTimeout || error == kErrorTimeout) {
    return {kExitNotAnswering, "the tracking device does not answer", {device, HungHint(opened)}};
  }
  return {kExitNotAnswering,
          "could not open the tracking device (error " + std::to_string(error) + ")",
          {device, LogHint()}};
}

Failure DiagnoseCommand(const GlobalOptions& global, const CommandAttempt& attempt) {
  const std::optional<int> written = LastCode(attempt.log, "WinUSBBulkWrite failed (");
  const std::optional<int> read = LastCode(attempt.log, "WinUSBBulkRead failed (");
  const OpenedDevice opened = FindOpenedDevice(attempt.openingLog);
  const bool unanswered = Last(attempt.log, "Receive command response (").has_value() ||
                          attempt.seconds >= kAnswerWaitSeconds;
  const bool timedOut = written == kErrorTimeout || written == kErrorSemTimeout;
  // A device that times out is there but hangs, unless it has also left its place since; a
  // device that fails with 1167 after time-outs of its own was given up for gone by the
  // transport while it hung.
  const bool hung = (timedOut || PoliciesFailed(attempt.openingLog)) && StillListed(opened);
  const bool gone = written == kErrorDeviceNotConnected || read == kErrorDeviceNotConnected;
  if (hung && (timedOut || gone || unanswered)) {
    return {kExitNotAnswering,
            "the device takes no commands: " + attempt.what + " timed out",
            {HungHint(opened)}};
  }
  if (gone || timedOut) {
    return {kExitDisconnected,
            "device disconnected: " + attempt.what + " failed",
            {"  plug it in again (or start the emulator again)"}};
  }
  if (unanswered && attempt.first && global.protocol != kProtocolAuto) {
    return {kExitNoReply,
            "no answer to " + attempt.what + " within 12 s",
            {std::string("  the protocol version may be wrong: this was --protocol ") +
                 ProtocolName(global.protocol) + ";",
             "  the versions are 1.0, 1.1 and 1.2 (--protocol auto finds it)"}};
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

bool FailedInEveryProtocol(const CommandAttempt& attempt) {
  const std::optional<int> written = LastCode(attempt.log, "WinUSBBulkWrite failed (");
  const std::optional<int> read = LastCode(attempt.log, "WinUSBBulkRead failed (");
  return written == kErrorTimeout || written == kErrorSemTimeout ||
         written == kErrorDeviceNotConnected || read == kErrorDeviceNotConnected ||
         PoliciesFailed(attempt.openingLog);
}
