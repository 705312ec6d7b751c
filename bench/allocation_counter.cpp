#include "allocation_counter.h"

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

thread_local bool t_counted = false;
thread_local uint64_t t_count = 0;

void Note() {
  if (t_counted) ++t_count;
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
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  Note();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

}  // extern "C"

namespace bench::allocations {

void CountCallingThread() { t_counted = true; }

uint64_t CountedOnCallingThread() { return t_count; }

bool HookWorks() {
  uint64_t seen = 0;
  std::thread probe([&seen] {
    CountCallingThread();
    const uint64_t before = CountedOnCallingThread();
    // Through a volatile pointer, so the compiler cannot drop the pair.
    void* (*volatile allocate)(std::size_t) = ::operator new;
    void (*volatile release)(void*) noexcept = ::operator delete;
    release(allocate(16));
    seen = CountedOnCallingThread() - before;
  });
  probe.join();
  return seen == 1;
}

}  // namespace bench::allocations
