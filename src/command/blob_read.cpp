/*
 * Reads a configuration blob from the device piece by piece, or only asks for its total size when
 * the host passes no buffer. The two getters differ in blob type and log text and share ReadBlob,
 * which sends one command per chunk and reuses the chunk array for the reply. In a read, each
 * reply has to pass ReplyFault before its bytes reach the host's buffer; the offset then moves
 * forward until nothing remains.
 */
#include <cstring>

#include "diagnostics/logging.h"
#include "protocol/blob_chunk.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"

namespace {

// A reply that does not move the read forward inside its bounds. Null when
// the reply is sound.
const char* ReplyFault(size_t payloadLength, int32_t count, int32_t remaining) {
  if (payloadLength > kChunkCapacity) {
    return "payload longer than 250 bytes";
  }
  if (count < 0) {
    return "negative byte count";
  }
  if (count > static_cast<int32_t>(kChunkDataCapacity)) {
    return "byte count above 240";
  }
  if (count > remaining) {
    return "byte count above the bytes still wanted";
  }
  // A zero count would leave the offset where it is, and the loop in ReadBlob would send the same
  // request again without end.
  if (count == 0 && remaining > 0) {
    return "no data while bytes are still wanted";
  }
  return nullptr;
}

}  // namespace

int CSensorData::ReadBlob(uint16_t blobType, const char* failureMessage, int32_t* size,
                          uint8_t* buffer) {
  if (size == nullptr) {
    g_logging.Log(LOG_ERROR, "ReadBlob: invalid input: size is NULL");
    return 1;
  }
  const bool sizeQuery = buffer == nullptr;
  int32_t remaining = *size;
  if (!sizeQuery && remaining < 0) {
    g_logging.Log(LOG_ERROR, "ReadBlob: invalid input: size %d is negative",
                  static_cast<int>(remaining));
    return 1;
  }
  int32_t done = 0;
  if (!sizeQuery) {
    std::memset(buffer, 0, static_cast<size_t>(remaining));
  }
  do {
    uint8_t chunk[kChunkCapacity] = {};
    StoreLe32(chunk + kChunkOffsetField, static_cast<uint32_t>(done));
    // The request asks for everything still wanted, and the reply says how much of it came. A
    // 600-byte read answered in full chunks asks for 600 at offset 0, 360 at 240 and 120 at 480.
    StoreLe32(chunk + kChunkCountField, static_cast<uint32_t>(sizeQuery ? kSizeQuery : remaining));
    StoreLe16(chunk + kChunkTypeField, blobType);
    const CommandRequest request = MakeRequest(CMD_READ_BLOB, chunk, kChunkHeaderSize);
    CommandResponse response;
    if (SendCommand(request, response) != 0) {
      g_logging.Log(LOG_ERROR, "%s", failureMessage);
      return 1;
    }
    const size_t payloadLength = response.length();
    int32_t count = -1;
    if (payloadLength > 0) {
      std::memcpy(chunk, response.payload(),
                  payloadLength < kChunkCapacity ? payloadLength : kChunkCapacity);
      count = static_cast<int32_t>(LoadLe32(chunk + kChunkCountField));
    }
    if (sizeQuery) {
      *size = count;
      return 0;
    }
    // A read of 0 bytes still sends one command, and an empty reply to it is success.
    if (payloadLength == 0 && remaining == 0) {
      return 0;
    }
    // An empty reply is passed on as count 0, so the log says that no data came instead of naming
    // a negative count.
    if (const char* fault = ReplyFault(payloadLength, payloadLength == 0 ? 0 : count, remaining)) {
      g_logging.Log(
          LOG_ERROR,
          "ReadBlob: reply outside the protocol: %s (payload %u bytes, count %d, %d bytes wanted)",
          fault, static_cast<unsigned>(payloadLength), static_cast<int>(count),
          static_cast<int>(remaining));
      g_logging.Log(LOG_ERROR, "%s", failureMessage);
      return 1;
    }
    std::memcpy(buffer + done, chunk + kChunkHeaderSize, static_cast<size_t>(count));
    done += count;
    remaining -= count;
  } while (remaining > 0);
  return 0;
}

int CSensorData::GetSDKConfig(int32_t* size, uint8_t* buffer) {
  return ReadBlob(BLOB_SDK_CONFIG, "GetSDKConfig failed", size, buffer);
}

int CSensorData::GetTrackingCameraCalibration(int32_t* size, uint8_t* buffer) {
  return ReadBlob(BLOB_TRACKING_CAMERA_CALIBRATION, "GetTrackingCameraCalibration failed", size,
                  buffer);
}
