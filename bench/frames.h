// The bytes the benchmark reads and writes by hand, its own and apart from the library's code:
// protocol 1.2's frames, the emulator transport's few messages the floor needs to attach the IN
// pipe, and what the benchmark's poses carry for their receivers. On a Unix socket of that
// transport every message is one packet; an IN message is a status word, then the frame.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace bench::frames {

inline uint32_t GetLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline uint64_t GetLe64(const uint8_t* at) {
  return static_cast<uint64_t>(GetLe32(at)) | static_cast<uint64_t>(GetLe32(at + 4)) << 32;
}

inline void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline float GetFloat(const uint8_t* at) {
  const uint32_t bits = GetLe32(at);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ---- Protocol 1.2 ------------------------------------------------------------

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

// Inside the records.
constexpr size_t kPoseTimestamp = 32;
constexpr size_t kPoseVectors = 48;
constexpr size_t kPoseVectorStride = 16;  // 3 floats and 4 spare bytes
constexpr size_t kImuTimestamp = 120;

// The command message: code, payload length, reserved, payload.
constexpr uint32_t kMessageSize = 258;
constexpr uint8_t kGetVrMode = 18;
constexpr uint8_t kStartVrMode = 20;

inline uint8_t FrameType(const uint8_t* frame) {
  return frame[kMarkerOffset] == kMarker ? frame[kTypeOffset] : 0;
}

// `frame` holds kFrameSize bytes.
inline void PackGetVrModeRequest(uint8_t* frame) {
  std::memset(frame, 0, kFrameSize);
  frame[kMarkerOffset] = kMarker;
  frame[kTypeOffset] = kTypeResponse;
  PutLe32(frame + kLengthOffset, kMessageSize);
  frame[kBodyOffset] = kGetVrMode;
}

// ---- The emulator transport's messages the floor sends -------------------------

constexpr size_t kStatusSize = 4;  // a status word: 0 or a Windows error code
constexpr uint8_t kHello = 1;      // on the control connection; answered by status, session
constexpr size_t kHelloReplySize = 8;
constexpr uint8_t kAttachPipe = 4;  // the first message of a pipe's connection: pipe, session
constexpr size_t kAttachSize = 6;
constexpr uint8_t kInPipe = 0x83;
// Where an IN message's frame begins: after its status word.
constexpr size_t kInFrameOffset = kStatusSize;

// ---- What the benchmark's poses carry ----------------------------------------

// The time stamp holds the time the pose was due by the send schedule; the last vector slot
// (angular acceleration, which no figure reads) holds the pose's sequence number (exact as a
// float up to 2^24) and how late it went out, in ns (exact up to 2^24 ns, 16 ms). Orientation
// and position stay the emulated wearer's, so a recorded line costs what a real one does.
struct PoseStamp {
  uint64_t sequence = 0;
  uint64_t dueNs = 0;
  uint64_t lagNs = 0;
};

constexpr size_t kStampSlot = 3;
constexpr size_t kStampOffset = kPoseVectors + kStampSlot * kPoseVectorStride;

// As the library hands the pose to its callback.
inline PoseStamp StampOf(const float (*vectors)[3], double deviceTime) {
  return {static_cast<uint64_t>(vectors[kStampSlot][0]), static_cast<uint64_t>(deviceTime),
          static_cast<uint64_t>(vectors[kStampSlot][1])};
}

// As the device sent it: the pose record.
inline PoseStamp StampOfRecord(const uint8_t* record) {
  return {static_cast<uint64_t>(GetFloat(record + kStampOffset)), GetLe64(record + kPoseTimestamp),
          static_cast<uint64_t>(GetFloat(record + kStampOffset + 4))};
}

// What tells one sample from the others on its host: a pose by its sequence number, an IMU
// sample by its device time stamp (the time it was due).
struct SampleKey {
  uint8_t type = 0;  // kTypePose or kTypeImu
  uint64_t value = 0;
};

inline bool operator==(const SampleKey& a, const SampleKey& b) {
  return a.type == b.type && a.value == b.value;
}

namespace detail {

// Little-endian, `width` bytes from `at` of what a receive put into its buffers (`received`
// bytes in all); false past the end.
inline bool ValueAt(const iovec* parts, size_t count, size_t received, size_t at, size_t width,
                    uint64_t* value) {
  *value = 0;
  if (at + width > received) return false;
  size_t part = 0;
  size_t offset = at;
  for (size_t i = 0; i < width; ++i, ++offset) {
    while (part < count && offset >= parts[part].iov_len) offset -= parts[part++].iov_len;
    if (part == count) return false;
    *value |= static_cast<uint64_t>(static_cast<const uint8_t*>(parts[part].iov_base)[offset])
              << (8 * i);
  }
  return true;
}

}  // namespace detail

// The sample an IN message received into `parts` carries: a pose or an IMU sample with its key,
// or a response (value 0); nothing for a message of another status or frame, or one cut short.
inline std::optional<SampleKey> CarriedBy(const iovec* parts, size_t count, size_t received) {
  using detail::ValueAt;
  uint64_t status = 0;
  uint64_t marker = 0;
  uint64_t type = 0;
  if (!ValueAt(parts, count, received, 0, kStatusSize, &status) || status != 0 ||
      !ValueAt(parts, count, received, kInFrameOffset + kMarkerOffset, 1, &marker) ||
      marker != kMarker ||
      !ValueAt(parts, count, received, kInFrameOffset + kTypeOffset, 1, &type)) {
    return std::nullopt;
  }
  const size_t record = kInFrameOffset + kBodyOffset;
  uint64_t value = 0;
  switch (type) {
    case kTypeResponse:
      return SampleKey{kTypeResponse, 0};
    case kTypePose: {
      if (!ValueAt(parts, count, received, record + kStampOffset, 4, &value)) return std::nullopt;
      float sequence = 0;
      const auto bits = static_cast<uint32_t>(value);
      std::memcpy(&sequence, &bits, sizeof sequence);
      return SampleKey{kTypePose, static_cast<uint64_t>(sequence)};
    }
    case kTypeImu:
      if (!ValueAt(parts, count, received, record + kImuTimestamp, 8, &value)) return std::nullopt;
      return SampleKey{kTypeImu, value};
    default:
      return std::nullopt;
  }
}

}  // namespace bench::frames
