#include "reader_placement.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace bench {
namespace {

constexpr int kProcessorsNeeded = 6;

std::vector<pid_t> ThreadsOfProcess() {
  std::vector<pid_t> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    threads.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return threads;
}

void Place(pid_t thread, const cpu_set_t& processors) {
  sched_setaffinity(thread, sizeof processors, &processors);
}

}  // namespace

ReaderPlacement::ReaderPlacement(const std::vector<pid_t>& readers) {
  CPU_ZERO(&allowed_);
  if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0 ||
      CPU_COUNT(&allowed_) < kProcessorsNeeded) {
    return;
  }
  cpu_set_t others = allowed_;
  std::vector<int> own;
  for (int processor = 0; processor < CPU_SETSIZE && own.size() < readers.size(); ++processor) {
    if (!CPU_ISSET(processor, &allowed_)) continue;
    own.push_back(processor);
    CPU_CLR(processor, &others);
  }
  for (pid_t thread : ThreadsOfProcess()) {
    const auto reader = std::find(readers.begin(), readers.end(), thread);
    if (reader == readers.end()) {
      Place(thread, others);
      continue;
    }
    cpu_set_t alone;
    CPU_ZERO(&alone);
    CPU_SET(own[static_cast<size_t>(reader - readers.begin())], &alone);
    Place(thread, alone);
  }
  placed_ = true;
}

ReaderPlacement::~ReaderPlacement() {
  if (!placed_) return;
  for (pid_t thread : ThreadsOfProcess()) Place(thread, allowed_);
}

}  // namespace bench
