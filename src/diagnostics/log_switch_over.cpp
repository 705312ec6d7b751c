#include "diagnostics/log_switch_over.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "diagnostics/logging.h"
#include "platform/platform.h"

namespace {

// "MM-DD hh:mm:ss.mmm ": a note takes the stamp of the line that caused it.
constexpr size_t kStampLength = 19;

// After a switch-over that left the file where it was: the size at which to
// try again, so that a file that cannot be moved costs one attempt per limit.
uint64_t retryAtSize = 0;

// The old file's path: the log's directory and kOldLogFileName.
uint32_t OldLogPath(const wchar_t* path, wchar_t (&old)[kPathCapacity]) {
  const wchar_t* separator = std::wcsrchr(path, platform::kPathSeparator);
  const size_t directory = separator == nullptr ? 0 : static_cast<size_t>(separator - path) + 1;
  if (directory + std::wcslen(kOldLogFileName) >= kPathCapacity) {
    return platform::kErrorFilenameTooLong;
  }
  std::wmemcpy(old, path, directory);
  std::wcscpy(old + directory, kOldLogFileName);
  return 0;
}

void AppendNote(const wchar_t* path, const char* stamp, const char* message) {
  char note[kPathCapacity + 96];
  const int length = std::snprintf(note, sizeof note, "%.*sE: %s\n", static_cast<int>(kStampLength),
                                   stamp, message);
  platform::AppendToFile(path, note, std::min(static_cast<size_t>(length), sizeof note - 1));
}

// Moves the full file aside. When it cannot be moved the file begins anew
// without it; only a file that can be neither moved nor removed goes on
// growing. Either way the new file says why.
void SwitchOver(const wchar_t* path, const char* stamp) {
  wchar_t old[kPathCapacity];
  uint32_t error = OldLogPath(path, old);
  if (error == 0) {
    error = platform::MoveFileReplacing(path, old);
  }
  if (error == 0) {
    return;
  }
  platform::DeleteFile(path);
  uint64_t left = 0;
  const bool stays = platform::FileSize(path, &left);
  char message[160];
  std::snprintf(message, sizeof message,
                stays ? "Log file could not be moved aside to %ls (error %u) nor removed: it goes "
                        "on growing"
                      : "Log file could not be moved aside to %ls (error %u): it began anew",
                kOldLogFileName, static_cast<unsigned>(error));
  retryAtSize = stays ? left + kLogSizeLimit : 0;
  AppendNote(path, stamp, message);
}

}  // namespace

bool AppendLogLine(const wchar_t* path, const char* line, size_t length) {
  uint64_t size = 0;
  if (platform::FileSize(path, &size) && size + length > kLogSizeLimit && size >= retryAtSize) {
    SwitchOver(path, line);
  }
  return platform::AppendToFile(path, line, length) == platform::AppendResult::kWritten;
}
