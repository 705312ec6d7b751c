/*
 * Keeps what the library prints apart from sdq's own output. The constructor moves the original
 * standard output to g_out, puts a pipe on descriptor 1 and starts a thread that sorts the lines
 * arriving there. Out gives the moved stream, or plain stdout when nothing was diverted. The
 * destructor takes descriptor 1 off the pipe, which ends the thread's reading, and then joins it.
 * The stream and the thread are global, so there must be one diversion at a time.
 */
#include "library_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "library_files.h"

namespace {

std::FILE* g_out = nullptr;
std::thread g_reader;

constexpr char kLogFailure[] = "failed to create log file";
constexpr char kEyePose[] = "[Eye Pose] received";

// The library gives no reason; trying the same open gives the system's.
std::string WhyTheLogCannotBeWritten() {
  const std::string path = LibraryLogPath().string();
  const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file >= 0) {
    close(file);
    return "it could not be opened then";
  }
  return std::strerror(errno);
}

void Handle(const std::string& line, bool* logFailureTold) {
  if (line == kLogFailure) {
    if (!*logFailureTold) {
      *logFailureTold = true;
      std::fprintf(stderr, "sdq: the library cannot write its log (%s):\n  %s\n",
                   WhyTheLogCannotBeWritten().c_str(), LibraryLogPath().string().c_str());
    }
  } else if (line != kEyePose) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void ReadLibraryOutput(int pipe) {
  bool logFailureTold = false;
  std::string pending;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(pipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // A read can end in the middle of a line: "[Eye Po" waits in pending until "se] received" and
    // its newline arrive.
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t newline = 0; (newline = pending.find('\n')) != std::string::npos;) {
      Handle(pending.substr(0, newline), &logFailureTold);
      pending.erase(0, newline + 1);
    }
  }
  if (!pending.empty()) Handle(pending, &logFailureTold);
  close(pipe);
}

}  // namespace

std::FILE* Out() { return g_out != nullptr ? g_out : stdout; }

LibraryOutputDiversion::LibraryOutputDiversion() {
  // Text buffered before the switch would otherwise be flushed into the pipe.
  std::fflush(stdout);
  int ends[2];
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved < 0 || pipe2(ends, O_CLOEXEC) != 0) {
    if (saved >= 0) close(saved);
    return;
  }
  g_out = fdopen(saved, "w");
  if (g_out == nullptr || dup2(ends[1], STDOUT_FILENO) < 0) {
    if (g_out != nullptr) std::fclose(g_out);
    g_out = nullptr;
    close(ends[0]);
    close(ends[1]);
    return;
  }
  // Descriptor 1 must be the pipe's only writing end in sdq, or the reader would see no end and
  // the join would hang.
  close(ends[1]);
  g_reader = std::thread(ReadLibraryOutput, ends[0]);
}

LibraryOutputDiversion::~LibraryOutputDiversion() {
  if (g_out == nullptr) return;
  std::fflush(g_out);
  std::fflush(stdout);
  // Descriptor 1 on /dev/null closes the pipe's last writing end; whatever
  // the library prints while it unloads goes there.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) close(STDOUT_FILENO);
  if (null >= 0) close(null);
  if (g_reader.joinable()) g_reader.join();
}
