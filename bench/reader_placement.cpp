/*
 * Finds the allowed processor that gains the most idle time over a short wait, then pins the
 * reader threads to it and the other threads of the process to the rest. The constructor does this
 * once, for the threads it finds, so the readers must be running before it is called. The
 * destructor lists the threads anew and gives each the mask saved at the start.
 */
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

constexpr int kProcessorsNeeded = 5;
// Long enough for the kernel's idle count, in ticks of 10 ms, to tell the
// idle processors from the busy ones.
constexpr uint64_t kLookNs = 100 * kNsPerMs;

// Idle ticks of each processor so far (idle and waiting for I/O).
std::vector<uint64_t> IdleTicks() {
  std::vector<uint64_t> idle(CPU_SETSIZE, 0);
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    // Takes "cpu0" or "cpu12" but not the line of totals, where a space follows "cpu".
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    size_t processor = 0;
    uint64_t user = 0, nice = 0, system = 0, idleTicks = 0, ioWait = 0;
    fields >> processor >> user >> nice >> system >> idleTicks >> ioWait;
    if (processor < idle.size()) idle[processor] = idleTicks + ioWait;
  }
  return idle;
}

// The allowed processor the rest of the machine leaves most idle.
int MostIdle(const cpu_set_t& allowed) {
  const std::vector<uint64_t> before = IdleTicks();
  SleepForNs(kLookNs);
  const std::vector<uint64_t> after = IdleTicks();
  std::vector<int> processors;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &allowed)) processors.push_back(processor);
  }
  // The counts only add up, so the gain over the wait is what tells: a processor idle for all of
  // the 100 ms gains about 10 ticks.
  const auto idleFor = [&](int processor) {
    return after[static_cast<size_t>(processor)] - before[static_cast<size_t>(processor)];
  };
  // On a tie the lowest number wins. The list is not empty, as the constructor has already asked
  // for five allowed processors.
  return *std::max_element(processors.begin(), processors.end(),
                           [&](int a, int b) { return idleFor(a) < idleFor(b); });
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
  // The calling thread's mask stands for the whole process, here and when it is restored.
  if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0 ||
      CPU_COUNT(&allowed_) < kProcessorsNeeded) {
    return;
  }
  const int shared = MostIdle(allowed_);
  cpu_set_t own;
  CPU_ZERO(&own);
  CPU_SET(shared, &own);
  cpu_set_t others = allowed_;
  CPU_CLR(shared, &others);
  for (pid_t thread : ThreadsOfProcess()) {
    const bool reader = std::find(readers.begin(), readers.end(), thread) != readers.end();
    Place(thread, reader ? own : others);
  }
  placed_ = true;
}

ReaderPlacement::~ReaderPlacement() {
  if (!placed_) return;
  for (pid_t thread : ThreadsOfProcess()) Place(thread, allowed_);
}

}  // namespace bench
