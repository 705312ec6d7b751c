/*
 * Receives messages without waiting, for both framings. With packets, one receive yields one
 * message; with a stream, bytes pass through the assembler until it holds a whole message. The
 * pointer handed out leads into this object's own buffers.
 */
#include "emulator/net/message_connection.h"

namespace net {

MessageConnection::MessageConnection(Socket socket, Framing framing)
    : socket_(std::move(socket)), framing_(framing) {}

MessageConnection::Got MessageConnection::Next(const uint8_t** message, size_t* size) {
  using Assembled = platform::transport::MessageAssembler::Next;
  if (framing_ == Framing::kPackets) {
    // One byte more than the longest message shows a packet that was cut.
    packet_.resize(platform::transport::kMaxMessage + 1);
    size_t received = 0;
    switch (Receive(socket_, packet_.data(), packet_.size(), &received)) {
      case Io::Done:
        if (received > platform::transport::kMaxMessage) return Got::kClosed;
        *message = packet_.data();
        *size = received;
        return Got::kMessage;
      case Io::WouldBlock:
        return Got::kNothing;
      case Io::Closed:
      case Io::Failed:
        return Got::kClosed;
    }
  }
  // The assembler is asked before the socket, since one read may have brought several messages:
  // the later ones already sit here, and polling the socket would not report them.
  for (;;) {
    switch (assembler_.Take(message, size)) {
      case Assembled::Message:
        return Got::kMessage;
      case Assembled::Oversized:
        return Got::kClosed;
      case Assembled::Incomplete:
        // Leaves only the switch, so an incomplete message goes on to the read below.
        break;
    }
    size_t room = 0;
    uint8_t* into = assembler_.Room(&room);
    size_t received = 0;
    switch (Receive(socket_, into, room, &received)) {
      case Io::Done:
        assembler_.Received(received);
        break;
      case Io::WouldBlock:
        return Got::kNothing;
      case Io::Closed:
      case Io::Failed:
        return Got::kClosed;
    }
  }
}

}  // namespace net
