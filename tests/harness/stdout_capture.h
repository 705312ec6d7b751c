// Captures what the process prints on standard output, for texts the library prints there.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "harness/stdout_redirect.h"
#include "harness/wait.h"

namespace harness {

class StdoutCapture {
 public:
  // Captures into `file` from now until Stop() or destruction.
  explicit StdoutCapture(std::filesystem::path file);

  // Everything captured so far (standard output is flushed first).
  std::string Text() const;
  size_t Count(const std::string& text) const;
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = kGenerousWait) const;
  // Restores standard output; the captured text stays readable.
  void Stop();

 private:
  std::filesystem::path file_;
  std::optional<StdoutRedirect> redirect_;
};

}  // namespace harness
