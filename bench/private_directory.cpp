#include "private_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace bench {
namespace {

constexpr char kHomeVariable[] = "SDQ_BENCH_HOME";

}  // namespace

std::string EnterPrivateDirectory(char** argv) {
  if (const char* home = std::getenv(kHomeVariable)) return home;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
      "/sdq-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make " + pattern + ": " + std::strerror(errno));
  }
  const std::filesystem::path placed = std::filesystem::path(pattern) / self.filename();
  std::error_code linkError;
  std::filesystem::create_hard_link(self, placed, linkError);
  if (linkError) std::filesystem::copy_file(self, placed);
  setenv(kHomeVariable, pattern.c_str(), 1);
  // The library places its files beside the executable it finds at load,
  // before main: so that it finds this copy, no other directory may stand in.
  unsetenv("SDQ_EXE_DIR");
  execv(placed.c_str(), argv);
  const int cause = errno;
  std::filesystem::remove_all(pattern);
  throw std::runtime_error("cannot run " + placed.string() + ": " + std::strerror(cause));
}

void RemovePrivateDirectory(const std::string& directory) {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace bench
