// Records the library's pose and IMU callbacks. Every argument is copied during the call, the
// pointed-to floats and bytes included, since the pointers are valid only while the call runs.
//
// An error notification carries a null user pointer, so the callbacks cannot find their recorder
// through it: each kind has one active recorder per process, the one alive now. It must outlive
// the library's reader thread; the scenario fixture owns one of each for that reason.
//
//   api.register_pose_callback(&harness::PoseRecorder::Callback, &marker);
//   ASSERT_TRUE(poses().WaitFor(3));
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "harness/wait.h"
#include "sensordata_quillmere.h"

namespace harness {

struct PoseCall {
  int32_t count = 0;
  std::optional<std::array<float, 4>> orientation;  // null pointer: nullopt
  std::optional<std::array<float, 3>> position;
  std::optional<std::array<std::array<float, 3>, 4>> vectors;
  const void* poseAddress = nullptr;
  const void* positionAddress = nullptr;
  double deviceTime = 0;
  double hostTime = 0;
  void* userData = nullptr;
  std::thread::id thread;
};

// The bytes copied from each IMU block: data2 is 96 bytes; data1 runs to the end of the frame's
// body, whose shortest form (protocol 1.0) leaves 127 bytes, of which the leading ones are copied.
inline constexpr size_t kImuData1Bytes = 64;
inline constexpr size_t kImuData2Bytes = 96;

struct ImuCall {
  uint32_t count = 0;
  std::optional<std::array<uint8_t, kImuData1Bytes>> data1;
  std::optional<std::array<uint8_t, kImuData2Bytes>> data2;
  const void* data3 = nullptr;
  double scalar = 0;
  double deviceTime = 0;
  double hostTime = 0;
  void* userData = nullptr;
  std::thread::id thread;
};

// Calls in the order they came, safe to read from the test thread while the library adds more.
template <typename Call>
class CallLog {
 public:
  void Add(Call call) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    added_.notify_all();
  }

  // True once at least `count` calls arrived.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = kGenerousWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

  std::vector<Call> calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  size_t size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<Call> calls_;
};

// Makes the object the active recorder of its kind for its lifetime; throws std::logic_error
// while another one is active.
template <typename Recorder>
class ActiveRecorder {
 public:
  ActiveRecorder(const ActiveRecorder&) = delete;
  ActiveRecorder& operator=(const ActiveRecorder&) = delete;

 protected:
  explicit ActiveRecorder(Recorder* self);
  ~ActiveRecorder();
  static Recorder* active() { return active_.load(); }

 private:
  static inline std::atomic<Recorder*> active_{nullptr};
};

class PoseRecorder : public CallLog<PoseCall>, public ActiveRecorder<PoseRecorder> {
 public:
  PoseRecorder() : ActiveRecorder(this) {}
  static void SDQ_CALL Callback(int32_t count, const float* pose, const float* position,
                                const float (*vectors)[3], double deviceTime, double hostTime,
                                void* userData);
};

class ImuRecorder : public CallLog<ImuCall>, public ActiveRecorder<ImuRecorder> {
 public:
  ImuRecorder() : ActiveRecorder(this) {}
  static void SDQ_CALL Callback(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                                const void* data3, double scalar, double deviceTime,
                                double hostTime, void* userData);
};

}  // namespace harness
