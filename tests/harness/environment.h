#pragma once

#include <string>

namespace harness {

// Sets a variable of this process's environment, which the library reads when it needs it.
void SetEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace harness
