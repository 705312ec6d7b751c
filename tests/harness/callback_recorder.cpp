/*
 * Turns each pose or IMU call from the library into a record that outlasts the call. The static
 * callbacks fill the record first, then look up the recorder through the one atomic pointer per
 * kind that ActiveRecorder's constructor claims and its destructor clears. A call that finds no
 * recorder is dropped.
 */
#include "harness/callback_recorder.h"

#include <cstring>
#include <stdexcept>

namespace harness {
namespace {

template <typename Element, size_t kSize>
std::optional<std::array<Element, kSize>> CopyOf(const Element* source) {
  if (source == nullptr) {
    return std::nullopt;
  }
  // Byte copies: in protocol 1.0 the library's float pointers are not aligned.
  std::array<Element, kSize> copy{};
  std::memcpy(copy.data(), source, sizeof copy);
  return copy;
}

// The pointer carries no row count, so a non-null one must lead to four rows of three floats.
std::optional<std::array<std::array<float, 3>, 4>> CopyOf(const float (*rows)[3]) {
  if (rows == nullptr) {
    return std::nullopt;
  }
  std::array<std::array<float, 3>, 4> copy{};
  for (size_t row = 0; row < copy.size(); ++row) {
    std::memcpy(copy[row].data(), rows[row], sizeof copy[row]);
  }
  return copy;
}

}  // namespace

template <typename Recorder>
ActiveRecorder<Recorder>::ActiveRecorder(Recorder* self) {
  Recorder* none = nullptr;
  // The exchange succeeds only from null, so a second recorder throws and leaves the first one
  // registered; its own destructor then never runs to clear the pointer.
  if (!active_.compare_exchange_strong(none, self)) {
    throw std::logic_error("another recorder of this kind is active");
  }
}

template <typename Recorder>
ActiveRecorder<Recorder>::~ActiveRecorder() {
  active_.store(nullptr);
}

// The member definitions are visible only here, so each recorder kind needs its instantiation in
// this list to link.
template class ActiveRecorder<PoseRecorder>;
template class ActiveRecorder<ImuRecorder>;

void SDQ_CALL PoseRecorder::Callback(int32_t count, const float* pose, const float* position,
                                     const float (*vectors)[3], double deviceTime, double hostTime,
                                     void* userData) {
  PoseCall call;
  call.count = count;
  call.orientation = CopyOf<float, 4>(pose);
  call.position = CopyOf<float, 3>(position);
  call.vectors = CopyOf(vectors);
  // Kept as an address to compare, not to read through after the call.
  call.poseAddress = pose;
  call.positionAddress = position;
  call.deviceTime = deviceTime;
  call.hostTime = hostTime;
  call.userData = userData;
  call.thread = std::this_thread::get_id();
  // One load serves both the null test and the call.
  if (PoseRecorder* recorder = active(); recorder != nullptr) {
    recorder->Add(call);
  }
}

void SDQ_CALL ImuRecorder::Callback(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                                    const void* data3, double scalar, double deviceTime,
                                    double hostTime, void* userData) {
  ImuCall call;
  call.count = count;
  call.data1 = CopyOf<uint8_t, kImuData1Bytes>(data1);
  call.data2 = CopyOf<uint8_t, kImuData2Bytes>(data2);
  call.data3 = data3;
  call.scalar = scalar;
  call.deviceTime = deviceTime;
  call.hostTime = hostTime;
  call.userData = userData;
  call.thread = std::this_thread::get_id();
  if (ImuRecorder* recorder = active(); recorder != nullptr) {
    recorder->Add(call);
  }
}

}  // namespace harness
