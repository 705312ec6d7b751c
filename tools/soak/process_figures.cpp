/*
 * Samples this process's resident memory, descriptors and threads from /proc, and measures files,
 * giving 0 where a source cannot be opened.
 */
#include "process_figures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

unsigned Entries(const char* directory) {
  unsigned count = 0;
  std::error_code error;
  // An error ends the loop with the entries counted so far.
  for (auto it = std::filesystem::directory_iterator(directory, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

ProcessFigures CurrentProcessFigures() {
  ProcessFigures figures;
  uint64_t pages = 0;
  uint64_t resident = 0;
  // Both figures are in pages; the first is read just to reach the second. 2560 resident pages of
  // 4096 bytes make 10 MiB.
  std::ifstream("/proc/self/statm") >> pages >> resident;
  figures.rssBytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // The listing's own descriptor is counted too, the same every time.
  figures.descriptors = Entries("/proc/self/fd");
  figures.threads = Entries("/proc/self/task");
  return figures;
}

uint64_t FileBytes(const std::string& path) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}
