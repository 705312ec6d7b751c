// Fault injection and hold points for the core's own tests on POSIX.
#pragma once

#include <cstdint>

namespace platform::test {

// The next StartThread fails and returns null, as a failed CreateThread does.
void FailNextThreadStart();

// Where a test may hold the seam once: on the next thread started, before its entry; in the
// next StartThread, on its caller, once the thread runs; at the start of the next WritePipe.
enum class HookPoint { kThreadEntry, kThreadStarted, kWrite, kCount };
using Hook = void (*)();

// Runs `hook` once, the next time the seam passes `point`.
void RunOnceAt(HookPoint point, Hook hook);

// The seam's side: runs the hook set for `point`, if any, and clears it.
void RunHookAt(HookPoint point);

// AbortPipe calls on `pipe` so far.
uint64_t AbortCalls(uint8_t pipe);
void CountAbortCall(uint8_t pipe);

}  // namespace platform::test
