// The blob read's chunk: the request and each reply of CMD_READ_BLOB carry a
// header at these offsets, then (in a reply) up to kChunkDataCapacity bytes
// of the blob.
#pragma once

#include <cstddef>
#include <cstdint>

enum BlobType : uint16_t { BLOB_SDK_CONFIG = 1, BLOB_TRACKING_CAMERA_CALIBRATION = 8 };

constexpr size_t kChunkOffsetField = 0;  // u32: where in the blob the chunk begins
constexpr size_t kChunkCountField = 4;   // i32: bytes wanted, or (in a reply) held
constexpr size_t kChunkTypeField = 8;    // u16: the BlobType
constexpr size_t kChunkHeaderSize = 10;
constexpr size_t kChunkDataCapacity = 240;
constexpr size_t kChunkCapacity = kChunkHeaderSize + kChunkDataCapacity;
// The count of a request that asks for the blob's size.
constexpr int32_t kSizeQuery = -1;
