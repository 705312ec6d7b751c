// The exports that the soak's host threads call over and over, each call timed and its answer
// checked against the device's: the VR mode is on, the tracking mode is one of the three, and
// the supported modes and both blobs are what they were the first time. A call may fail only
// while the device is away, and may take no longer than the library promises for the
// transactions it makes.
#pragma once

#include <atomic>
#include <chrono>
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
  std::atomic<uint64_t> failedWhileUp{0};  // a failure no outage explains: a lost answer
  std::atomic<uint64_t> overdue{0};        // longer than its transactions may take
  std::atomic<uint64_t> wrong{0};          // a success with an answer the device never gave
  std::atomic<uint64_t> slowestUs{0};
};

// What one transaction may take: a write the device does not take ends at its 200 ms pipe
// time-out, an answer that does not come at the 12 s response time-out.
constexpr std::chrono::microseconds kTransactionPromise(12200 * 1000);

// The longest a call of `transactions` transactions may take while `callers` threads (the
// restart's included) send commands: each transaction may wait for one of every other caller's.
std::chrono::microseconds CallPromise(uint64_t transactions, unsigned callers);

class HostCalls {
 public:
  // `callers`: the threads that may send commands at the same time, these hosts included.
  HostCalls(PoseCallback pose, ImuCallback imu, unsigned callers);

  static constexpr unsigned kKinds = 9;
  // One call of kind `kind` (0 .. kKinds-1).
  void Call(unsigned kind);

  const CallFigures& figures(unsigned kind) const { return figures_[kind]; }
  uint64_t calls() const;
  uint64_t failed() const;
  uint64_t wrong() const;
  uint64_t failedWhileUp() const;
  uint64_t overdue() const;

  // From the moment the device is taken away until it is open again, failures are expected.
  void BeginOutage() { outage_.fetch_add(1); }
  void EndOutage() { outage_.fetch_add(1); }
  // The slowest call so far and its export.
  uint64_t slowestUs(const char** name) const;

 private:
  bool GetVrMode();
  bool GetTrackingMode(bool* wrong);
  bool ReadBlob(int (*read)(int32_t*, uint8_t*), unsigned slot, bool* wrong,
                uint64_t* transactions);
  uint64_t Total(std::atomic<uint64_t> CallFigures::*field) const;

  // Whether `value` is the one seen first in `slot` (which it becomes if there was none).
  bool SameAsFirst(unsigned slot, const std::vector<uint8_t>& value);

  PoseCallback pose_;
  ImuCallback imu_;
  unsigned callers_;
  std::atomic<uint32_t> outage_{0};  // odd during an outage
  CallFigures figures_[kKinds];
  std::atomic<unsigned> toggle_{0};
  std::mutex firstMutex_;
  std::optional<std::vector<uint8_t>> first_[3];
};
