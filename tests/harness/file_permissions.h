#pragma once

#include <cstdint>

namespace harness {

// While it lives, file permissions bind the calling thread and the threads it starts, even for
// root, whose capabilities otherwise let it write into a read-only directory. Creating it on a
// thread that already runs the library's threads leaves those as they are.
class FilePermissionsEnforced {
 public:
  FilePermissionsEnforced();
  ~FilePermissionsEnforced();
  FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
  FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

 private:
  uint32_t savedEffective_ = 0;
};

}  // namespace harness
