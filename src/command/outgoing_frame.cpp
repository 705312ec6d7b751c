/*
 * Wraps a command request in the frame of protocol version 1 or 2, a header, the request and zeros
 * up to a fixed size, or copies it bare for other versions.
 */
#include "command/outgoing_frame.h"

#include <cstring>

namespace {

constexpr uint8_t kMarker = 0x01;
constexpr uint8_t kResponseType = 70;
constexpr size_t kHeaderSize = 8;
constexpr size_t kFrameSize1_2 = 272;
constexpr size_t kFrameSize1_1 = 1008;

}  // namespace

size_t BuildOutgoingFrame(int32_t protocolVersion, const CommandRequest& request,
                          uint8_t (&frame)[kOutgoingFrameCapacity]) {
  if (protocolVersion != 1 && protocolVersion != 2) {
    std::memcpy(frame, request.bytes, kCommandMessageSize);
    return kCommandMessageSize;
  }
  size_t size = protocolVersion == 2 ? kFrameSize1_2 : kFrameSize1_1;
  std::memset(frame, 0, size);
  // Version 2 has the marker before the type, version 1 the type at byte 0; the size and the
  // request sit at bytes 4 and 8 in both.
  if (protocolVersion == 2) {
    frame[0] = kMarker;
    frame[1] = kResponseType;
  } else {
    frame[0] = kResponseType;
  }
  StoreLe32(frame + 4, static_cast<uint32_t>(kCommandMessageSize));
  std::memcpy(frame + kHeaderSize, request.bytes, kCommandMessageSize);
  return size;
}
