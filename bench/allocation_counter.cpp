/*
 * Takes over the C allocation functions, notes each accepted request and forwards it to the C
 * library's allocator. A thread-local pointer says which counter a thread feeds:
 * CountCallingThreadFor sets it, Uncounted clears it for a scope, and null means the request is
 * not counted. The counts are not reset, so the figure for a stretch is the difference of two
 * Counted readings.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

// The C library's own allocator, under the names it exports for this use.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// One counter per side; a thread that belongs to no side counts nowhere.
std::atomic<uint64_t> g_counts[2];
thread_local std::atomic<uint64_t>* t_counter = nullptr;

std::atomic<uint64_t>& CounterOf(bench::Side side) {
  return g_counts[side == bench::Side::kLibrary ? 1 : 0];
}

// Runs inside malloc, so anything here that allocated would call back into it without end.
void Note() {
  if (t_counter != nullptr) t_counter->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
  Note();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  Note();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
  Note();
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  Note();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  Note();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  // A rejected alignment is neither counted nor forwarded. 24 is a multiple of 8, but 24 & 23 is
  // 16, so it fails; 16 & 15 is 0 and passes.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  Note();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

}  // extern "C"

namespace bench::allocations {

void CountCallingThreadFor(Side side) { t_counter = &CounterOf(side); }

uint64_t Counted(Side side) { return CounterOf(side).load(std::memory_order_relaxed); }

// Saving the pointer rather than a flag lets scopes nest: an inner one saves null and puts null
// back.
Uncounted::Uncounted() : saved_(t_counter) { t_counter = nullptr; }

// Must run on the thread that constructed the object, as t_counter is each thread's own.
Uncounted::~Uncounted() { t_counter = saved_; }

bool HookWorks() {
  uint64_t seen = 0;
  std::thread probe([&seen] {
    std::atomic<uint64_t> counter{0};
    t_counter = &counter;
    // Through a volatile pointer, so the compiler cannot drop the pair.
    void* (*volatile allocate)(std::size_t) = ::operator new;
    void (*volatile release)(void*) noexcept = ::operator delete;
    release(allocate(16));
    // Cleared before the local counter dies, or a later allocation on this thread would write to
    // it.
    t_counter = nullptr;
    seen = counter.load();
  });
  probe.join();
  return seen == 1;
}

}  // namespace bench::allocations
