// The device's normal answers to the commands that touch its parameter
// store and blobs. Each takes the request payload and gives the reply payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emulator {

constexpr uint8_t kCmdGetVrMode = 18;
constexpr uint8_t kCmdStartVrMode = 20;
constexpr uint8_t kCmdStopVrMode = 21;
constexpr uint8_t kCmdGetParam = 25;
constexpr uint8_t kCmdSetParam = 27;
constexpr uint8_t kCmdReadBlob = 48;

constexpr size_t kMaxBlobChunk = 240;
// What CMD_SET_PARAM answers for a value the device does not take (an
// errno-style EINVAL, so it cannot be mistaken for a failed transaction).
constexpr int32_t kSetParamRejected = -22;

using ParamStore = std::map<std::string, std::string>;
using BlobStore = std::map<uint16_t, std::vector<uint8_t>>;

ParamStore DefaultParams();

std::vector<uint8_t> IntReply(int32_t value);

// The value length byte and the value; an unknown name has the value length
// 0. Values longer than one payload are cut.
std::vector<uint8_t> GetParamReply(const ParamStore& params, const std::vector<uint8_t>& payload);

// Stores the value and answers 0. Answers kSetParamRejected, storing
// nothing, for a payload whose lengths do not add up and for a tracking mode
// that the supported-modes list does not name.
std::vector<uint8_t> SetParamReply(ParamStore* params, const std::vector<uint8_t>& payload);

// The request's header with the chunk's byte count (the total size for a
// size query), then the chunk. An unknown blob type reads as an empty blob;
// a negative count other than -1 gets an empty chunk; a request shorter
// than the header gets an empty payload.
std::vector<uint8_t> ReadBlobReply(const BlobStore& blobs, size_t chunkSize,
                                   const std::vector<uint8_t>& payload);

}  // namespace emulator
