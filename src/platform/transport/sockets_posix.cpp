#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/transport/sockets.h"

namespace net {
namespace {

// Small messages go out at once: the transport's hand-over waits on them.
void SendPromptly(Native native) {
  const int on = 1;
  setsockopt(native, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool IsLoss(int cause) { return cause == ECONNRESET || cause == EPIPE || cause == ENOTCONN; }

}  // namespace

bool UnixAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void Socket::reset(Native native) {
  if (native_ != kInvalid) close(native_);
  native_ = native;
}

bool StartSockets() { return true; }

int Poll(PollEntry* entries, size_t count, int timeoutMs) {
  for (;;) {
    const int ready = poll(entries, count, timeoutMs);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

Io Send(const Socket& socket, const uint8_t* data, size_t size, size_t* count) {
  *count = 0;
  for (;;) {
    const ssize_t sent = send(socket.get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      *count = static_cast<size_t>(sent);
      return Io::Done;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::WouldBlock;
    return IsLoss(errno) ? Io::Closed : Io::Failed;
  }
}

Io Receive(const Socket& socket, uint8_t* buffer, size_t capacity, size_t* count) {
  *count = 0;
  for (;;) {
    const ssize_t received = recv(socket.get(), buffer, capacity, MSG_DONTWAIT);
    if (received > 0) {
      *count = static_cast<size_t>(received);
      return Io::Done;
    }
    if (received == 0) return Io::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::WouldBlock;
    return IsLoss(errno) ? Io::Closed : Io::Failed;
  }
}

void ShutDown(const Socket& socket) {
  if (socket.valid()) shutdown(socket.get(), SHUT_RDWR);
}

bool PeerGone(const Socket& socket) {
  pollfd watched{socket.get(), POLLIN, 0};
  if (Poll(&watched, 1, 0) <= 0) return false;
  if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  uint8_t byte = 0;
  const ssize_t peeked = recv(socket.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

Socket ListenOnLoopback(uint16_t port, uint16_t* bound, std::string* error) {
  Socket listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    *error = std::strerror(errno);
    return listener;
  }
  // A port whose last connections linger in TIME_WAIT can be listened on again.
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  socklen_t size = sizeof address;
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      listen(listener.get(), 16) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = std::strerror(errno);
    return {};
  }
  *bound = ntohs(address.sin_port);
  return listener;
}

Socket Accept(const Socket& listener) {
  for (;;) {
    Socket accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.valid()) {
      sockaddr_storage local{};
      socklen_t size = sizeof local;
      if (getsockname(accepted.get(), reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
          local.ss_family == AF_INET) {
        SendPromptly(accepted.get());
      }
      return accepted;
    }
    if (errno != EINTR) return accepted;
  }
}

Socket ConnectToLoopback(uint16_t port, std::chrono::milliseconds limit) {
  Socket connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection.valid()) return connection;
  SendPromptly(connection.get());
  const sockaddr_in address = Loopback(port);
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return connection;
  }
  if (errno != EINPROGRESS && errno != EINTR) return {};
  pollfd watched{connection.get(), POLLOUT, 0};
  if (Poll(&watched, 1, static_cast<int>(limit.count())) <= 0) return {};
  int cause = 0;
  socklen_t size = sizeof cause;
  if (getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &cause, &size) != 0 || cause != 0) {
    return {};
  }
  return connection;
}

Socket ListenOnUnixPath(const std::string& path) {
  sockaddr_un address{};
  if (!UnixAddress(path, &address)) return {};
  Socket listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return listener;
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 16) != 0) {
    const int cause = errno;
    listener.reset();
    errno = cause;
  }
  return listener;
}

Socket ConnectToUnixPath(const std::string& path) {
  sockaddr_un address{};
  if (!UnixAddress(path, &address)) return {};
  Socket connection(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!connection.valid()) return connection;
  // A Unix connect interrupted while it waits for room in the backlog has
  // not connected, so it is simply made again. The socket stays blocking for
  // that wait; every later call here passes MSG_DONTWAIT.
  while (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
         0) {
    if (errno != EINTR) {
      const int cause = errno;
      connection.reset();
      errno = cause;
      return connection;
    }
  }
  return connection;
}

Waker::Waker() : read_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Waker::Signal() {
  const uint64_t one = 1;
  while (write(read_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Waker::Drain() {
  uint64_t count = 0;
  while (read(read_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace net
