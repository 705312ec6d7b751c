// The device opened for the lifetime of one command, and the commands run
// on it: a failure is reported with its cause, told from the library's log.
#pragma once

#include <functional>
#include <string>

#include "commands.h"
#include "diagnosis.h"
#include "library_files.h"

class Session {
 public:
  explicit Session(const GlobalOptions& global);
  // Also after a failed initial(), which may leave part of the device open.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool open() const { return open_; }
  // Why initial() failed; prints it and returns its exit status.
  int ReportOpeningFailure() const;

  // Runs one command export, `call` telling whether it succeeded.
  bool Run(const std::function<bool()>& call);
  // Why the last Run failed: `what` names its command ("the VR mode query").
  int ReportCommandFailure(const std::string& what) const;

 private:
  const GlobalOptions& global_;
  LibraryLog log_;
  bool open_ = false;
  int commandsRun_ = 0;
  double lastSeconds_ = 0;
};
