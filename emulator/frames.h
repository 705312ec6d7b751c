// The device's side of the framing: OUT frames parsed into requests, IN
// frames built around responses and stream records, per protocol version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "device.h"

namespace emulator {

// CommandRequest and CommandResponse: command, length, reserved, payload.
constexpr size_t kMessageSize = 258;
constexpr size_t kMaxPayload = 255;

// The stream packets of the IN pipe; responses travel through
// BuildResponseFrame.
enum class Packet { Imu, Pose, EyePose };

uint8_t PacketType(Framing framing, Packet packet);

struct Request {
  uint8_t command = 0;
  std::vector<uint8_t> payload;
};

// The request inside one OUT transfer, or nullopt when the transfer is not a
// well-formed frame of this version (wrong size, type, marker or length).
std::optional<Request> ParseOutFrame(Framing framing, const uint8_t* data, size_t length);

// One IN frame: the type and `body` at this version's offsets, zero padded to
// the frame size. A body longer than the frame has room for is cut.
std::vector<uint8_t> BuildInFrame(Framing framing, uint8_t type, const std::vector<uint8_t>& body);

// A CommandResponse (payload cut at 255 bytes) framed for this version.
std::vector<uint8_t> BuildResponseFrame(Framing framing, uint8_t code,
                                        const std::vector<uint8_t>& payload);

}  // namespace emulator
