// How a host and an emulator talk: the POSIX seam over Unix sockets, and
// the Windows emulator kit over loopback TCP, with the same messages. The
// host makes one connection for control and one per bulk pipe, so reads and
// writes run side by side and each message is exactly one transfer.
//
// On a Unix SOCK_SEQPACKET socket a message is one packet; on TCP each
// message is preceded by its length (stream_framing.h). Every message
// starts with a 32-bit little-endian word or a request byte:
//
//   control, host -> device      request byte, then its fields (below)
//   control, device -> host      status u32 (Hello: status u32, session u32)
//   pipe, first host message     AttachPipe; device answers status u32
//   pipe 0x03, host -> device    Offer: kind, sequence u32, frame bytes
//                                Confirm: kind, sequence u32
//   pipe 0x03, device -> host    sequence u32 of the offer the device holds
//   pipe 0x83, device -> host    status u32, then the bytes when status is 0
//
// A status is 0 or a Windows error code. An IN message with a non-zero status
// carries no bytes: the host's read fails with that code.
//
// A write is handed over in two phases, so that a frame the device did not
// take within the write's time-out is never taken later, and without a clock
// shared by host and device: the host offers the frame, the device announces
// that it holds it, and the host confirms only while its time-out has not
// expired. The device carries out a frame once it is confirmed; any other
// message that comes first drops it. A write succeeds exactly when its
// confirmation was sent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::transport {

constexpr uint8_t kOutPipe = 0x03;
constexpr uint8_t kInPipe = 0x83;

// Statuses of the transport's own, beside those the device gives.
constexpr uint32_t kErrorAccessDenied = 5;       // another host holds the device
constexpr uint32_t kErrorInvalidParameter = 87;  // a malformed request or pipe

constexpr size_t kWordSize = 4;
// Longest transfer in either direction; frames are at most about 1 KiB.
constexpr size_t kMaxTransfer = size_t{64} * 1024;
constexpr size_t kMaxPolicyValue = 64;
// Longest control or first message (a policy request with its value).
constexpr size_t kMaxRequest = 6 + kMaxPolicyValue;

enum Request : uint8_t {
  kHello = 1,          // [0] request
  kInitialize = 2,     // [0] request
  kSetPipePolicy = 3,  // [0] request, [1] pipe, [2..5] policy, [6..] value
  kAttachPipe = 4,     // [0] request, [1] pipe, [2..5] session
};

constexpr size_t kHelloReplySize = 8;  // [0..3] status, [4..7] session

inline void PutU32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t GetU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

struct PolicyRequest {
  uint8_t pipe = 0;
  uint32_t policy = 0;
  const uint8_t* value = nullptr;
  size_t length = 0;  // at most kMaxPolicyValue
};

// `out` holds kMaxRequest bytes. Returns the message size.
inline size_t PackPolicyRequest(const PolicyRequest& request, uint8_t* out) {
  out[0] = kSetPipePolicy;
  out[1] = request.pipe;
  PutU32(out + 2, request.policy);
  for (size_t i = 0; i < request.length; ++i) out[6 + i] = request.value[i];
  return 6 + request.length;
}

// The value points into `message`.
inline bool ParsePolicyRequest(const uint8_t* message, size_t size, PolicyRequest* out) {
  if (size < 6 || size > kMaxRequest || message[0] != kSetPipePolicy) return false;
  out->pipe = message[1];
  out->policy = GetU32(message + 2);
  out->value = message + 6;
  out->length = size - 6;
  return true;
}

struct AttachRequest {
  uint8_t pipe = 0;
  uint32_t session = 0;
};

constexpr size_t kAttachSize = 6;

inline void PackAttach(const AttachRequest& request, uint8_t* out) {
  out[0] = kAttachPipe;
  out[1] = request.pipe;
  PutU32(out + 2, request.session);
}

inline bool ParseAttach(const uint8_t* message, size_t size, AttachRequest* out) {
  if (size != kAttachSize || message[0] != kAttachPipe) return false;
  out->pipe = message[1];
  out->session = GetU32(message + 2);
  return true;
}

// ---- The OUT pipe's hand-over ----------------------------------------------

enum OutKind : uint8_t {
  kOffer = 1,    // [0] kind, [1..4] sequence, [5..] frame
  kConfirm = 2,  // [0] kind, [1..4] sequence
};

constexpr size_t kOutHeaderSize = 5;
// Longest message on any connection: an offer of the longest transfer.
constexpr size_t kMaxMessage = kOutHeaderSize + kMaxTransfer;

inline void PackOutHeader(OutKind kind, uint32_t sequence, uint8_t* out) {
  out[0] = kind;
  PutU32(out + 1, sequence);
}

// A whole OUT message, for the ends that build it in memory.
inline std::vector<uint8_t> PackOutMessage(OutKind kind, uint32_t sequence,
                                           const std::vector<uint8_t>& frame = {}) {
  std::vector<uint8_t> message(kOutHeaderSize + frame.size());
  PackOutHeader(kind, sequence, message.data());
  std::copy(frame.begin(), frame.end(), message.begin() + kOutHeaderSize);
  return message;
}

struct OutMessage {
  OutKind kind = kOffer;
  uint32_t sequence = 0;
  const uint8_t* frame = nullptr;  // points into the message; offers only
  size_t length = 0;
};

// False for a message that is neither a well-formed offer nor a confirmation.
inline bool ParseOutMessage(const uint8_t* message, size_t size, OutMessage* out) {
  if (size < kOutHeaderSize) return false;
  if (message[0] == kConfirm && size != kOutHeaderSize) return false;
  if (message[0] != kOffer && message[0] != kConfirm) return false;
  out->kind = static_cast<OutKind>(message[0]);
  out->sequence = GetU32(message + 1);
  out->frame = message + kOutHeaderSize;
  out->length = size - kOutHeaderSize;
  return true;
}

// The loopback TCP port the emulator kit looks for an emulator on when
// SDQ_EMULATOR_PORT does not name one, and sdq-emulator --tcp listens on.
constexpr uint16_t kDefaultTcpPort = 28250;

}  // namespace platform::transport
