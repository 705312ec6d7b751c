/*
 * Defines read and recvmsg for the executable, forwards each to the C library and notes when it
 * returned. Both set a time kept per thread; recvmsg also sets one that any thread can read.
 */
#include "read_stamp.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

#include "clocks.h"

// The C library's read under the name it exports for this use.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __read(int fd, void* buffer, size_t count);

namespace {

thread_local uint64_t t_lastReturnNs = 0;
std::atomic<uint64_t> g_lastReceiveNs{0};

using ReceiveFunction = ssize_t (*)(int, msghdr*, int);

ReceiveFunction CLibraryRecvmsg() {
  // RTLD_NEXT looks past the executable's own recvmsg, which would otherwise call itself.
  static const auto function = reinterpret_cast<ReceiveFunction>(dlsym(RTLD_NEXT, "recvmsg"));
  return function;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  const ssize_t result = __read(fd, buffer, count);
  // Stamped whatever the result, so a failed read counts too.
  t_lastReturnNs = bench::NowNs();
  return result;
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
  const ssize_t result = CLibraryRecvmsg()(fd, message, flags);
  const uint64_t nowNs = bench::NowNs();
  t_lastReturnNs = nowNs;
  // Relaxed is enough: the time publishes no other data.
  g_lastReceiveNs.store(nowNs, std::memory_order_relaxed);
  return result;
}

}  // extern "C"

namespace bench::reads {

uint64_t LastReturnNs() { return t_lastReturnNs; }

uint64_t LastReceiveNs() { return g_lastReceiveNs.load(std::memory_order_relaxed); }

}  // namespace bench::reads
