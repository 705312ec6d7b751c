// A C++ host of SensorDataQuillmere: opens the device, prints its tracking
// mode, streams for a few seconds with a line a second, reads both
// configuration blobs and closes.
//
//   sdq_cpp_host [PROTOCOL [SECONDS]]     PROTOCOL 1.0, 1.1 or 1.2 (default)
//
// Exits 0 when every step worked and poses arrived, 1 otherwise.
#include <sensordata_quillmere.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the callbacks see. They run on the library's reader thread and must
// return quickly, so they only count and copy.
class Stream {
 public:
  static void SDQ_CALL OnPose(int32_t count, const float* pose, const float* position,
                              const float (*vectors)[3], double, double, void* userData) {
    // An error notification (negative count, null vectors) carries no user
    // pointer, so the stream is found through instance_.
    Stream& self = userData != nullptr ? *static_cast<Stream*>(userData) : *instance_;
    if (count < 0 || vectors == nullptr) {
      self.errors_.fetch_add(1);
      self.lastError_.store(-count);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(self.latestMutex_);
      std::copy(pose, pose + 4, self.orientation_.begin());
      std::copy(position, position + 3, self.position_.begin());
    }
    self.poses_.fetch_add(1);
  }

  static void SDQ_CALL OnImu(uint32_t, const uint8_t*, const uint8_t*, const void*, double, double,
                             double, void* userData) {
    static_cast<Stream*>(userData)->imuSamples_.fetch_add(1);
  }

  Stream() {
    instance_ = this;
    register_pose_callback(&Stream::OnPose, this);
    register_imu_callback(&Stream::OnImu, this);
  }
  // Runs after the Device below is gone: release() has ended the reader
  // thread, so no callback still uses this object.
  ~Stream() {
    register_pose_callback(nullptr, nullptr);
    register_imu_callback(nullptr, nullptr);
    instance_ = nullptr;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  long poses() const { return poses_.load(); }
  long imuSamples() const { return imuSamples_.load(); }
  long errors() const { return errors_.load(); }
  int32_t lastError() const { return lastError_.load(); }
  std::array<float, 3> position() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return position_;
  }

 private:
  static inline Stream* instance_ = nullptr;
  std::atomic<long> poses_{0};
  std::atomic<long> imuSamples_{0};
  std::atomic<long> errors_{0};
  std::atomic<int32_t> lastError_{0};
  mutable std::mutex latestMutex_;
  std::array<float, 4> orientation_{};
  std::array<float, 3> position_{};
};

// The device from initial() to release(). release() also after a failed
// initial(), which may leave part of the device open.
class Device {
 public:
  explicit Device(int protocol) : open_(initial(protocol, 1) == 0) {}
  ~Device() { release(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool open() const { return open_; }

 private:
  bool open_;
};

const char* ModeName(int mode) {
  switch (mode) {
    case SDQ_TRACKING_ROTATIONAL:
      return "rotational";
    case SDQ_TRACKING_POSITIONAL:
      return "positional";
    case SDQ_TRACKING_ROTATIONAL_MAG:
      return "rotational_mag";
    default:
      return "unknown";
  }
}

// Asks for the blob's size, then reads exactly that many bytes: a larger
// read would fail.
bool ReadBlob(const char* name, int(SDQ_CALL* read)(int32_t*, uint8_t*)) {
  int32_t size = 0;
  if (read(&size, nullptr) != 0 || size < 0) {
    std::fprintf(stderr, "could not read the size of the %s\n", name);
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (read(&size, bytes.data()) != 0) {
    std::fprintf(stderr, "could not read the %s\n", name);
    return false;
  }
  std::printf("%s: %ld bytes\n", name, static_cast<long>(bytes.size()));
  return true;
}

// Streams until `seconds` have passed, printing the pose rate once a second.
bool StreamFor(const Stream& stream, double seconds) {
  if (start() != 0) {
    std::fprintf(stderr, "could not start VR mode\n");
    return false;
  }
  std::printf("streaming for %g s\n", seconds);
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  const auto end =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long lastPoses = 0;
  for (auto tick = begin + std::chrono::seconds(1); tick < end; tick += std::chrono::seconds(1)) {
    std::this_thread::sleep_until(tick);
    const long poses = stream.poses();
    const std::array<float, 3> at = stream.position();
    std::printf("  %ld poses/s, position %+.3f %+.3f %+.3f\n", poses - lastPoses, at[0], at[1],
                at[2]);
    std::fflush(stdout);
    lastPoses = poses;
  }
  std::this_thread::sleep_until(end);
  // VR mode outlives release(): stopping it is the host's job.
  if (stop() != 0) {
    std::fprintf(stderr, "could not stop VR mode\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, int> protocols = {
      {"1.0", SDQ_PROTOCOL_1_0}, {"1.1", SDQ_PROTOCOL_1_1}, {"1.2", SDQ_PROTOCOL_1_2}};
  const std::string protocolName = argc > 1 ? argv[1] : "1.2";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  if (protocols.count(protocolName) == 0 || !(seconds > 0)) {
    std::fprintf(stderr, "usage: %s [1.0|1.1|1.2 [SECONDS]]\n", argv[0]);
    return 2;
  }

  Stream stream;  // outlives the device, and so the reader thread
  bool ok = true;
  {
    Device device(protocols.at(protocolName));
    if (!device.open()) {
      std::fprintf(stderr,
                   "no device could be opened; log_SensorData.txt beside this program says why\n");
      return 1;
    }
    std::printf("opened the device (protocol %s)\n", protocolName.c_str());

    int mode = 0;
    int supported = 0;
    if (get_tracking_mode(&mode, &supported) != 0) {
      std::fprintf(stderr, "could not read the tracking mode\n");
      ok = false;
    } else {
      std::printf("tracking mode: %s (%d), supported mask %d\n", ModeName(mode), mode, supported);
    }
    ok = StreamFor(stream, seconds) && ok;
    ok = ReadBlob("SDK configuration", &get_sdk_config) && ok;
    ok = ReadBlob("tracking-camera calibration", &get_tracking_camera_calibration) && ok;
  }

  std::printf("poses: %ld, IMU samples: %ld, error notifications: %ld\n", stream.poses(),
              stream.imuSamples(), stream.errors());
  if (stream.errors() > 0) std::printf("last error: %ld\n", static_cast<long>(stream.lastError()));
  if (stream.poses() == 0) {
    std::fprintf(stderr, "no pose arrived\n");
    ok = false;
  }
  std::printf("closed\n");
  return ok ? 0 : 1;
}
