#include "harness/stdout_redirect.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace harness {

// The library shares this process's C run-time, so its standard output is
// the descriptor redirected here. Binary mode keeps the bytes as printed.
StdoutRedirect::StdoutRedirect(const std::filesystem::path& target) {
  const int file =
      _wopen(target.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (file < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + target.string());
  }
  std::fflush(stdout);
  savedStdout_ = _dup(_fileno(stdout));
  _dup2(file, _fileno(stdout));
  _close(file);
}

StdoutRedirect::~StdoutRedirect() {
  std::fflush(stdout);
  _dup2(savedStdout_, _fileno(stdout));
  _close(savedStdout_);
}

}  // namespace harness
