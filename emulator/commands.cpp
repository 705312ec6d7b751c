/*
 * Works out reply payloads from a request payload and the stores passed in; framing and response
 * codes are left to the caller. Nothing is kept between calls, and only SetParamReply changes a
 * store. Each length the host sends is checked or clamped before it is used as an index, so a
 * short or odd request still gets a defined reply.
 */
#include "commands.h"

#include <algorithm>

#include "little_endian.h"

namespace emulator {
namespace {

const char kTrackingMode[] = "tracker-tracking-mode";
const char kSupportedModes[] = "tracker-supported-tracking-modes";

constexpr size_t kBlobHeaderSize = 10;  // LE32 offset, LE32 byte count, LE16 type
constexpr int32_t kSizeQuery = -1;

// Compares whole entries, so "rotational" does not match "rotational_mag". Without a further
// comma, find gives npos, which min turns into the list's end. The <= lets an empty last entry be
// compared too, so an empty list names the empty string.
bool ListNames(const std::string& list, const std::string& name) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (list.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

ParamStore DefaultParams() {
  return {{kTrackingMode, "positional"}, {kSupportedModes, "rotational,positional,rotational_mag"}};
}

std::vector<uint8_t> IntReply(int32_t value) {
  std::vector<uint8_t> reply(4);
  PutLe32(reply.data(), static_cast<uint32_t>(value));
  return reply;
}

std::vector<uint8_t> GetParamReply(const ParamStore& params, const std::vector<uint8_t>& payload) {
  const auto found = params.find(std::string(payload.begin(), payload.end()));
  // A single zero byte, the same reply as for a parameter whose value is empty.
  if (found == params.end()) return {0};
  // One byte of the 255 carries the value length.
  const size_t length = std::min<size_t>(found->second.size(), 254);
  std::vector<uint8_t> reply{static_cast<uint8_t>(length)};
  reply.insert(reply.end(), found->second.begin(), found->second.begin() + length);
  return reply;
}

std::vector<uint8_t> SetParamReply(ParamStore* params, const std::vector<uint8_t>& payload) {
  if (payload.empty()) return IntReply(kSetParamRejected);
  const size_t nameLength = payload[0];
  // The 2 stands for both length bytes: this check makes the read of the value length below valid.
  // Name "a" with value "xy" is 1, 'a', 2, 'x', 'y'; bytes after the value are ignored.
  if (payload.size() < 2 + nameLength) return IntReply(kSetParamRejected);
  const size_t valueLength = payload[1 + nameLength];
  if (payload.size() < 2 + nameLength + valueLength) return IntReply(kSetParamRejected);

  const auto nameBegin = payload.begin() + 1;
  const auto valueBegin = nameBegin + static_cast<std::ptrdiff_t>(nameLength + 1);
  std::string name(nameBegin, nameBegin + static_cast<std::ptrdiff_t>(nameLength));
  std::string value(valueBegin, valueBegin + static_cast<std::ptrdiff_t>(valueLength));
  // The check uses the list now in the store, so changing that parameter changes which modes pass.
  if (name == kTrackingMode && !ListNames((*params)[kSupportedModes], value)) {
    return IntReply(kSetParamRejected);
  }
  (*params)[name] = value;
  return IntReply(0);
}

std::vector<uint8_t> ReadBlobReply(const BlobStore& blobs, size_t chunkSize,
                                   const std::vector<uint8_t>& payload) {
  if (payload.size() < kBlobHeaderSize) return {};
  const uint32_t offset = GetLe32(&payload[0]);
  const auto byteCount = static_cast<int32_t>(GetLe32(&payload[4]));
  const auto found = blobs.find(GetLe16(&payload[8]));
  static const std::vector<uint8_t> kNoBlob;
  const std::vector<uint8_t>& blob = found == blobs.end() ? kNoBlob : found->second;

  // Offset and type go back as they came; only the count is overwritten.
  std::vector<uint8_t> reply(payload.begin(), payload.begin() + kBlobHeaderSize);
  if (byteCount == kSizeQuery) {
    PutLe32(&reply[4], static_cast<uint32_t>(blob.size()));
    return reply;
  }
  // With a 500-byte blob, offset 480 and 100 bytes wanted, 20 remain and the chunk is 20. At or
  // past the end the chunk is empty.
  const size_t remaining = offset < blob.size() ? blob.size() - offset : 0;
  const size_t wanted = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
  const size_t chunk = std::min({chunkSize, kMaxBlobChunk, wanted, remaining});
  PutLe32(&reply[4], static_cast<uint32_t>(chunk));
  // The offset is clamped here as well, since even an empty range may not start beyond the blob's
  // end.
  const auto data =
      blob.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(offset, blob.size()));
  reply.insert(reply.end(), data, data + static_cast<std::ptrdiff_t>(chunk));
  return reply;
}

}  // namespace emulator
