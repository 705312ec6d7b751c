// Counts the heap allocations of each side's threads. The executable defines
// the C allocation functions itself and forwards them to the C library's, so
// every allocation of the process passes here: the library's, the C++ run
// time's operator new (which calls malloc) and the C library's own (fopen).
#pragma once

#include <atomic>
#include <cstdint>

#include "side.h"

namespace bench::allocations {

// From now on the calling thread's allocations count for `side`.
void CountCallingThreadFor(Side side);
// The allocations counted for `side` so far, on all its threads.
uint64_t Counted(Side side);

// Keeps the calling thread's allocations out of the count while it lives:
// for the benchmark's own bookkeeping on a counted thread.
class Uncounted {
 public:
  Uncounted();
  ~Uncounted();
  Uncounted(const Uncounted&) = delete;
  Uncounted& operator=(const Uncounted&) = delete;

 private:
  std::atomic<uint64_t>* saved_;
};

// True when an allocation through a shared library (the C++ run time's
// operator new) reaches the counter: the hook is in place.
bool HookWorks();

}  // namespace bench::allocations
