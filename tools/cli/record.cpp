#include <algorithm>
#include <cstdio>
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
#include "system.h"

namespace fs = std::filesystem;

namespace {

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

// Empty when a recording can be written as `path` (replacing a file there), otherwise why not.
std::string WhyNotDestination(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return "it is a directory";
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(parent, error)) return "its directory " + parent.string() + " is missing";
  return sys::WhyNotWritable(parent);
}

// Renames `from` to `to`, or where they lie on different file systems copies it and removes
// the original. Empty when done, otherwise why not.
std::string Move(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return {};
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) return error.message();
  fs::remove(from, error);
  return {};
}

}  // namespace

int RunRecord(const GlobalOptions& global, const StreamOptions& options) {
  // The library writes its recordings where it writes its log.
  const fs::path directory = sys::LibraryFilesDirectory();
  if (directory.empty()) {
    return Fail(global, kExitFailure, "cannot tell where sdq lies, so the recording would be lost");
  }
  // Told before streaming, not after a recording that nobody could keep.
  if (const std::string why = sys::WhyNotWritable(directory); !why.empty()) {
    return Fail(global, kExitFailure,
                "the library cannot write its recording to " + directory.string() + ": " + why);
  }
  const fs::path destination = options.outputPath;
  if (!destination.empty()) {
    if (const std::string why = WhyNotDestination(destination); !why.empty()) {
      return Fail(global, kExitFailure, "cannot record to " + destination.string() + ": " + why);
    }
  }
  const std::set<fs::path> before = Recordings(directory);
  // The library looks at this variable in its own process environment each
  // time it opens the device.
  sys::SetEnvironment("ZORVIK_6DOF_DEBUG", "1");

  StreamSummary summary;
  if (const int code = RunVrMode(global, options, &summary); code != kExitOk) return code;

  // One opening writes one file, named after the moment of opening.
  fs::path recording;
  for (const fs::path& path : Recordings(directory)) {
    if (before.count(path) == 0) recording = path;
  }
  bool moveFailed = false;
  if (!recording.empty() && !destination.empty()) {
    if (const std::string why = Move(recording, destination); !why.empty()) {
      std::fprintf(stderr, "sdq: could not move %s to %s: %s\n", recording.string().c_str(),
                   destination.string().c_str(), why.c_str());
      moveFailed = true;
    } else {
      recording = destination;
    }
  }
  const size_t lines = recording.empty() ? 0 : LineCount(recording);
  fs::path report;
  const bool reportFailed = options.report && !recording.empty() &&
                            !MakeReport(recording, sys::ExecutableDirectory(), &report);

  if (global.json) {
    Json line = SummaryJson(summary);
    if (!recording.empty()) {
      line["csv"] = recording.string();
      line["csv_lines"] = lines;
    }
    if (!report.empty()) line["report"] = report.string();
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
  if (reportFailed || moveFailed) code = kExitFailure;
  return code;
}
