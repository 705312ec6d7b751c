// The device opened for the lifetime of one command, and the commands run
// on it: a failure is reported with its cause, told from the library's log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "device_log.h"
#include "diagnosis.h"
#include "library_files.h"

class Session {
 public:
  // Opens the device in the protocol version --protocol names, or with auto the one a probe
  // finds.
  explicit Session(const GlobalOptions& global);
  // Also after a failed initial(), which may leave part of the device open.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool open() const { return open_; }
  // The protocol version the device was opened in, and whether the probe found it.
  int protocol() const { return protocol_; }
  bool probed() const { return global_.protocol == kProtocolAuto; }
  // The device this opening took, as its log names it (no name with --no-log or a log that
  // cannot be written).
  OpenedDevice device() const { return FindOpenedDevice(openingLog_); }
  // Why the device's name is not known; empty when it is.
  std::string WhyNoDeviceName() const;

  // Why the opening failed; prints it and returns its exit status.
  int ReportOpeningFailure() const;
  Failure OpeningFailure() const;

  // Runs one command export, `call` telling whether it succeeded.
  bool Run(const std::function<bool()>& call);
  // Why the last Run failed: `what` names its command ("the VR mode query").
  int ReportCommandFailure(const std::string& what) const;
  Failure CommandFailure(const std::string& what) const;

 private:
  // initial() in `protocol`, its messages kept as the opening's.
  bool OpenIn(int protocol);
  void FindProtocol();
  std::optional<Failure> DeviceFault(const std::vector<std::string>& probeLog) const;

  const GlobalOptions& global_;
  LibraryLog log_;
  bool open_ = false;
  int protocol_ = SDQ_PROTOCOL_1_2;
  std::vector<std::string> openingLog_;
  std::optional<Failure> probeFailure_;  // auto: why no protocol version could be taken
  int commandsRun_ = 0;
  double lastSeconds_ = 0;
};
