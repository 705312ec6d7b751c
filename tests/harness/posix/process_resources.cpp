#include "harness/process_resources.h"

#include <filesystem>

namespace harness {
namespace {

size_t Entries(const char* directory) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++count;
  }
  return count;
}

}  // namespace

// The listing's own descriptor is among those counted, the same every time.
ProcessResources CurrentProcessResources() {
  return {Entries("/proc/self/fd"), Entries("/proc/self/task")};
}

}  // namespace harness
