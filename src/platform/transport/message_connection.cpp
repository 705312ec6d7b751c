#include "platform/transport/message_connection.h"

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
  for (;;) {
    switch (assembler_.Take(message, size)) {
      case Assembled::Message:
        return Got::kMessage;
      case Assembled::Oversized:
        return Got::kClosed;
      case Assembled::Incomplete:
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

bool MessageConnection::SendWithin(const uint8_t* message, size_t size, int timeoutMs) {
  return Send(message, size, 1, [&](bool) -> uint32_t {
           PollEntry room{};
           room.fd = socket_.get();
           room.events = POLLOUT;
           return Poll(&room, 1, timeoutMs) > 0 ? 0 : 1;
         }) == 0;
}

bool MessageConnection::ReceiveWithin(std::vector<uint8_t>* message, int timeoutMs) {
  for (;;) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    switch (Next(&bytes, &size)) {
      case Got::kMessage:
        message->assign(bytes, bytes + size);
        return true;
      case Got::kClosed:
        return false;
      case Got::kNothing:
        break;
    }
    PollEntry ready{};
    ready.fd = socket_.get();
    ready.events = POLLIN;
    if (Poll(&ready, 1, timeoutMs) <= 0) return false;
  }
}

}  // namespace net
