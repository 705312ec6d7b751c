/*
 * Turns away an export called on the reader thread, logging its name as an error; other threads
 * pass silently.
 */
#include "interface/callback_guard.h"

#include "diagnostics/logging.h"
#include "stream/reader_thread.h"

bool RefusedInCallback(const char* exportName) {
  if (!OnReaderThread()) {
    return false;
  }
  g_logging.Log(LOG_ERROR,
                "%s: refused inside a pose or IMU callback (it would wait for the reader thread "
                "that runs the callback)",
                exportName);
  return true;
}
