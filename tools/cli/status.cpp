/*
 * Opens a session, queries the device once and prints its state as JSON or text; a failure at
 * either step ends the run with its own exit status.
 */
#include "commands.h"
#include "device_state.h"
#include "library_files.h"
#include "output.h"
#include "session.h"

int RunStatus(const GlobalOptions& global) {
  Session session(global);
  if (!session.open()) return session.ReportOpeningFailure();
  DeviceState state;
  if (const std::optional<Failure> failure = QueryState(session, &state)) {
    return Report(global, *failure);
  }
  if (global.json) {
    Json object = StateJson(session, state);
    // The key is present either way: null without logging.
    object["log"] = global.log ? Json(LibraryLogPath().string()) : Json(nullptr);
    PrintJson(object);
  } else {
    PrintState(Out(), session, state, "");
  }
  return kExitOk;
}
