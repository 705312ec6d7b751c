// One connection of the transport as messages: a Unix SOCK_SEQPACKET socket
// carries one message per packet; a TCP stream carries each message after
// its length (platform/transport/stream_framing.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/transport/sockets.h"
#include "platform/transport/stream_framing.h"

namespace net {

class MessageConnection {
 public:
  enum class Framing { kPackets, kStream };

  MessageConnection() = default;
  MessageConnection(Socket socket, Framing framing);

  const Socket& socket() const { return socket_; }
  bool valid() const { return socket_.valid(); }

  enum class Got { kMessage, kNothing, kClosed };
  // The next message that has arrived, without waiting; it stays valid until
  // the next call. kClosed also for a stream that broke its framing.
  Got Next(const uint8_t** message, size_t* size);

  // Sends one whole message. Whenever the socket has no room, `wait(begun)`
  // waits for it and returns 0, or returns the code that ends the send.
  // Returns 0, the wait's code, or `lost`. A packet goes whole or not at all.
  // On a stream, a send the wait ends after part of the message went keeps
  // the rest, and the next send sends that first, alone, so the stream stays
  // whole: a message the peer must never get complete (HoldsUnsent) can only
  // be withdrawn by closing the connection.
  template <typename Wait>
  uint32_t Send(const uint8_t* message, size_t size, uint32_t lost, Wait&& wait);
  bool HoldsUnsent() const { return !unsent_.empty(); }

  // For a peer that may block, as a test plays one: false when the message
  // could not go, or none came, within `timeoutMs` of waiting.
  bool SendWithin(const uint8_t* message, size_t size, int timeoutMs);
  bool ReceiveWithin(std::vector<uint8_t>* message, int timeoutMs);

 private:
  Socket socket_;
  Framing framing_ = Framing::kPackets;
  platform::transport::MessageAssembler assembler_;  // streams
  std::vector<uint8_t> packet_;                      // packets: the last one received
  std::vector<uint8_t> outgoing_;                    // streams: the message being sent
  std::vector<uint8_t> unsent_;                      // streams: the rest of a send cut short

  template <typename Wait>
  uint32_t Put(const uint8_t* bytes, size_t size, size_t* sent, uint32_t lost, Wait& wait);
};

template <typename Wait>
uint32_t MessageConnection::Put(const uint8_t* bytes, size_t size, size_t* sent, uint32_t lost,
                                Wait& wait) {
  *sent = 0;
  while (*sent < size) {
    size_t count = 0;
    switch (net::Send(socket_, bytes + *sent, size - *sent, &count)) {
      case Io::Done:
        *sent += count;
        break;
      case Io::WouldBlock:
        if (uint32_t ended = wait(*sent > 0)) return ended;
        break;
      case Io::Closed:
      case Io::Failed:
        return lost;
    }
  }
  return 0;
}

template <typename Wait>
uint32_t MessageConnection::Send(const uint8_t* message, size_t size, uint32_t lost, Wait&& wait) {
  size_t sent = 0;
  if (framing_ == Framing::kPackets) return Put(message, size, &sent, lost, wait);
  if (!unsent_.empty()) {
    const uint32_t ended = Put(unsent_.data(), unsent_.size(), &sent, lost, wait);
    unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(sent));
    if (ended != 0) return ended;
  }
  outgoing_.resize(platform::transport::kLengthPrefixSize + size);
  platform::transport::PutU32(outgoing_.data(), static_cast<uint32_t>(size));
  std::copy(message, message + size, outgoing_.begin() + platform::transport::kLengthPrefixSize);
  const uint32_t ended = Put(outgoing_.data(), outgoing_.size(), &sent, lost, wait);
  if (ended != 0 && sent > 0) {
    unsent_.assign(outgoing_.begin() + static_cast<std::ptrdiff_t>(sent), outgoing_.end());
  }
  return ended;
}

}  // namespace net
