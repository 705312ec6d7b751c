// Command messages and frames laid out by hand from the wire format, for the bytes a test expects
// the device to receive and for those it makes the device send that the emulator would not
// produce on its own (a reserved byte set, a bad marker, a short transfer).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/device.h"
#include "emulator/little_endian.h"

namespace harness {

// CommandRequest and CommandResponse: code, payload length, reserved, 255 payload bytes.
inline constexpr size_t kMessageSize = 258;

// What the device answers to a command: the complement of its code.
inline uint8_t ResponseCode(uint8_t command) { return static_cast<uint8_t>(~command); }

// A message whose length byte is the payload's size (at most 255), zero-filled to 258 bytes.
inline std::vector<uint8_t> Message(uint8_t code, const std::vector<uint8_t>& payload,
                                    uint8_t reserved = 0) {
  std::vector<uint8_t> message(kMessageSize, 0);
  const size_t length = std::min<size_t>(payload.size(), kMessageSize - 3);
  message[0] = code;
  message[1] = static_cast<uint8_t>(length);
  message[2] = reserved;
  std::copy_n(payload.begin(), length, message.begin() + 3);
  return message;
}

// The request of `set_tracking_mode(2)`: the name and the value, each after its length byte.
inline std::vector<uint8_t> SetPositionalTrackingPayload() {
  const std::string name = "tracker-tracking-mode";
  const std::string value = "positional";
  std::vector<uint8_t> payload{static_cast<uint8_t>(name.size())};
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(static_cast<uint8_t>(value.size()));
  payload.insert(payload.end(), value.begin(), value.end());
  return payload;
}

// Packet type 70 frames requests and, in 1.1 and 1.2, responses.
inline constexpr uint8_t kTypeCommand = 70;

// A frame of 1.1 or 1.2 (1.2: marker 1 at 0, type at 1; 1.1: type at 0; both: the body's size as
// LE32 at 4 and the body at 8) or a stream packet of 1.0 (type at 0, body at 3), zero-filled to the
// frame size of the version.
inline std::vector<uint8_t> Frame(emulator::Framing framing, uint8_t type,
                                  const std::vector<uint8_t>& body) {
  std::vector<uint8_t> frame(emulator::InFrameSize(framing), 0);
  size_t bodyOffset = 3;
  if (framing == emulator::Framing::V1_0) {
    frame[0] = type;
  } else {
    const bool marked = framing == emulator::Framing::V1_2;
    if (marked) {
      frame[0] = 1;
    }
    frame[marked ? 1 : 0] = type;
    emulator::PutLe32(&frame[4], static_cast<uint32_t>(body.size()));
    bodyOffset = 8;
  }
  std::copy_n(body.begin(), std::min(body.size(), frame.size() - bodyOffset),
              frame.begin() + static_cast<std::ptrdiff_t>(bodyOffset));
  return frame;
}

// A command message as it travels in a version: bare in 1.0, in a type-70 frame otherwise.
inline std::vector<uint8_t> CommandFrame(emulator::Framing framing,
                                         const std::vector<uint8_t>& message) {
  return framing == emulator::Framing::V1_0 ? message : Frame(framing, kTypeCommand, message);
}

// A device action that puts the bytes on the IN pipe as one transfer.
inline std::function<void(emulator::Device&)> SendBytes(const std::vector<uint8_t>& bytes) {
  return [bytes](emulator::Device& device) { device.SendRaw(bytes); };
}

}  // namespace harness
