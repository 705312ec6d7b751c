/*
 * Wraps a command message in the frame its protocol version expects: 1.1 and 1.2 get a zero-padded
 * frame whose length field counts the message alone, other versions the bare message.
 */
#include "command/outgoing_frame.h"

#include <cstring>

#include "protocol/frame_layout.h"

size_t BuildOutgoingFrame(int32_t protocolVersion, const CommandRequest& request,
                          uint8_t (&frame)[kOutgoingFrameCapacity]) {
  if (protocolVersion != USB_PROTOCOL_1_1 && protocolVersion != USB_PROTOCOL_1_2) {
    std::memcpy(frame, request.bytes, kCommandMessageSize);
    return kCommandMessageSize;
  }
  const size_t size = protocolVersion == USB_PROTOCOL_1_2 ? kFrameSize1_2 : kFrameSize1_1;
  // SendCommandLocked passes an unset array, so the padding would otherwise carry stack contents.
  std::memset(frame, 0, size);
  if (protocolVersion == USB_PROTOCOL_1_2) {
    frame[0] = kFrameMarker;
    frame[1] = PKT_RESPONSE;
  } else {
    frame[0] = PKT_RESPONSE;
  }
  StoreLe32(frame + kFrameLengthOffset, static_cast<uint32_t>(kCommandMessageSize));
  std::memcpy(frame + kFrameHeaderSize, request.bytes, kCommandMessageSize);
  return size;
}
