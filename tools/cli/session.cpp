/*
 * Opens the device through initial() and keeps it until release(), timing each command run in
 * between. The log is marked before the opening and again before each command, so a failure is
 * diagnosed from the messages that followed its own mark.
 */
#include "session.h"

#include <chrono>

#include "output.h"
#include "sensordata_quillmere.h"

namespace {

using Clock = std::chrono::steady_clock;

// The mark comes first: the opening's messages are what follows it.
LibraryLog MarkedLog() {
  LibraryLog log;
  log.Mark();
  return log;
}

}  // namespace

Session::Session(const GlobalOptions& global)
    : global_(global),
      log_(MarkedLog()),
      open_(initial(global.protocol, global.log ? 1 : 0) == 0) {}

Session::~Session() { release(); }

int Session::ReportOpeningFailure() const {
  return Report(global_, DiagnoseOpening(global_, log_.MessagesSinceMark()));
}

bool Session::Run(const std::function<bool()>& call) {
  log_.Mark();
  const auto begin = Clock::now();
  const bool succeeded = call();
  lastSeconds_ = std::chrono::duration<double>(Clock::now() - begin).count();
  ++commandsRun_;
  return succeeded;
}

int Session::ReportCommandFailure(const std::string& what) const {
  CommandAttempt attempt;
  attempt.what = what;
  // Run has already counted the failed command, so 1 means none ran before it.
  attempt.first = commandsRun_ == 1;
  attempt.seconds = lastSeconds_;
  attempt.log = log_.MessagesSinceMark();
  return Report(global_, DiagnoseCommand(global_, attempt));
}
