// Puts the readers of the two floods on one processor, the one the rest of
// the machine leaves most idle, and every other thread of the process on the
// others, for as long as it lives. On one processor both readers run as fast
// as that processor lets them, never beside the thread that feeds them, and
// their CPU time per frame compares like with like whatever else the
// machine does and wherever the scheduler would have put them. Needs room:
// with fewer than five processors allowed it leaves the placement alone.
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
