// The transport's sockets, for both of its ends (the emulator's server, and
// the host side in the POSIX seam and the Windows emulator kit): POSIX
// sockets or Winsock behind one small interface. TCP is loopback only:
// nothing here binds or connects to another address. Every socket it hands
// out is non-blocking; signals never cut a call short.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/un.h>
#endif

namespace net {

#ifdef _WIN32
using Native = SOCKET;
using PollEntry = WSAPOLLFD;
constexpr Native kInvalid = INVALID_SOCKET;
#else
using Native = int;
using PollEntry = pollfd;
constexpr Native kInvalid = -1;
#endif

class Socket {
 public:
  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}
  Socket& operator=(Socket&& other) noexcept {
    reset(std::exchange(other.native_, kInvalid));
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  Native get() const { return native_; }
  bool valid() const { return native_ != kInvalid; }
  void reset(Native native = kInvalid);

 private:
  Native native_ = kInvalid;
};

// Winsock's start-up, once per process; true on POSIX.
bool StartSockets();

// Polls until something is ready (> 0), `timeoutMs` passes (0; -1 waits
// without limit) or poll fails (< 0).
int Poll(PollEntry* entries, size_t count, int timeoutMs);
constexpr int kNoLimit = -1;

// The entry that watches `socket` for `events`.
inline PollEntry Watch(Native socket, short events) {
  PollEntry entry{};
  entry.fd = socket;
  entry.events = events;
  return entry;
}

enum class Io { Done, WouldBlock, Closed, Failed };

// At most `size` bytes; *count receives how many went or came.
Io Send(const Socket& socket, const uint8_t* data, size_t size, size_t* count);
Io Receive(const Socket& socket, uint8_t* buffer, size_t capacity, size_t* count);

// Ends both directions; safe while another thread waits on the socket.
void ShutDown(const Socket& socket);

// True when the peer has closed the connection or it broke (it may have
// sent nothing before). The one test of a lost peer for both ends.
bool PeerGone(const Socket& socket);

// A listener on 127.0.0.1 at `port` (0: an ephemeral one); *bound receives
// the port. Invalid with the reason in *error.
Socket ListenOnLoopback(uint16_t port, uint16_t* bound, std::string* error);
Socket Accept(const Socket& listener);
// A connection to 127.0.0.1:port, or invalid when none is made in `limit`.
Socket ConnectToLoopback(uint16_t port, std::chrono::milliseconds limit);

#ifndef _WIN32
// The address of the Unix socket at `path`; false (errno ENAMETOOLONG) when
// no address holds it.
bool UnixAddress(const std::string& path, sockaddr_un* address);
// A SOCK_SEQPACKET listener at `path`; invalid with errno set.
Socket ListenOnUnixPath(const std::string& path);
// A SOCK_SEQPACKET connection to the listener at `path`; invalid with errno
// set (ENAMETOOLONG for a path no socket address holds).
Socket ConnectToUnixPath(const std::string& path);
#endif

// Wakes a Poll that watches handle() for reading.
class Waker {
 public:
  Waker();
  bool valid() const { return read_.valid(); }
  Native handle() const { return read_.get(); }
  void Signal();
  void Drain();

 private:
  Socket read_;
};

}  // namespace net
