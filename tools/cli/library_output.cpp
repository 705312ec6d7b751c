#include "library_output.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "library_files.h"
#include "system.h"

namespace {

constexpr int kStandardOutput = 1;

std::FILE* g_out = nullptr;
std::thread g_reader;

constexpr char kLogFailure[] = "failed to create log file";
constexpr char kEyePose[] = "[Eye Pose] received";

// The library gives no reason; trying the same open gives the system's.
std::string WhyTheLogCannotBeWritten() {
  errno = 0;
  if (std::ofstream(LibraryLogPath(), std::ios::app)) return "it could not be opened then";
  return errno != 0 ? std::strerror(errno) : "it cannot be opened";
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
    const long got = sys::ReadSome(pipe, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t newline = 0; (newline = pending.find('\n')) != std::string::npos;) {
      Handle(pending.substr(0, newline), &logFailureTold);
      pending.erase(0, newline + 1);
    }
  }
  if (!pending.empty()) Handle(pending, &logFailureTold);
  sys::CloseDescriptor(pipe);
}

}  // namespace

std::FILE* Out() { return g_out != nullptr ? g_out : stdout; }

LibraryOutputDiversion::LibraryOutputDiversion() {
  std::fflush(stdout);
  int ends[2];
  const int saved = sys::DuplicateForOwnUse(kStandardOutput);
  if (saved < 0 || !sys::MakePipe(ends)) {
    if (saved >= 0) sys::CloseDescriptor(saved);
    return;
  }
  g_out = fdopen(saved, "w");
  if (g_out == nullptr || !sys::Redirect(kStandardOutput, ends[1])) {
    if (g_out != nullptr) std::fclose(g_out);
    g_out = nullptr;
    sys::CloseDescriptor(ends[0]);
    sys::CloseDescriptor(ends[1]);
    return;
  }
  sys::CloseDescriptor(ends[1]);
  g_reader = std::thread(ReadLibraryOutput, ends[0]);
}

LibraryOutputDiversion::~LibraryOutputDiversion() {
  if (g_out == nullptr) return;
  std::fflush(g_out);
  std::fflush(stdout);
  // Descriptor 1 on /dev/null closes the pipe's last writing end; whatever
  // the library prints while it unloads goes there.
  const int null = sys::OpenNullForWriting();
  if (null < 0 || !sys::Redirect(kStandardOutput, null)) sys::CloseDescriptor(kStandardOutput);
  if (null >= 0) sys::CloseDescriptor(null);
  if (g_reader.joinable()) g_reader.join();
}
