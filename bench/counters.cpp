// Clocks, and the kernel's count of each thread's system calls.
#include <fcntl.h>
#include <linux/perf_event.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "instruments.h"

namespace bench {
namespace {

// The remainder keeps tv_nsec below one second, as clock_nanosleep demands: 1,500,000,000 ns
// becomes 1 s and 500,000,000 ns.
timespec ToTimespec(uint64_t ns) {
  return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

// Taken once during static initialisation. NowNs subtracts it and SleepUntilNs adds it back, so
// both must stay on this clock.
const uint64_t g_epochNs = ClockNs(CLOCK_MONOTONIC);

uint64_t Microseconds(const timeval& time) {
  return static_cast<uint64_t>(time.tv_sec) * 1000000 + static_cast<uint64_t>(time.tv_usec);
}

}  // namespace

uint64_t ClockNs(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t NowNs() { return ClockNs(CLOCK_MONOTONIC) - g_epochNs; }

void SleepUntilNs(uint64_t deadlineNs) {
  const timespec until = ToTimespec(deadlineNs + g_epochNs);
  // The deadline is absolute, so a sleep cut short by a signal resumes with the same argument, and
  // a deadline already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void SleepForNs(uint64_t durationNs) { SleepUntilNs(NowNs() + durationNs); }

// 1 ns is the least slack that can be asked for, as 0 would restore the default. It holds for the
// calling thread only.
void TightenTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

uint64_t ProcessCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime)) * 1000;
}

ThreadCpuClock ThreadCpuClock::OfCallingThread() {
  ThreadCpuClock clock;
  clock.valid_ = pthread_getcpuclockid(pthread_self(), &clock.id_) == 0;
  return clock;
}

uint64_t ThreadCpuClock::Ns() const { return valid_ ? ClockNs(id_) : 0; }

namespace syscalls {
namespace {

constexpr const char* kTracing[] = {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"};

// The tracepoint's id, or -1. The tracing file system is mounted where it is not yet, as perf
// itself does; that needs the right to mount.
long TracepointId(const std::string& event) {
  // Runs once per process, so a failed mount is remembered and not tried again. Either root that
  // already has its events directory makes the mount needless.
  static const bool mounted = [] {
    for (const char* root : kTracing) {
      if (access((std::string(root) + "/events").c_str(), F_OK) == 0) return true;
    }
    return mount("tracefs", kTracing[0], "tracefs", 0, nullptr) == 0;
  }();
  if (!mounted) return -1;
  for (const char* root : kTracing) {
    std::ifstream file(std::string(root) + "/events/" + event + "/id");
    long id = -1;
    if (file >> id) return id;
  }
  return -1;
}

// Counts one thread on whichever CPU it runs; thread 0 is the caller. A group of -1 starts a new
// group, otherwise the counter joins the leader given. Counting begins at once, as the attributes
// do not ask for a disabled start.
int OpenCounter(long id, pid_t thread, int group) {
  perf_event_attr attributes{};
  attributes.type = PERF_TYPE_TRACEPOINT;
  attributes.size = sizeof attributes;
  attributes.config = static_cast<uint64_t>(id);
  attributes.read_format = PERF_FORMAT_GROUP;
  return static_cast<int>(
      syscall(SYS_perf_event_open, &attributes, thread, -1, group, PERF_FLAG_FD_CLOEXEC));
}

struct Ids {
  long total = -1;
  std::vector<long> named;
};

// Looked up once and kept. Each name in kNamed gets an entry, -1 where its tracepoint is not
// found, so that positions here match those in Tally::named.
const Ids& TracepointIds() {
  static const Ids ids = [] {
    Ids found;
    found.total = TracepointId("raw_syscalls/sys_enter");
    for (const char* name : kNamed) {
      found.named.push_back(TracepointId(std::string("syscalls/sys_enter_") + name));
    }
    return found;
  }();
  return ids;
}

}  // namespace

Tally& Tally::operator+=(const Tally& other) {
  total += other.total;
  for (size_t i = 0; i < kNamedCount; ++i) named[i] += other.named[i];
  return *this;
}

// The counts are unsigned, so the argument must be the earlier reading of the same counters, or
// the result wraps.
Tally Tally::operator-(const Tally& earlier) const {
  Tally difference = *this;
  difference.total -= earlier.total;
  for (size_t i = 0; i < kNamedCount; ++i) difference.named[i] -= earlier.named[i];
  return difference;
}

// For the difference of two readings taken on the counted thread. A read is counted on entry,
// before its values are taken, so the later one includes itself, while the earlier one is in both
// and cancels out. Ten polls thus show as 11 calls, one of them a read, and become 10 and 0.
Tally Tally::LessOwnRead() const {
  constexpr size_t kRead = NamedIndex("read");
  static_assert(kRead < kNamedCount);
  Tally less = *this;
  if (less.total > 0) --less.total;
  if (less.named[kRead] > 0) --less.named[kRead];
  return less;
}

bool Available(std::string* why) {
  const long id = TracepointIds().total;
  if (id < 0) {
    *why = "the kernel's raw_syscalls:sys_enter tracepoint is not to be found (tracefs)";
    return false;
  }
  // Opening a counter on the calling thread is the real test of permission, as finding the
  // tracepoint does not prove it may be counted.
  const int probe = OpenCounter(id, 0, -1);
  if (probe < 0) {
    *why = std::string("perf_event_open on it failed: ") + std::strerror(errno) +
           " (needs root or perf_event_paranoid -1)";
    return false;
  }
  close(probe);
  return true;
}

// One thread's counters, the total leading a group that one read returns whole.
struct Counters::Group {
  int leader = -1;
  std::vector<int> members;
  std::vector<size_t> memberOf;  // which of kNamed each member counts

  // The group owns its descriptors, so they are also closed when the constructor of Counters
  // throws partway through the threads.
  ~Group() {
    for (int member : members) close(member);
    if (leader >= 0) close(leader);
  }
};

Counters::Counters(const std::vector<pid_t>& threads) : threads_(threads) {
  const Ids& ids = TracepointIds();
  for (pid_t thread : threads) {
    auto group = std::make_unique<Group>();
    group->leader = OpenCounter(ids.total, thread, -1);
    if (group->leader < 0) {
      throw MeasurementError("cannot count the system calls of thread " + std::to_string(thread) +
                             ": " + std::strerror(errno));
    }
    for (size_t i = 0; i < ids.named.size(); ++i) {
      // A named call that cannot be counted is left out and reads as 0, while the leader's total
      // still includes it. Only a missing leader is an error.
      if (ids.named[i] < 0) continue;
      const int member = OpenCounter(ids.named[i], thread, group->leader);
      if (member < 0) continue;
      group->members.push_back(member);
      group->memberOf.push_back(i);
    }
    // One buffer serves all groups, sized for the largest: three members need 5 values. Read
    // writes into it although it is const, so two threads must not call Read on the same object at
    // once.
    buffer_.resize(std::max(buffer_.size(), 2 + group->members.size()));
    groups_.push_back(std::move(group));
  }
}

// Defined here because destroying the groups needs the complete Group type.
Counters::~Counters() = default;

Tally Counters::Read() const {
  Tally sum;
  for (const auto& group : groups_) {
    // The number of values, then the leader's and each member's.
    const auto size = static_cast<ssize_t>((2 + group->members.size()) * sizeof(uint64_t));
    if (read(group->leader, buffer_.data(), static_cast<size_t>(size)) != size) {
      throw MeasurementError("a system call counter could not be read");
    }
    sum.total += buffer_[1];
    for (size_t i = 0; i < group->members.size(); ++i) {
      // Members may skip names, so memberOf gives the place: if they count names 0 and 2, the
      // second member's value is in buffer_[3] and goes to named[2].
      sum.named[group->memberOf[i]] += buffer_[2 + i];
    }
  }
  return sum;
}

}  // namespace syscalls
}  // namespace bench
