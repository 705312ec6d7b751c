// The few bytes of the device's protocol 1.2 that the floor's bare loop must
// know to do what the library does: tell a pose from the rest, find its time
// stamp, and send a get_vr_mode request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emulator/little_endian.h"

namespace bench::wire {

constexpr int kProtocolVersion = 2;  // initial()'s number for 1.2
constexpr uint32_t kFrameSize = 272;
constexpr size_t kMarkerOffset = 0;
constexpr size_t kTypeOffset = 1;
constexpr size_t kLengthOffset = 4;
constexpr size_t kBodyOffset = 8;
constexpr uint8_t kMarker = 1;

constexpr uint8_t kTypeResponse = 70;
constexpr uint8_t kTypeImu = 83;
constexpr uint8_t kTypePose = 84;

// Inside the pose record.
constexpr size_t kPoseTimestamp = 32;
constexpr size_t kPoseVectors = 48;
constexpr size_t kPoseVectorStride = 16;  // 3 floats and 4 spare bytes

// The command message: code, payload length, reserved, payload.
constexpr uint32_t kMessageSize = 258;
constexpr uint8_t kGetVrMode = 18;

inline uint64_t GetLe64(const uint8_t* at) {
  return static_cast<uint64_t>(emulator::GetLe32(at)) |
         static_cast<uint64_t>(emulator::GetLe32(at + 4)) << 32;
}

inline float GetFloat(const uint8_t* at) {
  const uint32_t bits = emulator::GetLe32(at);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint8_t FrameType(const uint8_t* frame) {
  return frame[kMarkerOffset] == kMarker ? frame[kTypeOffset] : 0;
}

// `frame` holds kFrameSize bytes.
inline void PackGetVrModeRequest(uint8_t* frame) {
  std::memset(frame, 0, kFrameSize);
  frame[kMarkerOffset] = kMarker;
  frame[kTypeOffset] = kTypeResponse;
  emulator::PutLe32(frame + kLengthOffset, kMessageSize);
  frame[kBodyOffset] = kGetVrMode;
}

}  // namespace bench::wire
