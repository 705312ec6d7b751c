#include "interface/library_end.h"

#include <atomic>

#include "interface/callback_guard.h"
#include "platform/platform.h"
#include "sensor/sensor_data.h"
#include "stream/reader_thread.h"

namespace {

// Plain atomics: constant-initialised and never destroyed, so a late caller still finds them.
std::atomic<bool> g_exportsEnded{false};
std::atomic<int> g_exportsInside[2] = {};

std::atomic<int>& Inside(ExportKind kind) { return g_exportsInside[static_cast<int>(kind)]; }

constexpr uint32_t kDrainPollMs = 1;

void WaitForExports(ExportKind kind) {
  while (Inside(kind).load() != 0) {
    platform::SleepMs(kDrainPollMs);
  }
}

}  // namespace

// The count comes before the look at the end, and the end before its look at the count (both
// sequentially consistent), so either the caller sees the end or the end sees the caller.
ExportEntry::ExportEntry(const char* exportName, ExportKind kind) : kind_(kind), admitted_(false) {
  if (RefusedInCallback(exportName)) {
    return;
  }
  Inside(kind_).fetch_add(1);
  if (g_exportsEnded.load()) {
    Inside(kind_).fetch_sub(1);
    return;
  }
  admitted_ = true;
}

ExportEntry::~ExportEntry() {
  if (admitted_) {
    Inside(kind_).fetch_sub(1);
  }
}

LibraryEnd::~LibraryEnd() {
  g_exportsEnded.store(true);
  // At process exit on Windows the other threads are gone where they stood; on the reader
  // thread (exit() in a callback) a closing in flight waits for this very thread. The sensor
  // object's destructor handles both.
  if (platform::ProcessIsEnding() || OnReaderThread()) {
    return;
  }
  WaitForExports(ExportKind::kOpenClose);
  g_sensorData.CloseDevice();
  WaitForExports(ExportKind::kCommand);
}
