// The device's byte order: every multi-byte field on the wire is
// little-endian, packed and parsed at its offset, whatever the host's order.
#pragma once

#include <cstdint>
#include <cstring>

inline void StoreLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t LoadLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline uint64_t LoadLe64(const uint8_t* at) {
  return static_cast<uint64_t>(LoadLe32(at)) | static_cast<uint64_t>(LoadLe32(at + 4)) << 32;
}

inline float LoadLeFloat(const uint8_t* at) {
  const uint32_t bits = LoadLe32(at);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
