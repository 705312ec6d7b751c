#include "harness/environment.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

// windows.h makes this name a macro for its A/W pair; the harness's function keeps it.
#undef SetEnvironmentVariable

namespace harness {

// The library reads the process environment through GetEnvironmentVariableW.
void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  const std::filesystem::path wideName = std::filesystem::u8path(name);
  const std::filesystem::path wideValue = std::filesystem::u8path(value);
  if (!SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str())) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "SetEnvironmentVariableW " + name);
  }
}

}  // namespace harness
