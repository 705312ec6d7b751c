/*
 * Makes library calls of a chosen kind and keeps figures on how each went. Call() runs one, times
 * it and adds to the atomic counters of its kind: failures, wrong answers, time over the promise
 * and the slowest call. Answers that should not change are compared with the first one received,
 * which all callers share under a mutex. The totals sum the counters over the kinds and may be
 * read while calls go on, so they are no single snapshot.
 */
#include "host_calls.h"

#include <algorithm>
#include <chrono>

namespace {

// Indexes both kNames and figures_, so the order here and in kNames must match.
enum Kind : unsigned {
  kGetVrMode,
  kGetTrackingMode,
  kSetTrackingMode,
  kGetSdkConfig,
  kGetCalibration,
  kSetPrediction,
  kRegisterPose,
  kRegisterImu,
  kStart,
};
constexpr const char* kNames[HostCalls::kKinds] = {"get_vr_mode",
                                                   "get_tracking_mode",
                                                   "set_tracking_mode",
                                                   "get_sdk_config",
                                                   "get_tracking_camera_calibration",
                                                   "set_prediction",
                                                   "register_pose_callback",
                                                   "register_imu_callback",
                                                   "start"};
// Indexes first_: one slot for each answer that is expected to stay the same.
enum FirstSlot : unsigned { kSupportedModes, kSdkConfig, kCalibration };

// Only the two addresses matter: registrations pass one or the other as the user pointer.
int userData[2];

void StoreMax(std::atomic<uint64_t>& slowest, uint64_t value) {
  // A failed exchange reloads `seen`, so the loop ends once the value is stored or another thread
  // has stored one at least as large.
  uint64_t seen = slowest.load();
  while (value > seen && !slowest.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

// Allows for every caller having its transactions queued ahead: 4 transactions with 3 callers get
// 12 times kTransactionPromise.
std::chrono::microseconds CallPromise(uint64_t transactions, unsigned callers) {
  return kTransactionPromise * static_cast<int64_t>(transactions * callers);
}

HostCalls::HostCalls(PoseCallback pose, ImuCallback imu, unsigned callers)
    : pose_(pose), imu_(imu), callers_(callers) {
  for (unsigned kind = 0; kind < kKinds; ++kind) figures_[kind].name = kNames[kind];
}

void HostCalls::Call(unsigned kind) {
  // The counter is shared by all kinds, so the toggle alternates from call to call overall, not
  // within one kind.
  const unsigned toggle = toggle_.fetch_add(1) & 1;
  bool wrong = false;
  bool ok = true;
  uint64_t transactions = 1;
  // Read before the call so that it can be compared with the value afterwards.
  const uint32_t outage = outage_.load();
  const auto began = std::chrono::steady_clock::now();
  switch (kind) {
    case kGetVrMode:
      ok = GetVrMode();
      break;
    case kGetTrackingMode:
      ok = GetTrackingMode(&wrong);
      break;
    case kSetTrackingMode:
      ok = set_tracking_mode(SDQ_TRACKING_POSITIONAL) == 0;
      break;
    case kGetSdkConfig:
      ok = ReadBlob(&get_sdk_config, kSdkConfig, &wrong, &transactions);
      break;
    case kGetCalibration:
      ok = ReadBlob(&get_tracking_camera_calibration, kCalibration, &wrong, &transactions);
      break;
    case kSetPrediction:
      ok = set_prediction(toggle == 0 ? 0.016f : 0.0f) == 0;
      break;
    case kRegisterPose:
      ok = register_pose_callback(pose_, &userData[toggle]) == 0;
      break;
    case kRegisterImu:
      ok = register_imu_callback(imu_, &userData[toggle]) == 0;
      break;
    default:
      ok = start() == 0;
      break;
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  CallFigures& figures = figures_[kind];
  figures.calls.fetch_add(1);
  if (!ok) figures.failed.fetch_add(1);
  // A failure counts here only if the outage counter was even before the call and has not moved
  // since: 4 and still 4 counts, while 4 then 5, or 5 throughout, does not.
  if (!ok && (outage & 1) == 0 && outage_.load() == outage) figures.failedWhileUp.fetch_add(1);
  if (wrong) figures.wrong.fetch_add(1);
  // `transactions` is 1 except for the blob reads, which set it from the size, so a long read gets
  // a longer promise.
  if (took > CallPromise(transactions, callers_)) figures.overdue.fetch_add(1);
  StoreMax(figures.slowestUs, static_cast<uint64_t>(took.count()));
}

// Every host thread runs while VR mode is on: a device that says otherwise answered wrongly.
bool HostCalls::GetVrMode() {
  int mode = -1;
  const bool ok = get_vr_mode(&mode) == 0;
  // Success must go with mode 1 and failure with any other mode. A mode still at -1 was never
  // filled in, so there is no answer to judge. The count goes straight to the figures, not through
  // Call()'s `wrong`.
  if (ok != (mode == 1) && mode != -1) figures_[kGetVrMode].wrong.fetch_add(1);
  return ok;
}

bool HostCalls::GetTrackingMode(bool* wrong) {
  int mode = 0;
  int supported = 0;
  if (get_tracking_mode(&mode, &supported) != 0) return false;
  const bool known = mode == SDQ_TRACKING_ROTATIONAL || mode == SDQ_TRACKING_POSITIONAL ||
                     mode == SDQ_TRACKING_ROTATIONAL_MAG;
  // Only the low eight bits are compared with the first answer.
  const auto bits = static_cast<uint8_t>(supported);
  *wrong = !known || !SameAsFirst(kSupportedModes, {bits});
  return true;
}

// A size query, then a chunk of at most 240 bytes per transaction.
bool HostCalls::ReadBlob(int (*read)(int32_t*, uint8_t*), unsigned slot, bool* wrong,
                         uint64_t* transactions) {
  int32_t size = 0;
  // On failure `wrong` stays false and `transactions` stays 1: a call that failed is not also a
  // wrong answer.
  if (read(&size, nullptr) != 0 || size < 0) return false;
  // 500 bytes take 3 chunks, so 4 transactions with the size query; an empty blob still counts one
  // chunk, so 2.
  constexpr uint64_t kChunk = 240;
  *transactions = 1 + std::max<uint64_t>(1, (static_cast<uint64_t>(size) + kChunk - 1) / kChunk);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (read(&size, bytes.data()) != 0) return false;
  *wrong = !SameAsFirst(slot, bytes);
  return true;
}

bool HostCalls::SameAsFirst(unsigned slot, const std::vector<uint8_t>& value) {
  std::lock_guard<std::mutex> lock(firstMutex_);
  // The first answer becomes the reference and so always matches. The lock keeps two threads from
  // both setting it.
  if (!first_[slot]) first_[slot] = value;
  return *first_[slot] == value;
}

// The member pointer picks which counter to sum, so one loop serves all the totals below.
uint64_t HostCalls::Total(std::atomic<uint64_t> CallFigures::*field) const {
  uint64_t total = 0;
  for (const CallFigures& figures : figures_) total += (figures.*field).load();
  return total;
}

uint64_t HostCalls::calls() const { return Total(&CallFigures::calls); }
uint64_t HostCalls::failed() const { return Total(&CallFigures::failed); }
uint64_t HostCalls::wrong() const { return Total(&CallFigures::wrong); }
uint64_t HostCalls::failedWhileUp() const { return Total(&CallFigures::failedWhileUp); }
uint64_t HostCalls::overdue() const { return Total(&CallFigures::overdue); }

uint64_t HostCalls::slowestUs(const char** name) const {
  uint64_t slowest = 0;
  *name = "none";
  for (const CallFigures& figures : figures_) {
    // On a tie the earlier kind keeps its place; with no time above 0 the name stays "none".
    if (figures.slowestUs.load() > slowest) {
      slowest = figures.slowestUs.load();
      *name = figures.name;
    }
  }
  return slowest;
}
