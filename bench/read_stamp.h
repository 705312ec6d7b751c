// The time at which a read system call returned, for the library's own time
// per sample: from the return of the read that carried a sample to the entry
// of its callback. The executable defines read() and recvmsg() itself and
// forwards them to the C library's, as it does malloc(), so the seam's
// ReadPipe is timed the same way inside the library and in the floor, and
// the library's code and exports stay as they ship. Inside ReadPipe the
// last of these calls is a mutex release away from its return.
#pragma once

#include <cstdint>

namespace bench::reads {

// The calling thread's last return from read() or recvmsg(), in NowNs()
// time; 0 before the first.
uint64_t LastReturnNs();

// The last return from recvmsg() on any thread. Only the seam's ReadPipe
// receives that way, so while one thread reads the IN pipe this is the
// return of its latest read.
uint64_t LastReceiveNs();

}  // namespace bench::reads
