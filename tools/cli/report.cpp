/*
 * Draws a recording by running a separate program, waiting for it and turning its outcome into
 * true or false. MakeReport picks the program and deals with a failed start itself, while
 * SayWhyNoReport explains a child that ran and failed. Both kinds of failure end by naming the
 * recording, so the user knows where the data is.
 */
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "system.h"

namespace fs = std::filesystem;

namespace {

constexpr char kReportTool[] = "sdq-report";
// sdq-report's status when NumPy or matplotlib is missing, and a shell's when it cannot find
// the program (the build tree's sdq-report is a script that starts Python).
constexpr int kModuleMissing = 3;
constexpr int kCommandNotFound = 127;

void SayWhyNoReport(const sys::ChildEnd& end, const fs::path& recording) {
  // Tested first because `code` is then a signal number: signal 3 would otherwise pass for
  // kModuleMissing.
  if (end.signalled) {
    std::fprintf(stderr, "sdq: sdq-report was ended by signal %d\n", end.code);
  } else if (end.code == kModuleMissing) {
    std::fprintf(stderr,
                 "sdq: the report needs Python 3 with NumPy and matplotlib\n"
                 "  (on Debian: apt-get install python3-numpy python3-matplotlib)\n");
  } else if (end.code == kCommandNotFound) {
    std::fprintf(stderr,
                 "sdq: sdq-report could not start Python 3\n"
                 "  (on Debian: apt-get install python3 python3-numpy python3-matplotlib)\n");
  } else {
    std::fprintf(stderr, "sdq: sdq-report failed (exit status %d)\n", end.code);
  }
  std::fprintf(stderr, "sdq: the recording is %s\n", recording.string().c_str());
}

}  // namespace

bool MakeReport(const fs::path& recording, const fs::path& sdqDirectory, fs::path* report) {
  fs::path target = recording;
  // rawdata_7.csv gives rawdata_7.png, and a name without an extension gains one.
  target.replace_extension(".png");
  const fs::path beside = sdqDirectory / kReportTool;
  std::error_code error;
  // With the error argument, a missing file gives false instead of an exception.
  const bool besideSdq = fs::is_regular_file(beside, error);
  const std::string program = besideSdq ? beside.string() : kReportTool;
  // The child shares standard output, so text still buffered here could otherwise appear after the
  // child's.
  std::fflush(stdout);
  // The bare name needs the PATH search; a path beside sdq is run as it stands.
  const sys::ChildEnd end =
      sys::RunProgram(program, !besideSdq, {"-q", recording.string(), "-o", target.string()});
  if (end.spawnError != 0) {
    if (end.spawnError == ENOENT) {
      std::fprintf(stderr,
                   "sdq: --report needs sdq-report beside sdq or on PATH:\n"
                   "  the Python package of the source tree (pip install ./python)\n");
    } else {
      std::fprintf(stderr, "sdq: cannot run %s: %s\n", program.c_str(),
                   std::strerror(end.spawnError));
    }
    std::fprintf(stderr, "sdq: the recording is %s\n", recording.string().c_str());
    return false;
  }
  if (end.signalled || end.code != 0) {
    SayWhyNoReport(end, recording);
    return false;
  }
  *report = target;
  return true;
}
