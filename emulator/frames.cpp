/*
 * Converts between raw transfer bytes and requests or responses for three protocol versions. An
 * incoming frame must match in size, and after 1.0 also in type and length, before the 258-byte
 * message inside it is read. Outgoing frames start zero-filled, and the type and body go where the
 * version's header puts them. The functions share no state; the two offset helpers hold the layout
 * differences.
 */
#include "frames.h"

#include <algorithm>

#include "little_endian.h"

namespace emulator {
namespace {

constexpr uint8_t kMarker = 1;  // first byte of every 1.2 frame
constexpr uint8_t kTypeResponse = 70;
constexpr size_t kHeaderSize = 8;        // 1.1 and 1.2: type, length at 4, body at 8
constexpr size_t kLegacyHeaderSize = 3;  // 1.0 stream packets: type, two spare bytes

size_t BodyOffset(Framing framing) {
  return framing == Framing::V1_0 ? kLegacyHeaderSize : kHeaderSize;
}

// In 1.2 the marker takes byte 0 and moves the type to byte 1; length and body stay where 1.1 has
// them.
size_t TypeOffset(Framing framing) { return framing == Framing::V1_2 ? 1 : 0; }

std::vector<uint8_t> BuildResponse(uint8_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> response(kMessageSize, 0);
  // The cap lets the length fit its single byte and ends the copy at 3 + 255 = 258, exactly
  // kMessageSize.
  const size_t length = std::min(payload.size(), kMaxPayload);
  response[0] = code;
  response[1] = static_cast<uint8_t>(length);
  std::copy_n(payload.begin(), length, response.begin() + 3);
  return response;
}

}  // namespace

size_t InFrameSize(Framing framing) {
  switch (framing) {
    case Framing::V1_0:
      return kMessageSize;
    case Framing::V1_1:
      return 1008;
    case Framing::V1_2:
      return 272;
  }
  return kMessageSize;
}

// The host frames its requests in the same sizes as the device's frames.
size_t OutFrameSize(Framing framing) { return InFrameSize(framing); }

uint8_t PacketType(Framing framing, Packet packet) {
  const bool legacy = framing == Framing::V1_0;
  switch (packet) {
    case Packet::Imu:
      return legacy ? 1 : 83;
    case Packet::Pose:
      return legacy ? 2 : 84;
    case Packet::EyePose:
      return legacy ? 3 : 85;
  }
  return 0;
}

std::optional<Request> ParseOutFrame(Framing framing, const uint8_t* data, size_t length) {
  // The exact size match comes first so that the reads at fixed offsets below stay inside the
  // buffer.
  if (length != OutFrameSize(framing)) return std::nullopt;
  const uint8_t* message = data;
  if (framing != Framing::V1_0) {
    if (framing == Framing::V1_2 && data[0] != kMarker) return std::nullopt;
    if (data[TypeOffset(framing)] != kTypeResponse) return std::nullopt;
    if (GetLe32(data + 4) != kMessageSize) return std::nullopt;
    message = data + kHeaderSize;
  }
  Request request;
  request.command = message[0];
  // message[1] is one byte, so the copy ends at offset 258 at the latest, the end of the message,
  // whatever length the host states.
  request.payload.assign(message + 3, message + 3 + message[1]);
  return request;
}

std::vector<uint8_t> BuildInFrame(Framing framing, uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> frame(InFrameSize(framing), 0);
  const size_t bodyOffset = BodyOffset(framing);
  // In 1.2 this leaves 272 - 8 = 264 bytes, enough for a whole 258-byte response.
  const size_t length = std::min(body.size(), frame.size() - bodyOffset);
  if (framing == Framing::V1_2) frame[0] = kMarker;
  frame[TypeOffset(framing)] = type;
  // Not read by the host, but a real device states the body length as the
  // OUT frames do.
  if (framing != Framing::V1_0) PutLe32(frame.data() + 4, static_cast<uint32_t>(length));
  std::copy_n(body.begin(), length, frame.begin() + static_cast<std::ptrdiff_t>(bodyOffset));
  return frame;
}

std::vector<uint8_t> BuildResponseFrame(Framing framing, uint8_t code,
                                        const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> response = BuildResponse(code, payload);
  // At 258 bytes the bare response is already a complete 1.0 frame.
  if (framing == Framing::V1_0) return response;
  return BuildInFrame(framing, kTypeResponse, response);
}

}  // namespace emulator
