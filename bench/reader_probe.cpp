/*
 * Records the delivering thread's clock and id, then raises a flag for other threads.
 */
#include "reader_probe.h"

#include <unistd.h>

#include "wait.h"

namespace bench {

void ReaderProbe::Learn() {
  cpu_ = ThreadCpuClock::OfCallingThread();
  thread_ = gettid();
  // Stored last, with release: whoever sees the flag sees both values.
  known_.store(true, std::memory_order_release);
}

bool ReaderProbe::WaitKnown(uint64_t timeoutNs) const {
  return WaitFor([this] { return known(); }, timeoutNs);
}

}  // namespace bench
