// The frames of the three protocol versions: what carries a command to the
// device on the OUT pipe, and what the device sends on the IN pipe, with
// their packet types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/command_message.h"

enum UsbProtocolVersion : int32_t {
  USB_PROTOCOL_1_0 = 0,
  USB_PROTOCOL_1_1 = 1,
  USB_PROTOCOL_1_2 = 2
};

enum PacketType : uint8_t {
  PKT_RESPONSE = 70,
  PKT_IMU = 83,
  PKT_POSE = 84,
  PKT_EYE_POSE = 85,
  PKT_IGNORED = 30,
};

// Version 1.0 codes of the stream packets; every other first byte is a response.
enum PacketType1_0 : uint8_t {
  PKT1_0_IMU = 1,
  PKT1_0_POSE = 2,
  PKT1_0_EYE_POSE = 3,
  PKT1_0_IGNORED = 30,
};

// Both directions of 1.1 and 1.2: a header of kFrameHeaderSize bytes, then the
// body. 1.2 marks a frame with kFrameMarker in its first byte and carries the
// packet type in the second; 1.1 carries the type first. An outgoing frame's
// header holds its body's length at kFrameLengthOffset. 1.0 sends the bare
// command message and receives frames whose first byte is a 1.0 code.
constexpr size_t kFrameSize1_2 = 272;
constexpr size_t kFrameSize1_1 = 1008;
constexpr size_t kFrameSize1_0 = kCommandMessageSize;
constexpr size_t kFrameHeaderSize = 8;
constexpr size_t kFrameLengthOffset = 4;
constexpr size_t kFrameHeaderSize1_0 = 3;
constexpr uint8_t kFrameMarker = 0x01;

constexpr size_t kInboundFrameCapacity = kFrameSize1_1;

struct InboundLayout {
  size_t readSize;
  size_t bodyOffset;  // of pose, IMU and (1.1, 1.2) response bodies
};

inline InboundLayout InboundLayoutFor(int32_t protocolVersion) {
  switch (protocolVersion) {
    case USB_PROTOCOL_1_2:
      return {kFrameSize1_2, kFrameHeaderSize};
    case USB_PROTOCOL_1_1:
      return {kFrameSize1_1, kFrameHeaderSize};
    default:
      return {kFrameSize1_0, kFrameHeaderSize1_0};
  }
}
