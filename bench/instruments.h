// The benchmark's instruments: clocks, the CPU time and the system calls of each side's
// threads, their heap allocations, and the stamp of the read that carried each sample. The
// library is observed from outside: the executable defines some C library functions itself
// and forwards them (hooks.cpp), as a shared library's calls resolve to the executable's
// definitions first, so the library's code stays exactly as it ships.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"

namespace bench {

// The two sides of every comparison.
enum class Side { kFloor, kLibrary };

// A figure could not be measured at all (as opposed to a slow figure).
class MeasurementError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Clocks ----------------------------------------------------------------------

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000;
// The longest the benchmark waits for what should come at once: generous, for a loaded
// machine.
constexpr uint64_t kPatienceNs = 10 * kNsPerSecond;

// Any clock's time in ns; 0 when it cannot be read (a thread's clock after its thread ended).
uint64_t ClockNs(clockid_t clock);
// CLOCK_MONOTONIC, the clock of the library's host time on this platform, from the start of
// the benchmark, so that a time stamp fits a double exactly.
uint64_t NowNs();
// Absolute, so that no drift builds up.
void SleepUntilNs(uint64_t deadlineNs);
void SleepForNs(uint64_t durationNs);
// Wakes a sleeping thread within a few microseconds of its deadline instead of the default
// 50 us slack.
void TightenTimerSlack();
// Of the whole process, user and system.
uint64_t ProcessCpuNs();

// The CPU time of one thread, readable from any thread while it lives.
class ThreadCpuClock {
 public:
  static ThreadCpuClock OfCallingThread();
  ThreadCpuClock() = default;
  bool valid() const { return valid_; }
  uint64_t Ns() const;

 private:
  clockid_t id_{};
  bool valid_ = false;
};

// Looks at `done` every millisecond until it holds or `timeoutNs` passed; true when it holds.
template <typename Condition>
bool WaitFor(Condition done, uint64_t timeoutNs) {
  const uint64_t deadline = NowNs() + timeoutNs;
  while (!done()) {
    if (NowNs() >= deadline) return false;
    SleepForNs(kNsPerMs);
  }
  return true;
}

// ---- Each side's threads: pthread_create, so that work that moves to another thread stays in
// the figures. A thread created from code in the library's shared object joins the library's
// side when it starts; the floor's reader joins its side by itself.
namespace threads {

// From now on the calling thread belongs to `side`: its CPU time counts in CpuNs(side) and its
// allocations in allocations::Counted(side).
void Join(Side side);
// CPU time of every thread that joined `side`, those that ended included.
uint64_t CpuNs(Side side);
// The side's running threads.
std::vector<pid_t> Running(Side side);

}  // namespace threads

// ---- Heap allocations: malloc and its kin, which every allocation of the process passes (the
// library's, the C++ run time's operator new, the C library's own, as fopen's).
namespace allocations {

void CountCallingThreadFor(Side side);
uint64_t Counted(Side side);  // on all the side's threads so far

// Keeps the calling thread's allocations out of the count while it lives: for the
// benchmark's own bookkeeping on a counted thread.
class Uncounted {
 public:
  Uncounted();
  ~Uncounted();
  Uncounted(const Uncounted&) = delete;
  Uncounted& operator=(const Uncounted&) = delete;

 private:
  void* saved_;
};

// True when an allocation through a shared library (operator new) reaches the counter.
bool HookWorks();

}  // namespace allocations

// ---- The read that carried a sample: recvmsg, recv and recvfrom note, on their thread, when
// a call that received an IN message with a pose or an IMU sample returned, so that a sample's
// own time runs from the system call that brought it in, whatever calls come after it.
namespace reads {

// When the read that carried the sample returned, in NowNs() time, if it was one of the
// calling thread's last few such reads; 0 otherwise.
uint64_t CarriedNs(const frames::SampleKey& key);
// When the latest command response was received, on any thread.
uint64_t LastResponseNs();

}  // namespace reads

// ---- System calls, counted by the kernel: a perf counter on the raw_syscalls:sys_enter
// tracepoint for each thread (and one for each system call named below), read from outside.
// Counting costs every system call of the machine a little while a counter is open, so it
// runs only in the phase of its own.
namespace syscalls {

// The system calls the breakdown names; the rest are counted in the total only.
constexpr const char* kNamed[] = {"poll",       "ppoll", "recvmsg", "recvfrom",   "sendmsg",
                                  "sendto",     "read",  "write",   "openat",     "close",
                                  "newfstatat", "statx", "futex",   "sched_yield"};
constexpr size_t kNamedCount = std::size(kNamed);

// Where `name` stands in kNamed.
constexpr size_t NamedIndex(std::string_view name) {
  size_t index = 0;
  while (index < kNamedCount && name != kNamed[index]) ++index;
  return index;
}

// Fixed in size, so that reading the counters allocates nothing (an allocation may make a
// system call of its own).
struct Tally {
  uint64_t total = 0;
  std::array<uint64_t, kNamedCount> named{};  // 0 where the kernel has no such tracepoint

  Tally& operator+=(const Tally& other);
  Tally operator-(const Tally& earlier) const;
  // The same less one read(): a counter's own, read on the thread it counts.
  Tally LessOwnRead() const;
};

// Whether the kernel counts for this process; why not otherwise.
bool Available(std::string* why);

// The system calls of some threads since the counters were opened; reading them is one system
// call on the calling thread for each thread counted.
class Counters {
 public:
  // Throws MeasurementError when a thread cannot be counted.
  explicit Counters(const std::vector<pid_t>& threads);
  ~Counters();
  Counters(const Counters&) = delete;
  Counters& operator=(const Counters&) = delete;

  Tally Read() const;
  const std::vector<pid_t>& threads() const { return threads_; }

 private:
  struct Group;
  std::vector<pid_t> threads_;
  std::vector<std::unique_ptr<Group>> groups_;
  mutable std::vector<uint64_t> buffer_;  // one group's values
};

}  // namespace syscalls
}  // namespace bench
