#include "reader_placement.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clocks.h"
#include "wait.h"

namespace bench {
namespace {

constexpr int kProcessorsNeeded = 6;
// Long enough for the kernel's idle count, in ticks of 10 ms, to tell the
// idle processors from the busy ones.
constexpr uint64_t kLookNs = 100 * kNsPerMs;

// Idle ticks of each processor so far (idle and waiting for I/O).
std::vector<uint64_t> IdleTicks() {
  std::vector<uint64_t> idle(CPU_SETSIZE, 0);
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    size_t processor = 0;
    uint64_t user = 0, nice = 0, system = 0, idleTicks = 0, ioWait = 0;
    fields >> processor >> user >> nice >> system >> idleTicks >> ioWait;
    if (processor < idle.size()) idle[processor] = idleTicks + ioWait;
  }
  return idle;
}

// The allowed processors the rest of the machine leaves most idle, as many
// as wanted.
std::vector<int> MostIdle(const cpu_set_t& allowed, size_t wanted) {
  const std::vector<uint64_t> before = IdleTicks();
  SleepForNs(kLookNs);
  const std::vector<uint64_t> after = IdleTicks();
  std::vector<int> processors;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &allowed)) processors.push_back(processor);
  }
  std::stable_sort(processors.begin(), processors.end(), [&](int a, int b) {
    return after[static_cast<size_t>(a)] - before[static_cast<size_t>(a)] >
           after[static_cast<size_t>(b)] - before[static_cast<size_t>(b)];
  });
  processors.resize(std::min(wanted, processors.size()));
  return processors;
}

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
  const std::vector<int> own = MostIdle(allowed_, readers.size());
  cpu_set_t others = allowed_;
  for (int processor : own) CPU_CLR(processor, &others);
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
