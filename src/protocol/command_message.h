// CommandRequest and CommandResponse: 258 bytes each, the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/byte_order.h"

constexpr size_t kCommandMessageSize = 258;
constexpr size_t kCommandPayloadCapacity = 255;

// Byte offsets inside a command message.
constexpr size_t kCommandOffset = 0;
constexpr size_t kLengthOffset = 1;
constexpr size_t kReservedOffset = 2;
constexpr size_t kPayloadOffset = 3;

enum CommandCode : uint8_t {
  CMD_GET_VR_MODE = 18,
  CMD_START_VR_MODE = 20,
  CMD_STOP_VR_MODE = 21,
  CMD_GET_PARAM = 25,
  CMD_SET_PARAM = 27,
  CMD_READ_BLOB = 48,
};

struct CommandMessage {
  uint8_t bytes[kCommandMessageSize] = {};

  uint8_t command() const { return bytes[kCommandOffset]; }
  uint8_t length() const { return bytes[kLengthOffset]; }
  uint8_t* payload() { return bytes + kPayloadOffset; }
  const uint8_t* payload() const { return bytes + kPayloadOffset; }
  void Clear() { std::memset(bytes, 0, sizeof bytes); }
};

struct CommandRequest : CommandMessage {};
struct CommandResponse : CommandMessage {};

// A request of `command` with `length` payload bytes (at most 255), the rest zero.
inline CommandRequest MakeRequest(uint8_t command, const void* payload = nullptr,
                                  size_t length = 0) {
  CommandRequest request;
  request.bytes[kCommandOffset] = command;
  request.bytes[kLengthOffset] = static_cast<uint8_t>(length);
  if (length > 0) {
    std::memcpy(request.payload(), payload, length);
  }
  return request;
}

inline uint8_t ResponseCodeFor(uint8_t command) { return static_cast<uint8_t>(~command); }
