// Small socket and event helpers that the seam and the emulator's server
// share. Signals never cut a call short: EINTR restarts it.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/transport/deadline.h"

namespace platform::transport {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// poll() until something is ready or the deadline passes (0).
inline int PollUntil(pollfd* fds, nfds_t count, const Deadline& deadline) {
  for (;;) {
    int ready = poll(fds, count, deadline.RemainingMs());
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

inline bool MakeAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected SOCK_SEQPACKET socket, or an invalid one with errno set.
inline UniqueFd ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  if (!MakeAddress(path, &address)) {
    errno = ENAMETOOLONG;
    return {};
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  // A Unix connect interrupted while it waits for room in the backlog has
  // not connected, so it is simply made again.
  while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) {
      int cause = errno;
      fd.reset();
      errno = cause;
      return fd;
    }
  }
  return fd;
}

inline bool SendMessage(int fd, const void* data, size_t size, int flags = 0) {
  for (;;) {
    if (send(fd, data, size, flags | MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

inline ssize_t ReceiveMessage(int fd, void* buffer, size_t capacity, int flags = 0) {
  for (;;) {
    ssize_t received = recv(fd, buffer, capacity, flags);
    if (received >= 0 || errno != EINTR) return received;
  }
}

// True when the other end has closed or shut the connection down.
inline bool PeerGone(int fd) {
  pollfd watched{fd, 0, 0};
  int ready = 0;
  do {
    ready = poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

inline UniqueFd MakeEvent() { return UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

inline void SignalEvent(int fd) {
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

inline void DrainEvent(int fd) {
  uint64_t count = 0;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace platform::transport
