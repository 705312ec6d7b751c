// The log's bound: a file that would pass kLogSizeLimit with the next line is
// moved aside to kOldLogFileName beside it, replacing the one moved aside
// before, and the line begins a new file. A host that queries the device all
// day long thus keeps at most twice the limit on disk.
#pragma once

#include <cstddef>
#include <cstdint>

// Days of normal use: a host polling at 60 Hz writes about 10 MB an hour.
constexpr uint64_t kLogSizeLimit = uint64_t{32} << 20;
constexpr wchar_t kOldLogFileName[] = L"log_SensorData.old.txt";

// Appends one composed line ("MM-DD hh:mm:ss.mmm L: message\n") to the log at
// `path`, switching over first when it is due. Runs under g_logMutex. False
// when the line did not land whole.
bool AppendLogLine(const wchar_t* path, const char* line, size_t length);
