// The exports that the soak's host threads call over and over, each call timed and its answer
// checked against the device's: the VR mode is on, the tracking mode is one of the three, and
// the supported modes and both blobs are what they were the first time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sensordata_quillmere.h"

struct CallFigures {
  const char* name = "";
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> wrong{0};  // a success with an answer the device never gave
  std::atomic<uint64_t> slowestUs{0};
};

class HostCalls {
 public:
  HostCalls(PoseCallback pose, ImuCallback imu);

  static constexpr unsigned kKinds = 9;
  // One call of kind `kind` (0 .. kKinds-1).
  void Call(unsigned kind);

  const CallFigures& figures(unsigned kind) const { return figures_[kind]; }
  uint64_t calls() const;
  uint64_t failed() const;
  uint64_t wrong() const;
  // The slowest call so far and its export.
  uint64_t slowestUs(const char** name) const;

 private:
  bool GetVrMode();
  bool GetTrackingMode(bool* wrong);
  bool ReadBlob(int (*read)(int32_t*, uint8_t*), unsigned slot, bool* wrong);

  // Whether `value` is the one seen first in `slot` (which it becomes if there was none).
  bool SameAsFirst(unsigned slot, const std::vector<uint8_t>& value);

  PoseCallback pose_;
  ImuCallback imu_;
  CallFigures figures_[kKinds];
  std::atomic<unsigned> toggle_{0};
  std::mutex firstMutex_;
  std::optional<std::vector<uint8_t>> first_[3];
};
