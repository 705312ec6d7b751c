// What a process holds of the system, for tests that look for leaks: its open descriptors (handles
// on Windows) and its threads.
#pragma once

#include <cstddef>
#include <ostream>

namespace harness {

struct ProcessResources {
  size_t descriptors = 0;
  size_t threads = 0;

  bool operator==(const ProcessResources& other) const {
    return descriptors == other.descriptors && threads == other.threads;
  }
};

inline void PrintTo(const ProcessResources& resources, std::ostream* out) {
  *out << resources.descriptors << " descriptors, " << resources.threads << " threads";
}

// /proc/self/fd and /proc/self/task on Linux; GetProcessHandleCount and the process's threads in a
// Toolhelp snapshot on Windows.
ProcessResources CurrentProcessResources();

}  // namespace harness
