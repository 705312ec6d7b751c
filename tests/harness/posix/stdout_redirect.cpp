/*
 * Points descriptor 1 at a file and back again, keeping a duplicate of the original in between.
 */
#include "harness/stdout_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace harness {

StdoutRedirect::StdoutRedirect(const std::filesystem::path& target) {
  const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + target.string());
  }
  // Text printed earlier belongs to the old target, so it must leave the buffer before the
  // descriptor changes.
  std::fflush(stdout);
  savedStdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(file, STDOUT_FILENO);
  close(file);
}

StdoutRedirect::~StdoutRedirect() {
  std::fflush(stdout);
  dup2(savedStdout_, STDOUT_FILENO);
  close(savedStdout_);
}

}  // namespace harness
