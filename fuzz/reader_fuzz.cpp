// The reader over a scripted sequence of IN transfers in each protocol version: whole and short
// frames of every packet type, bad markers, time-outs, read errors of any code, and host actions
// between reads (callbacks registered and removed, the watchdog armed and disarmed, raw recording
// switched). ReaderThreadProc runs on the fuzzing thread until the script ends. After every read
// the target compares what the host saw with what the library promises: each delivery and
// notification in order with its arguments, every pointer inside the receive buffer, contiguous
// counts, the response slot, the time-out streak (the watchdog fires at exactly the read it is
// due), the once-only reports of errors 22 and 997, the log lines and the raw recording's lines.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "emulator/device.h"
#include "emulator/frames.h"
#include "emulator/records.h"
#include "scripted_platform.h"
#include "scripted_sensor.h"
#include "sensor/library_state.h"
#include "sensor/sensor_data.h"
#include "stream/reader_thread.h"

namespace {

constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kSemTimeout = 121;
constexpr uint32_t kKnownErrors[] = {22,   997,        31,         1167,      995,
                                     1460, 0x80000000, 0xFFFFFFFF, 0x8007001F};
constexpr wchar_t kRawPath[] = L"/fuzz/rawdata.csv";
constexpr double kGapCeilingNs = 2000000000.0;

// A script byte is taken modulo kOps, so 7 is kRaw again. Reordering or inserting values changes
// what existing inputs mean.
enum Op : uint8_t { kRaw, kPacket, kTimeouts, kError, kKnownError, kHost, kClock, kOps };
enum Host : uint8_t { kPoseCallback, kImuCallback, kArm, kDisarm, kRawRecording, kHostActions };
// The first five values index the type tables in Packet, so kAnyType must stay behind them: it has
// no entry and takes its type from the script.
enum Kind : uint8_t { kResponse, kImu, kPose, kEyePose, kIgnored, kAnyType, kKinds };
enum Flags : uint8_t { kWithPose = 1, kWithImu = 2, kArmed = 4, kRecording = 8 };

// What the host saw, in the order it happened.
struct Event {
  enum Type { Pose, Imu, Log, RawLine };
  explicit Event(Type kind, std::string line = {}) : type(kind), text(std::move(line)) {}

  Type type;
  std::string text;  // a log line's "L: message", a raw line
  int32_t count = 0;
  const uint8_t* pointers[2] = {};
  std::vector<uint8_t> bytes;  // what the pointers showed: pose and position, or data2
  float vectors[4][3] = {};
  bool hasVectors = false;
  const void* data3 = nullptr;
  double scalar = 0.0, deviceTime = 0.0, hostTime = 0.0;
  void* userData = nullptr;

  // Numbers compare bit for bit: a NaN the device sent must arrive as that NaN.
  bool operator==(const Event& other) const {
    // Fields that the model leaves at their defaults are checked too: ExpectImu sets neither data3
    // nor scalar, so the reader must pass null and 0.0 there.
    return type == other.type && text == other.text && count == other.count &&
           std::equal(pointers, pointers + 2, other.pointers) && bytes == other.bytes &&
           Bits(vectors) == Bits(other.vectors) && hasVectors == other.hasVectors &&
           data3 == other.data3 && Bits(scalar) == Bits(other.scalar) &&
           Bits(deviceTime) == Bits(other.deviceTime) && Bits(hostTime) == Bits(other.hostTime) &&
           userData == other.userData;
  }

  template <typename Value>
  static std::vector<uint8_t> Bits(const Value& value) {
    std::vector<uint8_t> bits(sizeof value);
    std::memcpy(bits.data(), &value, sizeof value);
    return bits;
  }
};

std::string Describe(const Event& event) {
  static const char* const kTypes[] = {"pose", "imu", "log", "raw"};
  return std::string(kTypes[event.type]) + " count " + std::to_string(event.count) + " '" +
         event.text + "'";
}

int userA = 0;
int userB = 0;

// The host time as the library computes it from the counter.
double HostTime() { return static_cast<double>(scripted::Now()) * 1000000000.0 / 1000000000.0; }

// Plays one script against the reader and predicts its effects. OnRead and Transfer feed the
// reader while Expect queues the events due in expected_; the callbacks and OnAppend fill seen_,
// and Verify compares the two at the next read. An instance serves a single run, as the model's
// state is not reset.
class ReaderRunCheck {
 public:
  ReaderRunCheck(const uint8_t* data, size_t size) : in_(data, size) {}

  void Run() {
    version_ = in_.Byte() % 3;
    const uint8_t flags = in_.Byte();
    OpenScriptedSensor(version_);
    // The callbacks are static and their user data is itself under test, so they reach the running
    // check through this pointer.
    current_ = this;
    readSize_ = version_ == 2 ? 272 : version_ == 1 ? 1008 : 258;
    // Where the record starts in a frame. PoseCallback demands a pose aligned for floats, so with
    // version 0's record 3 bytes in, the receive buffer has to start one byte past a multiple of
    // 4; with an offset of 8 it has to start on one.
    bodyOffset_ = version_ == 0 ? 3 : 8;
    if ((flags & kWithPose) != 0) TogglePose();
    if ((flags & kWithImu) != 0) ToggleImu();
    if ((flags & kArmed) != 0) SetLimit(10);
    if ((flags & kRecording) != 0) ToggleRecording();
    poseCount_ = g_poseCount.load();
    imuCount_ = g_imuCount.load();
    lastPoseTime_ = HostTime();
    scripted::SetReadHandler([this](uint8_t* buffer, uint32_t capacity, uint32_t* read) {
      return OnRead(buffer, capacity, read);
    });
    scripted::SetAppendHandler([this](const std::wstring& path, const char* text, size_t length) {
      OnAppend(path, std::string(text, length));
    });
    FUZZ_CHECK(ReaderThreadProc(&g_sensorData) == 0, "the reader did not end with 0");
    // OnRead verifies one transfer at the start of the next read, so whatever the reader did after
    // its last read is checked only here.
    Verify();
    // The final read ends the script without a Transfer, hence the one extra. A reader that left
    // early, or read again after the stop, would break this sum.
    FUZZ_CHECK(reads_ == transfers_ + 1, "%u reads for %u transfers", reads_, transfers_);
    scripted::Reset();
    current_ = nullptr;
  }

 private:
  static void PoseCallback(int32_t count, const float* pose, const float* position,
                           const float (*vectors)[3], double deviceTime, double hostTime,
                           void* userData) {
    Event event{Event::Pose};
    event.count = count;
    event.pointers[0] = reinterpret_cast<const uint8_t*>(pose);
    event.pointers[1] = reinterpret_cast<const uint8_t*>(position);
    // The bounds come first because the bytes are read through the pointer below. They are copied
    // at once, since a later transfer overwrites the buffer.
    current_->CheckInside(event.pointers[0], 16, "pose");
    // Hosts read the floats through the pointer: the record lies on a float's boundary.
    FUZZ_CHECK(reinterpret_cast<uintptr_t>(pose) % alignof(float) == 0, "a misaligned pose");
    current_->CheckInside(event.pointers[1], 12, "position");
    if (pose != nullptr) event.bytes.assign(event.pointers[0], event.pointers[0] + 16);
    if (position != nullptr) {
      event.bytes.insert(event.bytes.end(), event.pointers[1], event.pointers[1] + 12);
    }
    event.hasVectors = vectors != nullptr;
    if (vectors != nullptr) std::memcpy(event.vectors, vectors, sizeof event.vectors);
    event.deviceTime = deviceTime;
    event.hostTime = hostTime;
    event.userData = userData;
    current_->seen_.push_back(std::move(event));
  }

  static void ImuCallback(uint32_t count, const uint8_t* data1, const uint8_t* data2,
                          const void* data3, double scalar, double deviceTime, double hostTime,
                          void* userData) {
    Event event{Event::Imu};
    event.count = static_cast<int32_t>(count);
    event.pointers[0] = data1;
    event.pointers[1] = data2;
    current_->CheckInside(data1, 1, "data1");
    current_->CheckInside(data2, 96, "data2");
    if (data2 != nullptr) event.bytes.assign(data2, data2 + 96);
    event.data3 = data3;
    event.scalar = scalar;
    event.deviceTime = deviceTime;
    event.hostTime = hostTime;
    event.userData = userData;
    current_->seen_.push_back(std::move(event));
  }

  void CheckInside(const uint8_t* at, size_t width, const char* what) const {
    if (at == nullptr) return;
    FUZZ_CHECK(at >= buffer_ && at + width <= buffer_ + readSize_,
               "%s at %td is outside the %zu-byte receive buffer", what, at - buffer_, readSize_);
  }

  void OnAppend(const std::wstring& path, std::string text) {
    if (path == kRawPath) {
      seen_.emplace_back(Event::RawLine, std::move(text));
      return;
    }
    // "MM-DD hh:mm:ss.mmm L: message\n": the stamp is the seam's fixed local time.
    FUZZ_CHECK(text.size() > 19 && text.back() == '\n', "a log line without its stamp or end");
    seen_.emplace_back(Event::Log, text.substr(19, text.size() - 20));
  }

  // The user pointer alternates in step with the callback. From null, a registration stores
  // &userA, a removal stores a null callback with &userB, and the next registration stores &userA
  // again.
  void TogglePose() {
    poseUser_ = poseUser_ == &userA ? &userB : &userA;
    poseCallback_ = !poseCallback_;
    g_sensorData.m_pfnPoseCallback.Store(poseCallback_ ? &PoseCallback : nullptr, poseUser_);
  }
  void ToggleImu() {
    imuUser_ = imuUser_ == &userA ? &userB : &userA;
    imuCallback_ = !imuCallback_;
    g_sensorData.m_pfnImuCallback.Store(imuCallback_ ? &ImuCallback : nullptr, imuUser_);
  }
  void SetLimit(int32_t limit) {
    // The model's streak is left alone: arming again in the middle of one continues its count.
    limit_ = limit;
    g_sensorData.m_nTimeoutLimit.store(limit);
  }
  void ToggleRecording() {
    recording_ = !recording_;
    std::wcscpy(g_sensorData.m_szRawDataPath, kRawPath);
    g_sensorData.m_bRawDataEnabled.store(recording_ ? 1 : 0);
  }

  // ---- The script ------------------------------------------------------------------------------

  uint32_t OnRead(uint8_t* buffer, uint32_t capacity, uint32_t* read) {
    ++reads_;
    FUZZ_CHECK(buffer_ == nullptr || buffer_ == buffer, "the receive buffer moved");
    FUZZ_CHECK(capacity == readSize_, "a read of %u bytes in version %d", capacity, version_);
    buffer_ = buffer;
    // A new read means the reader is done with the previous transfer, so its effects can be
    // compared now, before the script changes anything.
    Verify();
    // Host actions, clock steps and time-out counts go round again; a transfer or the script's end
    // returns. Pending time-outs go first, so later script bytes cannot interrupt a run of them.
    // Each other round uses up at least one byte, so the loop ends.
    for (;;) {
      if (timeoutsLeft_ > 0) {
        --timeoutsLeft_;
        return Transfer(kSemTimeout);
      }
      if (in_.done()) {
        // The stop flag is set before the aborted status goes back, and Expect is not called: the
        // reader has to leave without logging or notifying anything.
        g_sensorData.m_bStop.store(1);
        return platform::kErrorOperationAborted;
      }
      switch (in_.Byte() % kOps) {
        case kRaw:
          return Transfer(0, in_.Bytes(in_.Le16()), read);
        case kPacket:
          return Transfer(0, Packet(), read);
        case kTimeouts:
          timeoutsLeft_ = in_.Byte() % 24;
          break;
        case kError:
          // Zero would mean success, and Transfer would then write the length through its null
          // read pointer, so the smallest error is 1.
          return Transfer(std::max(in_.Le32(), 1u));
        case kKnownError:
          return Transfer(kKnownErrors[in_.Byte() % std::size(kKnownErrors)]);
        case kHost:
          Act(in_.Byte() % kHostActions);
          break;
        default:
          scripted::Advance(in_.Le32());
          break;
      }
    }
  }

  void Act(uint8_t action) {
    switch (action) {
      case kPoseCallback:
        TogglePose();
        break;
      case kImuCallback:
        ToggleImu();
        break;
      case kArm:  // what a successful start stores
        SetLimit(10);
        break;
      case kDisarm:  // what a stop stores
        SetLimit(-1);
        break;
      default:
        ToggleRecording();
        break;
    }
  }

  // A frame of a packet kind, built at this version's offsets; it may be short.
  std::vector<uint8_t> Packet() {
    // The kind is the whole selector modulo 6, top bit included: 0x84, or 132, is kind 0 with a
    // marker byte taken from the script.
    const uint8_t selector = in_.Byte();
    const uint8_t kind = selector % kKinds;
    static constexpr uint8_t kTypes[] = {70, 83, 84, 85, 30};
    static constexpr uint8_t kTypes1_0[] = {0xE6, 1, 2, 3, 30};
    uint8_t type = kind == kAnyType ? in_.Byte() : (version_ == 0 ? kTypes1_0 : kTypes)[kind];
    const uint8_t marker = (selector & 0x80) != 0 ? in_.Byte() : 1;
    std::vector<uint8_t> body = in_.Bytes(in_.Le16());
    std::vector<uint8_t> frame;
    // A version 0 response has no header in front: the type is the message's first byte, which is
    // why Expect hands ExpectResponse the whole frame.
    if (version_ == 0 && kind == kResponse) {
      frame.push_back(type);
    } else if (version_ == 0) {
      frame = {type, 0, 0};
    } else if (version_ == 1) {
      frame = {type, 0, 0, 0, 0, 0, 0, 0};
    } else {
      frame = {marker, type, 0, 0, 0, 0, 0, 0};
    }
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }

  uint32_t Transfer(uint32_t status, const std::vector<uint8_t>& bytes = {},
                    uint32_t* read = nullptr) {
    ++transfers_;
    if (status == 0) {
      // Only the received bytes are replaced; the tail keeps what earlier transfers left there,
      // and Expect reads the same mix as the reader. A 20-byte pose body sets the record's first
      // 20 bytes, so the last two floats of the position are older data. An empty transfer is
      // judged entirely by what the buffer already held.
      const size_t length = std::min(bytes.size(), readSize_);
      std::copy_n(bytes.begin(), length, buffer_);
      *read = static_cast<uint32_t>(length);
    }
    Expect(status);
    return status;
  }

  // ---- The model -------------------------------------------------------------------------------

  void Expect(uint32_t status) {
    const uint8_t* frame = buffer_;
    const bool timeout = status == kSemTimeout || status == kTimeout;
    // This return stands ahead of the streak reset, so a frame with a bad marker neither ends a
    // run of time-outs nor lifts the suppression of errors.
    if (version_ == 2 && status == 0 && frame[0] != 1) return;  // dropped: nothing changes
    if (!timeout) streak_ = 0;
    if (timeout) {
      // With the limit at 10, ten time-outs in a row pass and the eleventh fires, as the streak
      // becomes 11. While disarmed at -1, time-outs are not counted but the streak keeps its
      // value. Firing disarms the watchdog, so further time-outs do nothing until the host arms it
      // again.
      if (limit_ != -1 && ++streak_ > limit_) {
        Log("W: Pose data stopped, need to restart VR Mode");
        limit_ = -1;
        ++restarts_;
        streak_ = 0;
      }
      return;
    }
    if (status != 0) {
      const bool once = status == 22 || status == 997;
      // The two codes share one flag: after a reported 22, neither another 22 nor a 997 is logged
      // or notified until a frame is accepted. Other errors are still reported and leave the flag
      // as it is.
      if (once && suppressed_) return;
      Log("E: WinUSBBulkRead failed (" + std::to_string(static_cast<int32_t>(status)) + ")");
      if (poseCallback_) {
        // The clamp keeps large codes from turning positive when negated: 22 gives -22, while
        // 0xFFFFFFFF, which is -1 as a signed number and would give 1, gives -2147483647. Times
        // and user data stay zero and null in a notice.
        Event notice{Event::Pose};
        // Whatever the code, a notification's count is negative.
        notice.count =
            -static_cast<int32_t>(std::min<uint32_t>(status, std::numeric_limits<int32_t>::max()));
        // This is the last pose's place in the buffer, not a saved pose: later frames may have
        // overwritten it, and the notice shows the bytes there now. Before the first pose both
        // pointers are null.
        notice.pointers[0] = lastPose_;
        notice.pointers[1] = lastPose_ == nullptr ? nullptr : lastPose_ + 16;
        if (lastPose_ != nullptr) {
          notice.bytes.assign(lastPose_, lastPose_ + 16);
          notice.bytes.insert(notice.bytes.end(), lastPose_ + 16, lastPose_ + 28);
        }
        expected_.push_back(std::move(notice));
      }
      if (once) suppressed_ = true;
      return;
    }
    suppressed_ = false;
    const uint8_t* body = frame + bodyOffset_;
    const uint8_t type = frame[version_ == 2 ? 1 : 0];
    if (version_ == 0) {
      if (type == 1) ExpectImu(body);
      if (type == 2) ExpectPose(body);
      // In version 0 an unlisted type counts as a response, and only 3 and 30 are ignored. The
      // later versions do the reverse: 70 alone is a response and unlisted types are ignored.
      if (type != 1 && type != 2 && type != 3 && type != 30) ExpectResponse(frame);
      return;
    }
    if (type == 70) ExpectResponse(body);
    if (type == 83) ExpectImu(body);
    if (type == 84) ExpectPose(body);
  }

  void Log(std::string text) { expected_.emplace_back(Event::Log, std::move(text)); }

  void ExpectResponse(const uint8_t* message) {
    responseExpected_ = true;
    std::memcpy(response_.data(), message, response_.size());
  }

  void ExpectPose(const uint8_t* record) {
    const double now = HostTime();
    double gap = now - lastPoseTime_;
    if (gap > kGapCeilingNs) gap = 0.0;
    // The first pose has no predecessor, and a count with its top bit set is negative here, so
    // neither logs a line. Otherwise only a new largest gap does: gaps of 3, 2 and 5 ms log the
    // first and the last.
    if (static_cast<int32_t>(poseCount_) > 0 && gap > largestGap_) {
      char line[96];
      std::snprintf(line, sizeof line, "I: Max interval of bulk frames: %lf (ns)", gap);
      Log(line);
      largestGap_ = gap;
    }
    lastPoseTime_ = now;
    lastPose_ = record;
    if (recording_) expected_.emplace_back(Event::RawLine, RawLine(record));
    if (poseCallback_) {
      Event pose{Event::Pose};
      // Dropping the top bit keeps a pose's count from being negative, which marks an error
      // notice: after 0x7FFFFFFF comes 0. The counter itself runs on in 32 bits.
      pose.count = static_cast<int32_t>(poseCount_ & 0x7FFFFFFFu);
      pose.pointers[0] = record;
      pose.pointers[1] = record + 16;
      pose.bytes.assign(record, record + 28);
      pose.hasVectors = true;
      for (size_t row = 0; row < 4; ++row) {
        // Rows lie 16 bytes apart with 12 used: row 2 is record bytes 80 to 91.
        std::memcpy(pose.vectors[row], record + 48 + row * 16, 12);
      }
      pose.deviceTime = static_cast<double>(LoadLe64(record + 32));
      pose.hostTime = now;
      pose.userData = poseUser_;
      expected_.push_back(std::move(pose));
    }
    ++poseCount_;
  }

  void ExpectImu(const uint8_t* record) {
    if (imuCallback_) {
      Event imu{Event::Imu};
      imu.count = static_cast<int32_t>(imuCount_);
      imu.pointers[0] = record + 128;
      imu.pointers[1] = record + 24;
      imu.bytes.assign(record + 24, record + 120);
      // The IMU time stamp is signed, unlike the pose's: 0xFFFFFFFFFFFFFFF9 has to arrive as -7.0.
      imu.deviceTime = static_cast<double>(static_cast<int64_t>(LoadLe64(record + 120)));
      imu.hostTime = HostTime();
      imu.userData = imuUser_;
      expected_.push_back(std::move(imu));
    }
    ++imuCount_;
  }

  // Seconds, position and orientation with six decimals each, as printf's "%f" writes them.
  static std::string RawLine(const uint8_t* record) {
    float values[7];
    // The line lists position before orientation, the reverse of their order in the record.
    std::memcpy(values, record + 16, 12);
    std::memcpy(values + 3, record, 16);
    std::string line = Fixed(static_cast<double>(LoadLe64(record + 32)) / 1000000000.0);
    for (float value : values) line += "," + Fixed(static_cast<double>(value));
    return line + "\n";
  }
  static std::string Fixed(double value) {
    // The largest double takes a sign, 309 digits, a point and six decimals, 317 characters in
    // all, so nothing is cut here.
    char text[400];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
  }

  // What the host saw since the last read against what the model expects.
  void Verify() {
    const size_t common = std::min(seen_.size(), expected_.size());
    for (size_t i = 0; i < common; ++i) {
      FUZZ_CHECK(seen_[i] == expected_[i], "after transfer %u, event %zu: saw %s, expected %s",
                 transfers_, i, Describe(seen_[i]).c_str(), Describe(expected_[i]).c_str());
    }
    FUZZ_CHECK(seen_.size() == expected_.size(), "after transfer %u: %zu events, %zu expected",
               transfers_, seen_.size(), expected_.size());
    seen_.clear();
    expected_.clear();
    FUZZ_CHECK(g_poseCount.load() == poseCount_, "pose count %u, not %u", g_poseCount.load(),
               poseCount_);
    FUZZ_CHECK(g_imuCount.load() == imuCount_, "IMU count %u, not %u", g_imuCount.load(),
               imuCount_);
    FUZZ_CHECK(scripted::ThreadsStarted() == restarts_, "%u restarts, %u due",
               scripted::ThreadsStarted(), restarts_);
    FUZZ_CHECK(g_sensorData.m_nTimeoutLimit.load() == limit_, "watchdog limit %d, not %d",
               g_sensorData.m_nTimeoutLimit.load(), limit_);
    if (responseExpected_) {
      FUZZ_CHECK(
          std::memcmp(g_sensorData.m_Response.bytes, response_.data(), response_.size()) == 0,
          "the response slot does not hold the response of transfer %u", transfers_);
      // A wait of zero: the event has to be set already when the next read begins. The reset below
      // makes the next response set it anew.
      FUZZ_CHECK(g_sensorData.m_responseEvent.Wait(0) == ResponseEvent::WaitResult::Signaled,
                 "the response event was not set");
      g_sensorData.m_responseEvent.Reset();
      responseExpected_ = false;
    }
  }

  static ReaderRunCheck* current_;

  script::Reader in_;
  int32_t version_ = 0;
  size_t readSize_ = 0;
  size_t bodyOffset_ = 0;
  uint8_t* buffer_ = nullptr;
  unsigned reads_ = 0;
  unsigned transfers_ = 0;
  unsigned timeoutsLeft_ = 0;

  bool poseCallback_ = false;
  bool imuCallback_ = false;
  void* poseUser_ = nullptr;
  void* imuUser_ = nullptr;
  bool recording_ = false;

  int32_t limit_ = -1;
  int32_t streak_ = 0;
  unsigned restarts_ = 0;
  bool suppressed_ = false;
  const uint8_t* lastPose_ = nullptr;
  uint32_t poseCount_ = 0;
  uint32_t imuCount_ = 0;
  double lastPoseTime_ = 0.0;
  double largestGap_ = 0.0;
  bool responseExpected_ = false;
  Message response_{};

  std::vector<Event> seen_;
  std::vector<Event> expected_;
};

ReaderRunCheck* ReaderRunCheck::current_ = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The sensor state is global, so inputs run one after another, each with a fresh model.
  ReaderRunCheck(data, size).Run();
  return 0;
}

namespace {

// One frame as the emulated device builds it, as a raw transfer.
void RawFrame(script::Writer& out, const std::vector<uint8_t>& frame) {
  out.Byte(kRaw).Block(frame);
}

}  // namespace

// For each version and each mix of callbacks, watchdog and recording: the emulated device's own
// frames of every kind, a watchdog streak that fires, errors that are reported once, and frames
// cut short, bad markers and unknown types.
std::vector<std::vector<uint8_t>> SeedInputs() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t version = 0; version < 3; ++version) {
    const auto framing = static_cast<emulator::Framing>(version);
    emulator::PoseSample pose;
    pose.position[0] = 0.25f;
    pose.timestamp = 1500000000;
    pose.vectors[1][2] = -1.0f;
    emulator::ImuSample imu;
    imu.timestamp = -7;
    imu.data1[0] = 0x11;
    imu.data2[95] = 0x22;
    for (uint32_t flags : {0u, 15u, 5u, 10u}) {
      script::Writer out;
      out.Byte(version).Byte(flags);
      RawFrame(out, emulator::BuildInFrame(framing,
                                           emulator::PacketType(framing, emulator::Packet::Pose),
                                           emulator::EncodePose(pose)));
      out.Byte(kClock).Le32(3000000);
      RawFrame(out,
               emulator::BuildInFrame(framing, emulator::PacketType(framing, emulator::Packet::Imu),
                                      emulator::EncodeImu(imu)));
      RawFrame(out, emulator::BuildResponseFrame(framing, 0xED, {1, 0, 0, 0}));
      RawFrame(out, emulator::BuildInFrame(
                        framing, emulator::PacketType(framing, emulator::Packet::EyePose), {}));
      // If the flags armed the watchdog, the eleventh time-out fires it; otherwise these pass
      // unnoticed. After arming, the next twelve fire it on their eleventh, and the last one finds
      // it disarmed.
      out.Byte(kTimeouts).Byte(11);
      out.Byte(kHost).Byte(kArm);
      out.Byte(kTimeouts).Byte(12);
      // Errors 22, 22 and 31: the second 22 is suppressed, the 31 is reported. The short pose that
      // follows lifts the suppression, so the 997 after it is reported.
      out.Byte(kKnownError).Byte(0).Byte(kKnownError).Byte(0).Byte(kKnownError).Byte(2);
      out.Byte(kPacket).Byte(kPose).Le16(20).Bytes(std::vector<uint8_t>(20, 0x3F));
      out.Byte(kKnownError).Byte(1).Byte(kError).Le32(0xFFFFFFFF);
      out.Byte(kHost).Byte(kPoseCallback).Byte(kHost).Byte(kRawRecording);
      out.Byte(kPacket).Byte(kAnyType).Byte(0x46).Le16(4).Le32(0x12345678);
      out.Byte(kPacket).Byte(0x80 | kImu).Byte(0).Le16(0);
      // 2.5 seconds is beyond kGapCeilingNs, so the pose after it logs no interval.
      out.Byte(kClock).Le32(2500000000u);
      RawFrame(out, emulator::BuildInFrame(framing,
                                           emulator::PacketType(framing, emulator::Packet::Pose),
                                           emulator::EncodePose(pose)));
      seeds.push_back(out.bytes());
    }
  }
  return seeds;
}
