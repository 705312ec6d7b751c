/*
 * Sets a variable in this process's environment, replacing any earlier value, and throws
 * std::system_error when setenv fails.
 */
#include "harness/environment.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace harness {

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  if (setenv(name.c_str(), value.c_str(), 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "setenv " + name);
  }
}

}  // namespace harness
