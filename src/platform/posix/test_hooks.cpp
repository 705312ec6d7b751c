#include "platform/posix/test_hooks.h"

#include <atomic>

namespace platform::test {
namespace {

std::atomic<Hook> hooks[static_cast<int>(HookPoint::kCount)] = {};
std::atomic<uint64_t> aborts[256] = {};

}  // namespace

void RunOnceAt(HookPoint point, Hook hook) { hooks[static_cast<int>(point)].store(hook); }

void RunHookAt(HookPoint point) {
  std::atomic<Hook>& slot = hooks[static_cast<int>(point)];
  // One load on the seam's paths when no test holds them.
  if (slot.load(std::memory_order_relaxed) == nullptr) return;
  if (Hook hook = slot.exchange(nullptr)) hook();
}

uint64_t AbortCalls(uint8_t pipe) { return aborts[pipe].load(); }
void CountAbortCall(uint8_t pipe) { aborts[pipe].fetch_add(1, std::memory_order_relaxed); }

}  // namespace platform::test
