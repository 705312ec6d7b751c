// The fuzz targets' inputs are scripts: a stream of small fields read from the front. A script
// that ends early reads as zeros, so every input is a valid script. The writer builds the same
// fields for the generated seeds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace script {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

  bool done() const { return at_ == end_; }
  uint8_t Byte() { return done() ? 0 : *at_++; }
  uint16_t Le16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Le32() {
    const uint32_t low = Le16();
    return low | static_cast<uint32_t>(Le16()) << 16;
  }
  // Up to `count` bytes, fewer when the script ends first.
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t taken = std::min(count, static_cast<size_t>(end_ - at_));
    std::vector<uint8_t> bytes(at_, at_ + taken);
    at_ += taken;
    return bytes;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

class Writer {
 public:
  Writer& Byte(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  Writer& Le16(uint32_t value) { return Byte(value).Byte(value >> 8); }
  Writer& Le32(uint32_t value) { return Le16(value).Le16(value >> 16); }
  Writer& Bytes(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A length-prefixed block: 16-bit length, then the bytes.
  Writer& Block(const std::vector<uint8_t>& bytes) {
    return Le16(static_cast<uint32_t>(bytes.size())).Bytes(bytes);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace script
