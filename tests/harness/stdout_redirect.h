// Points the process's standard output at a file for as long as the object lives, the C run-time's
// buffer included, so that what the library prints lands there.
#pragma once

#include <filesystem>

namespace harness {

#ifdef _WIN32
inline constexpr char kNullDevice[] = "NUL";
#else
inline constexpr char kNullDevice[] = "/dev/null";
#endif

class StdoutRedirect {
 public:
  // Throws std::system_error when the file cannot be opened.
  explicit StdoutRedirect(const std::filesystem::path& target);
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int savedStdout_;
};

}  // namespace harness
