// winsock2.h comes before windows.h, which would bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/transport/sockets.h"

namespace net {
namespace {

bool SetNonBlocking(Native native) {
  u_long on = 1;
  return ioctlsocket(native, FIONBIO, &on) == 0;
}

// Small messages go out at once: the transport's hand-over waits on them.
void SendPromptly(Native native) {
  const BOOL on = TRUE;
  setsockopt(native, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool IsLoss(int cause) {
  return cause == WSAECONNRESET || cause == WSAECONNABORTED || cause == WSAENOTCONN ||
         cause == WSAESHUTDOWN || cause == WSAENETRESET;
}

std::string Describe(int cause) { return "Winsock error " + std::to_string(cause); }

int Chunk(size_t size) { return static_cast<int>(size < 0x40000000u ? size : 0x40000000u); }

}  // namespace

void Socket::reset(Native native) {
  if (native_ != kInvalid) closesocket(native_);
  native_ = native;
}

bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int Poll(PollEntry* entries, size_t count, int timeoutMs) {
  return WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}

Io Send(const Socket& socket, const uint8_t* data, size_t size, size_t* count) {
  *count = 0;
  const int sent = send(socket.get(), reinterpret_cast<const char*>(data), Chunk(size), 0);
  if (sent >= 0) {
    *count = static_cast<size_t>(sent);
    return Io::Done;
  }
  const int cause = WSAGetLastError();
  if (cause == WSAEWOULDBLOCK) return Io::WouldBlock;
  return IsLoss(cause) ? Io::Closed : Io::Failed;
}

Io Receive(const Socket& socket, uint8_t* buffer, size_t capacity, size_t* count) {
  *count = 0;
  const int received = recv(socket.get(), reinterpret_cast<char*>(buffer), Chunk(capacity), 0);
  if (received > 0) {
    *count = static_cast<size_t>(received);
    return Io::Done;
  }
  if (received == 0) return Io::Closed;
  const int cause = WSAGetLastError();
  if (cause == WSAEWOULDBLOCK) return Io::WouldBlock;
  return IsLoss(cause) ? Io::Closed : Io::Failed;
}

void ShutDown(const Socket& socket) {
  if (socket.valid()) shutdown(socket.get(), SD_BOTH);
}

bool PeerGone(const Socket& socket) {
  WSAPOLLFD watched{socket.get(), POLLRDNORM, 0};
  if (WSAPoll(&watched, 1, 0) <= 0) return false;
  if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  char byte = 0;
  const int peeked = recv(socket.get(), &byte, 1, MSG_PEEK);
  return peeked == 0 || (peeked < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

Socket ListenOnLoopback(uint16_t port, uint16_t* bound, std::string* error) {
  if (!StartSockets()) {
    *error = "Winsock did not start";
    return {};
  }
  Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener.valid()) {
    *error = Describe(WSAGetLastError());
    return listener;
  }
  // No other program may bind the same port beside this one.
  const BOOL on = TRUE;
  setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
  sockaddr_in address = Loopback(port);
  int size = sizeof address;
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      listen(listener.get(), 16) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      !SetNonBlocking(listener.get())) {
    *error = Describe(WSAGetLastError());
    return {};
  }
  *bound = ntohs(address.sin_port);
  return listener;
}

Socket Accept(const Socket& listener) {
  Socket accepted(accept(listener.get(), nullptr, nullptr));
  if (accepted.valid() && !SetNonBlocking(accepted.get())) return {};
  if (accepted.valid()) SendPromptly(accepted.get());
  return accepted;
}

// select() rather than WSAPoll, which does not report a refused connection
// on every Windows version.
Socket ConnectToLoopback(uint16_t port, std::chrono::milliseconds limit) {
  if (!StartSockets()) return {};
  Socket connection(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!connection.valid() || !SetNonBlocking(connection.get())) return {};
  SendPromptly(connection.get());
  const sockaddr_in address = Loopback(port);
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return connection;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return {};
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(connection.get(), &writable);
  FD_SET(connection.get(), &failed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  timeval wait{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  if (select(0, nullptr, &writable, &failed, &wait) <= 0 ||
      FD_ISSET(connection.get(), &failed) != 0) {
    return {};
  }
  int cause = 0;
  int size = sizeof cause;
  if (getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&cause), &size) !=
          0 ||
      cause != 0) {
    return {};
  }
  return connection;
}

// A UDP socket connected to itself: what it sends to itself wakes a poll.
Waker::Waker() {
  if (!StartSockets()) return;
  Socket self(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in address = Loopback(0);
  int size = sizeof address;
  if (!self.valid() || bind(self.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      getsockname(self.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      connect(self.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      !SetNonBlocking(self.get())) {
    return;
  }
  read_ = std::move(self);
}

void Waker::Signal() {
  const char one = 1;
  send(read_.get(), &one, 1, 0);
}

void Waker::Drain() {
  char bytes[64];
  while (recv(read_.get(), bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace net
