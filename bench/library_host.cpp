/*
 * Registers the callbacks before opening the library and drops them only after release(), with
 * stop() first if start() succeeded.
 */
#include "library_host.h"

#include "measurement_error.h"
#include "wire.h"

namespace bench {

LibraryHost::LibraryHost(PoseCallback pose, ImuCallback imu, void* userData, bool logging) {
  register_pose_callback(pose, userData);
  register_imu_callback(imu, userData);
  // A constructor that throws gets no destructor call, so this branch does the cleanup itself.
  if (initial(wire::kProtocolVersion, logging ? 1 : 0) != 0) {
    release();  // what the failed opening left open
    register_pose_callback(nullptr, nullptr);
    register_imu_callback(nullptr, nullptr);
    throw MeasurementError("initial() failed");
  }
}

LibraryHost::~LibraryHost() {
  if (started_) stop();
  release();
  register_pose_callback(nullptr, nullptr);
  register_imu_callback(nullptr, nullptr);
}

void LibraryHost::Start() {
  if (start() != 0) throw MeasurementError("start() failed");
  started_ = true;
}

}  // namespace bench
