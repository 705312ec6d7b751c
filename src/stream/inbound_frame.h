// What the device sends on the IN pipe: frame layouts and packet types of
// the three protocol versions.
#pragma once

#include <cstddef>
#include <cstdint>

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

constexpr size_t kInboundFrameCapacity = 1008;
constexpr uint8_t kFrameMarker = 1;

struct InboundLayout {
  size_t readSize;
  size_t bodyOffset;  // of pose, IMU and (1.1, 1.2) response bodies
};

inline InboundLayout InboundLayoutFor(int32_t protocolVersion) {
  switch (protocolVersion) {
    case 2:
      return {272, 8};
    case 1:
      return {1008, 8};
    default:
      return {258, 3};
  }
}
