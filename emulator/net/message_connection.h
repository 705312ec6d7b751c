// One connection of the transport as messages: a Unix SOCK_SEQPACKET socket
// carries one message per packet; a TCP stream carries each message after
// its length (platform/transport/stream_framing.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/net/sockets.h"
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
  // waits for it and returns 0, or returns the code that ends the send. Once
  // part of the message is out (`begun`), the rest must follow for the
  // stream to stay whole, so the wait should then only end for a lost
  // connection. Returns 0, the wait's code, or `lost`.
  template <typename Wait>
  uint32_t Send(const uint8_t* message, size_t size, uint32_t lost, Wait&& wait);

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
};

template <typename Wait>
uint32_t MessageConnection::Send(const uint8_t* message, size_t size, uint32_t lost, Wait&& wait) {
  const uint8_t* bytes = message;
  size_t left = size;
  if (framing_ == Framing::kStream) {
    outgoing_.resize(platform::transport::kLengthPrefixSize + size);
    platform::transport::PutU32(outgoing_.data(), static_cast<uint32_t>(size));
    std::copy(message, message + size, outgoing_.begin() + platform::transport::kLengthPrefixSize);
    bytes = outgoing_.data();
    left = outgoing_.size();
  }
  bool begun = false;
  while (left > 0) {
    size_t sent = 0;
    switch (net::Send(socket_, bytes, left, &sent)) {
      case Io::Done:
        bytes += sent;
        left -= sent;
        begun = true;
        break;
      case Io::WouldBlock:
        if (uint32_t ended = wait(begun)) return ended;
        break;
      case Io::Closed:
      case Io::Failed:
        return lost;
    }
  }
  return 0;
}

}  // namespace net
