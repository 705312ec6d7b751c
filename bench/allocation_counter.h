// Counts the heap allocations of chosen threads. The executable defines the
// C allocation functions itself and forwards them to the C library's, so
// every allocation of the process passes here: the library's, the C++ run
// time's operator new (which calls malloc) and the C library's own (fopen).
#pragma once

#include <cstdint>

namespace bench::allocations {

// From now on the calling thread's allocations count.
void CountCallingThread();
// The calling thread's allocations since it began to count.
uint64_t CountedOnCallingThread();

// True when an allocation through a shared library (the C++ run time's
// operator new) reaches the counter: the hook is in place.
bool HookWorks();

}  // namespace bench::allocations
