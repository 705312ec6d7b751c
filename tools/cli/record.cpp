/*
 * Runs VR mode with the library's raw recording switched on, then finds the file written and tells
 * about it. The file is found by comparing the recordings listed before and after the run, so the
 * first listing and the switch must both come before RunVrMode. With --report, MakeReport draws
 * the picture before the summary is printed. A missing recording or a failed report makes the exit
 * status a failure even when streaming went well.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "commands.h"
#include "library_files.h"
#include "output.h"
#include "report.h"
#include "stream.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The library looks at this variable in its own process environment each
// time it opens the device.
void SwitchRawRecordingOn() {
#ifdef _WIN32
  SetEnvironmentVariableW(L"ZORVIK_6DOF_DEBUG", L"1");
#else
  setenv("ZORVIK_6DOF_DEBUG", "1", 1);
#endif
}

// The PNG that MakeReport puts beside a recording shares its name up to the extension, so the
// extension has to be tested too.
bool IsRecording(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.rfind("rawdata_", 0) == 0 && path.extension() == ".csv";
}

std::set<fs::path> Recordings(const fs::path& directory) {
  std::set<fs::path> found;
  std::error_code error;
  // Errors end the listing quietly; a directory that does not exist gives an empty set.
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (IsRecording(entry->path())) found.insert(entry->path());
  }
  return found;
}

// Counts newlines, so a last line cut off without one is not counted.
size_t LineCount(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return static_cast<size_t>(
      std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace

int RunRecord(const GlobalOptions& global, const StreamOptions& options) {
  // The library writes its recordings where it writes its log: beside sdq, or in SDQ_EXE_DIR.
  const fs::path directory = LibraryDirectory();
  if (directory.empty()) {
    return Fail(global, kExitFailure, "cannot tell where sdq lies, so the recording would be lost");
  }
  const std::set<fs::path> before = Recordings(directory);
  SwitchRawRecordingOn();

  StreamSummary summary;
  if (const int code = RunVrMode(global, options, &summary); code != kExitOk) return code;

  // One opening writes one file, named after the moment of opening.
  fs::path recording;
  for (const fs::path& path : Recordings(directory)) {
    if (before.count(path) == 0) recording = path;
  }
  const size_t lines = recording.empty() ? 0 : LineCount(recording);
  fs::path report;
  // MakeReport runs only when a report was asked for and there is a recording. `report` stays
  // empty unless it succeeds, which the printing below relies on.
  const bool reportFailed = options.report && !recording.empty() &&
                            !MakeReport(recording, ExecutableDirectory(), &report);

  if (global.json) {
    JsonLine line = SummaryJson(summary);
    if (!recording.empty()) line.Add("csv", recording.string()).Add("csv_lines", lines);
    if (!report.empty()) line.Add("report", report.string());
    PrintJson(line);
  } else {
    PrintSummary(summary);
    if (!recording.empty()) {
      std::fprintf(Out(), "raw poses recorded to %s (%zu lines)\n", recording.string().c_str(),
                   lines);
    }
    if (!report.empty()) {
      std::fprintf(Out(), "report of the recording: %s\n", report.string().c_str());
    }
  }
  int code = SummaryExitCode(summary);
  if (recording.empty()) {
    std::fprintf(stderr, "sdq: no raw pose recording appeared in %s\n", directory.string().c_str());
    code = kExitFailure;
  }
  if (reportFailed) code = kExitFailure;
  return code;
}
