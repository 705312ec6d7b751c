// The blob loop over scripted replies: size queries and reads of both blobs, with replies that
// carry whole chunks, short chunks, too much, nothing or garbage. Every request must carry the
// offset and byte count the read has reached, each one further than the last; the result, the
// size value and every byte of the host's buffer must be what the replies call for, and nothing
// may be written past the buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "emulator/blobs.h"
#include "emulator/commands.h"
#include "scripted_sensor.h"
#include "sensor/sensor_data.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;
constexpr int32_t kLargestRead = 1 << 12;
constexpr size_t kChunkHeader = 10;
constexpr size_t kChunkRecord = 250;
constexpr size_t kChunkData = 240;

struct Expected {
  int result = 1;
  int32_t size = 0;
  std::vector<uint8_t> buffer;  // the first `size` bytes of a read
};

CommandMessage ChunkRequest(uint32_t offset, int32_t count, uint16_t type) {
  CommandMessage request;
  request.bytes[kCommandOffset] = CMD_READ_BLOB;
  request.bytes[kLengthOffset] = kChunkHeader;
  StoreLe32(request.payload(), offset);
  StoreLe32(request.payload() + 4, static_cast<uint32_t>(count));
  request.payload()[8] = static_cast<uint8_t>(type);
  request.payload()[9] = static_cast<uint8_t>(type >> 8);
  return request;
}

// What the read must do with the transactions it made, request by request.
Expected Model(const std::vector<Transaction>& sent, int32_t version, uint16_t type, int32_t size,
               bool sizeQuery) {
  Expected expected;
  expected.size = size;
  if (!sizeQuery && size < 0) {
    FUZZ_CHECK(sent.empty(), "a read of %d bytes sent requests", size);
    return expected;
  }
  if (!sizeQuery) expected.buffer.assign(static_cast<size_t>(size), 0);
  int32_t remaining = size;
  int32_t done = 0;
  size_t next = 0;
  do {
    const CommandMessage request =
        ChunkRequest(static_cast<uint32_t>(done), sizeQuery ? -1 : remaining, type);
    FUZZ_CHECK(next < sent.size(), "request %zu (offset %d) never sent", next + 1, done);
    const Transaction& transaction = sent[next++];
    FUZZ_CHECK(transaction.frame == ExpectedFrame(version, request),
               "request %zu is not offset %d, count %d, type %u", next, done,
               sizeQuery ? -1 : remaining, static_cast<unsigned>(type));
    if (!Succeeded(transaction, CMD_READ_BLOB)) break;
    // The reply's payload goes over the request's header in the chunk record.
    uint8_t record[kChunkRecord] = {};
    std::memcpy(record, request.payload(), kChunkHeader);
    const size_t length = transaction.slot[kLengthOffset];
    std::memcpy(record, transaction.slot.data() + kPayloadOffset, std::min(length, kChunkRecord));
    const int32_t count = length == 0 ? -1 : static_cast<int32_t>(LoadLe32(record + 4));
    if (sizeQuery) {
      expected.result = 0;
      expected.size = count;
      break;
    }
    if (length == 0 && remaining == 0) {
      expected.result = 0;
      break;
    }
    // Replies that would not move the read forward within its bounds end it.
    const int32_t carried = length == 0 ? 0 : count;
    if (length > kChunkRecord || carried < 0 || carried > static_cast<int32_t>(kChunkData) ||
        carried > remaining || (carried == 0 && remaining > 0)) {
      break;
    }
    std::copy_n(record + kChunkHeader, count, expected.buffer.begin() + done);
    done += count;
    remaining -= count;
    if (remaining == 0) expected.result = 0;
  } while (remaining > 0);
  FUZZ_CHECK(next == sent.size(), "%zu requests sent, %zu expected", sent.size(), next);
  return expected;
}

void CheckOffsetsAdvance(const std::vector<Transaction>& sent, int32_t version) {
  const size_t at = version == 1 || version == 2 ? 8 + kPayloadOffset : kPayloadOffset;
  for (size_t i = 1; i < sent.size(); ++i) {
    FUZZ_CHECK(LoadLe32(sent[i].frame.data() + at) > LoadLe32(sent[i - 1].frame.data() + at),
               "request %zu asks for the offset of the one before: no progress", i + 1);
  }
}

void CheckRead(script::Reader& in, ScriptedDevice& device, int32_t version) {
  const uint8_t flags = in.Byte();
  const bool calibration = (flags & 1) != 0;
  const bool sizeQuery = (flags & 2) != 0;
  auto value = static_cast<int32_t>(in.Le32());
  if (value > kLargestRead) value %= kLargestRead;
  const size_t capacity = sizeQuery || value < 0 ? 0 : static_cast<size_t>(value);
  std::vector<uint8_t> buffer(capacity + kGuardBytes, kGuard);
  int32_t sizeValue = value;
  uint8_t* host = sizeQuery ? nullptr : buffer.data();
  const int result = calibration ? get_tracking_camera_calibration(&sizeValue, host)
                                 : get_sdk_config(&sizeValue, host);
  const std::vector<Transaction> sent = device.Take();
  const Expected expected = Model(sent, version, calibration ? 8 : 1, value, sizeQuery);
  if (!sizeQuery) CheckOffsetsAdvance(sent, version);
  FUZZ_CHECK(result == expected.result, "returned %d, not %d", result, expected.result);
  FUZZ_CHECK(sizeValue == expected.size, "size value %d, not %d", sizeValue, expected.size);
  FUZZ_CHECK(std::equal(expected.buffer.begin(), expected.buffer.end(), buffer.begin()),
             "the buffer is not what the replies carried");
  FUZZ_CHECK(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(capacity), buffer.end(),
                         [](uint8_t byte) { return byte == kGuard; }),
             "written past the %zu bytes of the buffer", capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunCommandScript(data, size, CheckRead);
  return 0;
}

namespace {

// The emulated device's answers to a whole read, chunk by chunk, as the library asks for them.
void RespondToRead(script::Writer& out, const emulator::BlobStore& blobs, uint16_t type,
                   int32_t size, size_t chunkSize) {
  int32_t done = 0;
  do {
    const CommandMessage request = ChunkRequest(static_cast<uint32_t>(done), size - done, type);
    const std::vector<uint8_t> payload(request.payload(), request.payload() + kChunkHeader);
    const std::vector<uint8_t> reply = emulator::ReadBlobReply(blobs, chunkSize, payload);
    ScriptedDevice::Respond(out, reply);
    done += static_cast<int32_t>(LoadLe32(reply.data() + 4));
  } while (done < size);
}

}  // namespace

// Each version: size queries and whole reads of both blobs in the device's chunk sizes, then
// reads that fail part-way or meet replies outside the protocol.
std::vector<std::vector<uint8_t>> SeedInputs() {
  const emulator::BlobStore blobs = {
      {emulator::kBlobSdkConfig, emulator::SdkConfigBlob()},
      {emulator::kBlobCameraCalibration, emulator::CameraCalibrationBlob()}};
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t version = 0; version < 3; ++version) {
    for (const auto& [type, blob] : blobs) {
      const uint32_t calibration = type == emulator::kBlobCameraCalibration ? 1 : 0;
      const auto size = static_cast<int32_t>(blob.size());
      for (size_t chunk : {size_t{240}, size_t{100}, size_t{7}}) {
        script::Writer out;
        out.Byte(version);
        out.Byte(calibration | 2).Le32(0xFFFFFFFFu);
        const CommandMessage query = ChunkRequest(0, -1, type);
        ScriptedDevice::Respond(
            out, emulator::ReadBlobReply(blobs, chunk,
                                         {query.payload(), query.payload() + kChunkHeader}));
        out.Byte(calibration).Le32(static_cast<uint32_t>(size));
        RespondToRead(out, blobs, type, size, chunk);
        seeds.push_back(out.bytes());
      }
    }
    script::Writer faults;
    faults.Byte(version);
    faults.Byte(0).Le32(500);  // the second chunk's transaction fails
    RespondToRead(faults, blobs, emulator::kBlobSdkConfig, 240, 240);
    ScriptedDevice::RespondNothing(faults);
    faults.Byte(0).Le32(500);  // no progress
    ScriptedDevice::Respond(faults, std::vector<uint8_t>(kChunkHeader, 0));
    faults.Byte(1).Le32(0);  // nothing wanted, nothing carried
    ScriptedDevice::Respond(faults, {});
    faults.Byte(0).Le32(0xFFFFFFF0u);  // a negative size
    seeds.push_back(faults.bytes());
  }
  return seeds;
}
