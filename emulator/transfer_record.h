// What the host sent, as the device took it: one line per OUT transfer, for
// tests and for a developer checking what a host does. A well-formed frame
// reads "command CODE PAYLOAD" (decimal code, payload in hex, none when
// empty); anything else "transfer BYTES" in hex. Lines end in LF on every
// platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "emulator/device.h"

namespace emulator {

class TransferRecord {
 public:
  // Throws std::system_error when the file cannot be made.
  TransferRecord(const std::string& path, Framing framing);
  ~TransferRecord();
  TransferRecord(const TransferRecord&) = delete;
  TransferRecord& operator=(const TransferRecord&) = delete;

  void Add(const uint8_t* frame, size_t length);

 private:
  const Framing framing_;
  std::mutex mutex_;
  std::FILE* file_;
};

}  // namespace emulator
