/*
 * Runs sdq-report on a recording and waits for it to end. MakeReport prefers the program beside
 * sdq and otherwise leaves the search to PATH. Failures are told on standard error at three
 * points: the start, the wait and the program's own status, which SayWhyNoReport explains. The
 * caller gets the path of the picture only on success.
 */
#include "report.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr char kReportTool[] = "sdq-report";
// sdq-report's status when NumPy or matplotlib is missing, and a shell's when it cannot find
// the program (the build tree's sdq-report is a script that starts Python).
constexpr int kModuleMissing = 3;
constexpr int kCommandNotFound = 127;

// Expects a status that is not a plain success. The signal is asked for first, because WEXITSTATUS
// means something only for a program that exited by itself.
void SayWhyNoReport(int status, const fs::path& recording) {
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "sdq: sdq-report was ended by signal %d\n", WTERMSIG(status));
  } else if (WEXITSTATUS(status) == kModuleMissing) {
    std::fprintf(stderr,
                 "sdq: the report needs Python 3 with NumPy and matplotlib\n"
                 "  (on Debian: apt-get install python3-numpy python3-matplotlib)\n");
  } else if (WEXITSTATUS(status) == kCommandNotFound) {
    std::fprintf(stderr,
                 "sdq: sdq-report could not start Python 3\n"
                 "  (on Debian: apt-get install python3 python3-numpy python3-matplotlib)\n");
  } else {
    std::fprintf(stderr, "sdq: sdq-report failed (exit status %d)\n", WEXITSTATUS(status));
  }
  std::fprintf(stderr, "sdq: the recording is %s\n", recording.string().c_str());
}

}  // namespace

bool MakeReport(const fs::path& recording, const fs::path& sdqDirectory, fs::path* report) {
  fs::path target = recording;
  // rawdata_x.csv gives rawdata_x.png in the same directory.
  target.replace_extension(".png");
  const fs::path beside = sdqDirectory / kReportTool;
  const bool besideSdq = access(beside.c_str(), X_OK) == 0;
  const std::string program = besideSdq ? beside.string() : kReportTool;
  // These strings own the text that the argument array points to, so they must live until the
  // program has been started.
  const std::string recordingText = recording.string();
  const std::string targetText = target.string();
  // An argument vector, not a shell line: the paths are passed as they are.
  char* arguments[] = {const_cast<char*>(program.c_str()),       const_cast<char*>("-q"),
                       const_cast<char*>(recordingText.c_str()), const_cast<char*>("-o"),
                       const_cast<char*>(targetText.c_str()),    nullptr};
  std::fflush(stdout);
  pid_t child = 0;
  const int spawned =
      besideSdq ? posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ)
                : posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ);
  // posix_spawn and posix_spawnp return the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    if (spawned == ENOENT) {
      std::fprintf(stderr,
                   "sdq: --report needs sdq-report beside sdq or on PATH:\n"
                   "  the Python package of the source tree (pip install ./python)\n");
    } else {
      std::fprintf(stderr, "sdq: cannot run %s: %s\n", program.c_str(), std::strerror(spawned));
    }
    std::fprintf(stderr, "sdq: the recording is %s\n", recordingText.c_str());
    return false;
  }
  int status = 0;
  // A signal that sdq handles can interrupt the wait; giving up then would lose the program's
  // status while it may still be drawing.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "sdq: waiting for sdq-report failed: %s\n", std::strerror(errno));
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    SayWhyNoReport(status, recording);
    return false;
  }
  *report = target;
  return true;
}
