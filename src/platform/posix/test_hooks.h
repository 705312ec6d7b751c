// Fault injection for the core's own tests on POSIX.
#pragma once

namespace platform::test {

// The next StartThread fails and returns null, as a failed CreateThread does.
void FailNextThreadStart();

}  // namespace platform::test
