// The transport's messages on a byte stream (TCP): each one preceded by its
// length, a 32-bit little-endian word. MessageAssembler turns the bytes as
// they arrive back into messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/transport/wire.h"

namespace platform::transport {

constexpr size_t kLengthPrefixSize = 4;

// `message` framed for a stream: its length, then its bytes.
inline std::vector<uint8_t> FrameForStream(const uint8_t* message, size_t size) {
  std::vector<uint8_t> framed(kLengthPrefixSize + size);
  PutU32(framed.data(), static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(framed.data() + kLengthPrefixSize, message, size);
  return framed;
}

class MessageAssembler {
 public:
  enum class Next { Message, Incomplete, Oversized };

  // Where the next bytes from the stream go; `Received` says how many came.
  uint8_t* Room(size_t* capacity) {
    if (start_ > 0 && start_ == end_) start_ = end_ = 0;
    if (buffer_.size() - end_ < kMinRoom) {
      // Move what is left of the stream to the front before growing.
      if (end_ > start_) std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      if (buffer_.size() - end_ < kMinRoom)
        buffer_.resize(std::max(end_ + kMinRoom, 2 * buffer_.size()));
    }
    *capacity = buffer_.size() - end_;
    return buffer_.data() + end_;
  }
  void Received(size_t count) { end_ += count; }

  // The next whole message, valid until the next call of Room or Take. A
  // length beyond `limit` is not a message of the transport: the stream can
  // no longer be trusted.
  Next Take(const uint8_t** message, size_t* size, size_t limit = kMaxMessage) {
    const size_t held = end_ - start_;
    if (held < kLengthPrefixSize) return Next::Incomplete;
    const size_t length = GetU32(buffer_.data() + start_);
    if (length > limit) return Next::Oversized;
    if (held - kLengthPrefixSize < length) return Next::Incomplete;
    *message = buffer_.data() + start_ + kLengthPrefixSize;
    *size = length;
    start_ += kLengthPrefixSize + length;
    return Next::Message;
  }

  // Bytes held that do not yet make a whole message.
  bool HoldsPart() const { return end_ > start_; }

 private:
  static constexpr size_t kMinRoom = 4096;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace platform::transport
