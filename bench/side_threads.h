// The threads of each side, so that CPU time and allocations are counted on
// all of them and work that moves to another thread stays in the figures.
// The executable defines pthread_create() itself and forwards it to the C
// library's: a thread created from code in the library's shared object
// joins the library's side when it starts. The floor's reader joins its
// side by itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "side.h"

namespace bench::threads {

// From now on the calling thread belongs to `side`: its CPU time counts in
// CpuNs(side) and its allocations in allocations::Counted(side).
void Join(Side side);

// CPU time of every thread that joined `side`, those that ended included.
uint64_t CpuNs(Side side);

// How many of the side's threads are running.
size_t Running(Side side);

}  // namespace bench::threads
