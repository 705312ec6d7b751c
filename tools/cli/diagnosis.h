// Why an opening or a command failed, told from what the library logged
// (a documented output) and where it looks for the device, with what to do.
#pragma once

#include <string>
#include <vector>

#include "commands.h"

struct Failure {
  int exitCode = kExitFailure;
  std::string message;             // what happened, one line
  std::vector<std::string> hints;  // what to do, a line each
};

// The "reason" member of the JSON error for an exit status.
const char* ReasonName(int exitCode);

// `log` holds the messages initial() logged; empty when logging was off.
Failure DiagnoseOpening(const GlobalOptions& global, const std::vector<std::string>& log);

struct CommandAttempt {
  std::string what;                     // "the VR mode query"
  bool first = false;                   // the first command of this opening
  double seconds = 0;                   // how long the export took
  std::vector<std::string> log;         // what it logged
  std::vector<std::string> openingLog;  // what the opening of the device logged
};

Failure DiagnoseCommand(const GlobalOptions& global, const CommandAttempt& attempt);

// The attempt failed for a cause that no protocol version changes: the transport failed or
// timed out, or the opening could not set the pipes' policies.
bool FailedInEveryProtocol(const CommandAttempt& attempt);
