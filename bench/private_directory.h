// The library writes its log and its raw pose files beside the executable.
// So that a run neither litters the build tree nor reads another run's
// files, the benchmark starts itself again from a directory of its own.
#pragma once

#include <string>

namespace bench {

// In the first process: places a link to (or a copy of) the executable in a
// new temporary directory and executes that; does not return. In the
// process it started: returns that directory. Throws std::runtime_error
// when the directory cannot be made.
std::string EnterPrivateDirectory(char** argv);
void RemovePrivateDirectory(const std::string& directory);

}  // namespace bench
