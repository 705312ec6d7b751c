// Gives each reader of a flood a processor of its own, among those the rest
// of the machine leaves most idle, and every other thread of the process the
// rest, for as long as it lives. Left alone, the
// scheduler likes to wake a reader beside the emulator's thread that feeds
// it, and the two then share a core: the reader waits half the time and the
// flood measures that placement, not the reader's ceiling. Needs room: with
// fewer than six processors allowed it leaves the placement alone.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace bench {

class ReaderPlacement {
 public:
  explicit ReaderPlacement(const std::vector<pid_t>& readers);
  ~ReaderPlacement();  // every thread of the process back on all the processors
  ReaderPlacement(const ReaderPlacement&) = delete;
  ReaderPlacement& operator=(const ReaderPlacement&) = delete;

  bool placed() const { return placed_; }

 private:
  cpu_set_t allowed_{};
  bool placed_ = false;
};

}  // namespace bench
