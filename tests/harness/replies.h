// The answers a test makes the emulated device give in place of its own (Device::QueueReply).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/device.h"

namespace harness {

// No answer at all.
inline emulator::Reply NoReply() {
  emulator::Reply reply;
  reply.kind = emulator::Reply::Kind::None;
  return reply;
}

// A response without payload.
inline emulator::Reply EmptyReply() {
  emulator::Reply reply;
  reply.kind = emulator::Reply::Kind::Empty;
  return reply;
}

// A response carrying `payload`, `delayMs` after the request.
inline emulator::Reply PayloadReply(std::vector<uint8_t> payload, uint32_t delayMs = 0) {
  emulator::Reply reply;
  reply.kind = emulator::Reply::Kind::Payload;
  reply.payload = std::move(payload);
  reply.delayMs = delayMs;
  return reply;
}

// The device's own answer, under the response code `code`.
inline emulator::Reply CodedReply(uint8_t code) {
  emulator::Reply reply;
  reply.code = code;
  return reply;
}

// The device's own answer, `delayMs` after the request.
inline emulator::Reply DelayedReply(uint32_t delayMs) {
  emulator::Reply reply;
  reply.delayMs = delayMs;
  return reply;
}

}  // namespace harness
