// Poses and IMU samples as the host's callbacks receive them: every argument taken from its offset
// in the record in each protocol version, host time stamps, the running counters, registrations
// made while samples flow, read errors reported through the pose callback, and the statistic of
// the largest gap between poses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "emulator/little_endian.h"
#include "harness/library_scenario.h"
#include "harness/row_name.h"
#include "harness/wire_bytes.h"

namespace {

using emulator::Framing;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

enum class Kind { Pose, Imu };

// The packet types of the stream: 1.0 has codes of its own.
uint8_t TypeOf(Framing framing, Kind kind) {
  if (framing == Framing::V1_0) {
    return kind == Kind::Pose ? 2 : 1;
  }
  return kind == Kind::Pose ? 84 : 83;
}

size_t BodySize(Framing framing) {
  return emulator::InFrameSize(framing) - (framing == Framing::V1_0 ? 3 : 8);
}

// Laid out from the wire format rather than by the emulator, so that the two sides cannot agree
// on a wrong offset.
std::vector<uint8_t> StreamFrame(Framing framing, Kind kind, const std::vector<uint8_t>& body) {
  return harness::Frame(framing, TypeOf(framing, kind), body);
}

// Each byte differs from its neighbours, so a field read even one byte off shows.
std::vector<uint8_t> PatternedBody(Framing framing) {
  std::vector<uint8_t> body(BodySize(framing));
  for (size_t at = 0; at < body.size(); ++at) {
    body[at] = static_cast<uint8_t>(at * 37 + 11);
  }
  return body;
}

struct PoseRow {
  std::array<float, 4> orientation;
  std::array<float, 3> position;
  uint64_t timestamp;
  double deviceTime;
  // Four 16-byte slots: three floats for the callback's row, then one the library must skip.
  std::array<std::array<float, 4>, 4> slots;
};

struct ImuRow {
  uint64_t timestamp;
  double deviceTime;
};

const std::vector<PoseRow> kPoses = {
    {{1.5f, -2.25f, 3.125f, -4.0625f},
     {5.5f, -6.75f, 7.875f},
     1234567890123u,
     1234567890123.0,
     {{{10.25f, 11.5f, 12.75f, 901.0f},
       {20.25f, 21.5f, 22.75f, 902.0f},
       {30.25f, 31.5f, 32.75f, 903.0f},
       {40.25f, 41.5f, 42.75f, 904.0f}}}},
    // A time stamp with the top bit set is unsigned: a large positive device time.
    {{-0.5f, 0.25f, -0.125f, 0.0625f},
     {-100.5f, 200.25f, -300.125f},
     (uint64_t{1} << 63) + 2048u,
     9223372036854777856.0,
     {{{-1.0f, -2.0f, -3.0f, 911.0f},
       {-4.0f, -5.0f, -6.0f, 912.0f},
       {-7.0f, -8.0f, -9.0f, 913.0f},
       {-10.0f, -11.0f, -12.0f, 914.0f}}}},
};

const std::vector<ImuRow> kImuSamples = {
    {987654321u, 987654321.0},
    // Signed: the top bit makes it negative.
    {0xFFFFFFFFFFFFF000u, -4096.0},
};

std::vector<uint8_t> PoseBody(Framing framing, const PoseRow& row) {
  std::vector<uint8_t> body = PatternedBody(framing);
  for (size_t i = 0; i < 4; ++i) {
    emulator::PutFloat(&body[0 + 4 * i], row.orientation[i]);
  }
  for (size_t i = 0; i < 3; ++i) {
    emulator::PutFloat(&body[16 + 4 * i], row.position[i]);
  }
  emulator::PutLe64(&body[32], row.timestamp);
  for (size_t slot = 0; slot < 4; ++slot) {
    for (size_t i = 0; i < 4; ++i) {
      emulator::PutFloat(&body[48 + 16 * slot + 4 * i], row.slots[slot][i]);
    }
  }
  return body;
}

std::vector<uint8_t> ImuBody(Framing framing, const ImuRow& row) {
  std::vector<uint8_t> body = PatternedBody(framing);
  emulator::PutLe64(&body[120], row.timestamp);
  return body;
}

template <size_t kSize>
std::array<uint8_t, kSize> BytesAt(const std::vector<uint8_t>& body, size_t offset) {
  std::array<uint8_t, kSize> bytes{};
  std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(offset), kSize, bytes.begin());
  return bytes;
}

// A command answered after frames sent earlier is read after them: once it returns, the reader
// has delivered those frames, callbacks or not.
void AwaitEarlierFrames(const harness::Api& lib) {
  int mode = -1;
  lib.get_vr_mode(&mode);
  ASSERT_NE(mode, -1) << "the command used as a barrier failed";
}

using DeliveryTest = harness::ProtocolScenario;

TEST_P(DeliveryTest, EveryArgumentComesFromItsOffsetInTheRecord) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  const harness::Api& lib = LoadLibrary();
  int poseMarker = 0;
  int imuMarker = 0;
  // Registered before initial: the reader that initial starts uses them.
  lib.register_pose_callback(&harness::PoseRecorder::Callback, &poseMarker);
  lib.register_imu_callback(&harness::ImuRecorder::Callback, &imuMarker);
  ASSERT_EQ(lib.initial(version(), 1), 0);

  for (const PoseRow& row : kPoses) {
    device.SendRaw(StreamFrame(framing(), Kind::Pose, PoseBody(framing(), row)));
  }
  for (const ImuRow& row : kImuSamples) {
    device.SendRaw(StreamFrame(framing(), Kind::Imu, ImuBody(framing(), row)));
  }
  ASSERT_TRUE(poses().WaitFor(kPoses.size()));
  ASSERT_TRUE(imu().WaitFor(kImuSamples.size()));

  const std::vector<harness::PoseCall> poseCalls = poses().calls();
  ASSERT_EQ(poseCalls.size(), kPoses.size());
  for (size_t i = 0; i < kPoses.size(); ++i) {
    SCOPED_TRACE("pose " + std::to_string(i));
    const PoseRow& row = kPoses[i];
    const harness::PoseCall& call = poseCalls[i];
    EXPECT_EQ(call.count, static_cast<int32_t>(i));
    EXPECT_EQ(call.orientation, row.orientation);
    EXPECT_EQ(call.position, row.position);
    EXPECT_EQ(static_cast<const uint8_t*>(call.positionAddress),
              static_cast<const uint8_t*>(call.poseAddress) + 16);
    // Hosts read the floats and the time stamp through the pointers: the record, which starts 3
    // bytes into a frame of protocol 1.0, lies on an 8-byte boundary all the same.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(call.poseAddress) % 8, 0u);
    ASSERT_TRUE(call.vectors.has_value());
    for (size_t slot = 0; slot < 4; ++slot) {
      EXPECT_THAT((*call.vectors)[slot],
                  testing::ElementsAre(row.slots[slot][0], row.slots[slot][1], row.slots[slot][2]))
          << "row " << slot;
    }
    EXPECT_EQ(call.deviceTime, row.deviceTime);
    EXPECT_GT(call.hostTime, 0.0);
    EXPECT_EQ(call.userData, &poseMarker);
    EXPECT_NE(call.thread, std::this_thread::get_id());
  }

  const std::vector<harness::ImuCall> imuCalls = imu().calls();
  ASSERT_EQ(imuCalls.size(), kImuSamples.size());
  for (size_t i = 0; i < kImuSamples.size(); ++i) {
    SCOPED_TRACE("IMU sample " + std::to_string(i));
    const std::vector<uint8_t> body = ImuBody(framing(), kImuSamples[i]);
    const harness::ImuCall& call = imuCalls[i];
    EXPECT_EQ(call.count, static_cast<uint32_t>(i));
    EXPECT_EQ(call.data1, (BytesAt<harness::kImuData1Bytes>(body, 128)));
    EXPECT_EQ(call.data2, (BytesAt<harness::kImuData2Bytes>(body, 24)));
    EXPECT_EQ(call.data3, nullptr);
    EXPECT_EQ(call.scalar, 0.0);
    EXPECT_EQ(call.deviceTime, kImuSamples[i].deviceTime);
    EXPECT_GT(call.hostTime, 0.0);
    EXPECT_EQ(call.userData, &imuMarker);
    EXPECT_NE(call.thread, std::this_thread::get_id());
  }
}

TEST_P(DeliveryTest, AReadErrorReachesOnlyThePoseCallbackAndCountsNoPose) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing()));
  const harness::Api& lib = LoadLibrary();
  int poseMarker = 0;
  int imuMarker = 0;
  lib.register_pose_callback(&harness::PoseRecorder::Callback, &poseMarker);
  lib.register_imu_callback(&harness::ImuRecorder::Callback, &imuMarker);
  ASSERT_EQ(lib.initial(version(), 1), 0);

  // Before the first pose of the run there is no record to point at.
  device.InjectReadErrors(31, 1);
  ASSERT_TRUE(poses().WaitFor(1));
  device.SendPose({});
  ASSERT_TRUE(poses().WaitFor(2));
  device.InjectReadErrors(31, 1);
  ASSERT_TRUE(poses().WaitFor(3));
  device.SendImu({});
  device.SendPose({});
  ASSERT_TRUE(poses().WaitFor(4));
  ASSERT_TRUE(imu().WaitFor(1));

  const std::vector<harness::PoseCall> calls = poses().calls();
  ASSERT_EQ(calls.size(), 4u);
  const harness::PoseCall& beforeAnyPose = calls[0];
  EXPECT_EQ(beforeAnyPose.count, -31);
  EXPECT_EQ(beforeAnyPose.orientation, std::nullopt);
  EXPECT_EQ(beforeAnyPose.position, std::nullopt);
  EXPECT_EQ(beforeAnyPose.vectors, std::nullopt);
  EXPECT_EQ(beforeAnyPose.deviceTime, 0.0);
  EXPECT_EQ(beforeAnyPose.hostTime, 0.0);
  EXPECT_EQ(beforeAnyPose.userData, nullptr);

  EXPECT_EQ(calls[1].count, 0);
  const harness::PoseCall& afterAPose = calls[2];
  EXPECT_EQ(afterAPose.count, -31);
  EXPECT_EQ(afterAPose.poseAddress, calls[1].poseAddress) << "the last pose's record";
  EXPECT_EQ(afterAPose.positionAddress, calls[1].positionAddress);
  EXPECT_EQ(afterAPose.vectors, std::nullopt);
  EXPECT_EQ(afterAPose.deviceTime, 0.0);
  EXPECT_EQ(afterAPose.hostTime, 0.0);
  EXPECT_EQ(afterAPose.userData, nullptr);
  EXPECT_EQ(calls[3].count, 1) << "an error notification is not a pose";

  const std::vector<harness::ImuCall> imuCalls = imu().calls();
  ASSERT_EQ(imuCalls.size(), 1u) << "the IMU callback never sees an error";
  EXPECT_EQ(imuCalls[0].count, 0u);
  EXPECT_EQ(imuCalls[0].userData, &imuMarker);

  const std::vector<harness::LogEntry> entries = log().Entries();
  EXPECT_EQ(
      std::count(entries.begin(), entries.end(), harness::Error("WinUSBBulkRead failed (31)")), 2);
}

INSTANTIATE_FOR_ALL_PROTOCOLS(DeliveryTest);

// ---- Host time --------------------------------------------------------------------------------

using HostTimeTest = harness::LibraryScenario;

// Host time is the same monotonic clock as the test's, in nanoseconds: a pause that the test
// makes between two samples shows in their host times, and they cannot be further apart than
// the test saw them.
TEST_F(HostTimeTest, IsTakenAtEachCallInNanoseconds) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  lib.register_imu_callback(&harness::ImuRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);
  constexpr milliseconds kPause{150};

  const Clock::time_point before = Clock::now();
  device.SendPose({});
  device.SendImu({});
  ASSERT_TRUE(poses().WaitFor(1));
  ASSERT_TRUE(imu().WaitFor(1));
  std::this_thread::sleep_for(kPause);
  device.SendPose({});
  device.SendImu({});
  ASSERT_TRUE(poses().WaitFor(2));
  ASSERT_TRUE(imu().WaitFor(2));
  const double seenNs =
      static_cast<double>(std::chrono::nanoseconds(Clock::now() - before).count());

  const double pauseNs = static_cast<double>(std::chrono::nanoseconds(kPause).count());
  const std::vector<harness::PoseCall> poseCalls = poses().calls();
  const std::vector<harness::ImuCall> imuCalls = imu().calls();
  EXPECT_GE(poseCalls[1].hostTime - poseCalls[0].hostTime, pauseNs);
  EXPECT_LE(poseCalls[1].hostTime - poseCalls[0].hostTime, seenNs);
  EXPECT_GE(imuCalls[1].hostTime - imuCalls[0].hostTime, pauseNs);
  EXPECT_LE(imuCalls[1].hostTime - imuCalls[0].hostTime, seenNs);
}

// ---- Counters ---------------------------------------------------------------------------------

using SampleCountTest = harness::LibraryScenario;

TEST_F(SampleCountTest, CountsEverySampleWithOrWithoutCallbacksAndNeverStartsOver) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  for (int i = 0; i < 3; ++i) {
    device.SendPose({});
  }
  for (int i = 0; i < 2; ++i) {
    device.SendImu({});
  }
  AwaitEarlierFrames(lib);

  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  lib.register_imu_callback(&harness::ImuRecorder::Callback, nullptr);
  device.SendPose({});
  device.SendImu({});
  ASSERT_TRUE(poses().WaitFor(1));
  ASSERT_TRUE(imu().WaitFor(1));
  ASSERT_EQ(lib.release(), 0);
  ASSERT_EQ(lib.initial(2, 1), 0);
  device.SendPose({});
  device.SendImu({});
  ASSERT_TRUE(poses().WaitFor(2));
  ASSERT_TRUE(imu().WaitFor(2));

  const std::vector<harness::PoseCall> poseCalls = poses().calls();
  const std::vector<harness::ImuCall> imuCalls = imu().calls();
  EXPECT_EQ(poseCalls[0].count, 3) << "the first callback gets the current count";
  EXPECT_EQ(imuCalls[0].count, 2u);
  EXPECT_EQ(poseCalls[1].count, 4) << "release and initial do not reset the count";
  EXPECT_EQ(imuCalls[1].count, 3u);
}

// ---- Registration -----------------------------------------------------------------------------

struct KindRow {
  const char* name;
  Kind kind;
};

class NullRegistrationTest : public harness::LibraryScenario,
                             public testing::WithParamInterface<KindRow> {
 protected:
  void Send(emulator::Device& device, Kind kind) {
    if (kind == Kind::Pose) {
      device.SendPose({});
    } else {
      device.SendImu({});
    }
  }

  void Register(const harness::Api& lib, Kind kind, bool on) {
    if (kind == Kind::Pose) {
      EXPECT_EQ(
          lib.register_pose_callback(on ? &harness::PoseRecorder::Callback : nullptr, nullptr), 0);
    } else {
      EXPECT_EQ(lib.register_imu_callback(on ? &harness::ImuRecorder::Callback : nullptr, nullptr),
                0);
    }
  }

  std::vector<int64_t> Counts(Kind kind) {
    std::vector<int64_t> counts;
    if (kind == Kind::Pose) {
      for (const harness::PoseCall& call : poses().calls()) {
        counts.push_back(call.count);
      }
    } else {
      for (const harness::ImuCall& call : imu().calls()) {
        counts.push_back(call.count);
      }
    }
    return counts;
  }

  bool WaitFor(Kind kind, size_t calls) {
    return kind == Kind::Pose ? poses().WaitFor(calls) : imu().WaitFor(calls);
  }
};

// The other kind's callback stays registered and marks how far the reader has got.
TEST_P(NullRegistrationTest, StopsThatKindFromTheNextSampleWhileCountingGoesOn) {
  const Kind kind = GetParam().kind;
  const Kind marker = kind == Kind::Pose ? Kind::Imu : Kind::Pose;
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  Register(lib, kind, true);
  Register(lib, marker, true);
  ASSERT_EQ(lib.initial(2, 1), 0);

  Send(device, kind);
  ASSERT_TRUE(WaitFor(kind, 1));
  Register(lib, kind, false);
  Send(device, kind);
  Send(device, marker);
  ASSERT_TRUE(WaitFor(marker, 1));
  Register(lib, kind, true);
  Send(device, kind);
  ASSERT_TRUE(WaitFor(kind, 2));

  EXPECT_THAT(Counts(kind), testing::ElementsAre(0, 2));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NullRegistrationTest,
                         testing::Values(KindRow{"Pose", Kind::Pose}, KindRow{"Imu", Kind::Imu}),
                         harness::RowName<KindRow>);

// Two registrations replacing each other; each callback checks that it got its own user pointer.
struct RacingCallbacks {
  std::atomic<int> calls{0};
  std::atomic<int> foreignUserData{0};
  std::atomic<int> errors{0};
};
RacingCallbacks gPoseA, gPoseB, gImuA, gImuB;
int gMarkerA = 0;
int gMarkerB = 0;

void Check(RacingCallbacks& callbacks, const void* userData, const int* own) {
  callbacks.calls.fetch_add(1);
  if (userData != own) {
    callbacks.foreignUserData.fetch_add(1);
  }
}

template <RacingCallbacks* kCallbacks, int* kMarker>
void SDQ_CALL RacingPose(int32_t count, const float*, const float*, const float (*)[3], double,
                         double, void* userData) {
  if (count < 0) {
    kCallbacks->errors.fetch_add(1);
    return;
  }
  Check(*kCallbacks, userData, kMarker);
}

template <RacingCallbacks* kCallbacks, int* kMarker>
void SDQ_CALL RacingImu(uint32_t, const uint8_t*, const uint8_t*, const void*, double, double,
                        double, void* userData) {
  Check(*kCallbacks, userData, kMarker);
}

using RegistrationRaceTest = harness::LibraryScenario;

TEST_F(RegistrationRaceTest, ACallbackAlwaysGetsTheUserPointerRegisteredWithIt) {
  AddDevice(harness::DeviceOptions(Framing::V1_2, 2000, 2000));
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);

  std::atomic<bool> done{false};
  const auto registerInALoop = [&](PoseCallback poseCallback, ImuCallback imuCallback,
                                   int* marker) {
    while (!done.load()) {
      lib.register_pose_callback(poseCallback, marker);
      lib.register_imu_callback(imuCallback, marker);
    }
  };
  std::thread a(registerInALoop, &RacingPose<&gPoseA, &gMarkerA>, &RacingImu<&gImuA, &gMarkerA>,
                &gMarkerA);
  std::thread b(registerInALoop, &RacingPose<&gPoseB, &gMarkerB>, &RacingImu<&gImuB, &gMarkerB>,
                &gMarkerB);
  constexpr int kEnough = 500;
  const bool enough = harness::WaitUntil([&] {
    return gPoseA.calls >= kEnough && gPoseB.calls >= kEnough && gImuA.calls >= kEnough &&
           gImuB.calls >= kEnough;
  });
  done = true;
  a.join();
  b.join();
  lib.register_pose_callback(nullptr, nullptr);
  lib.register_imu_callback(nullptr, nullptr);

  EXPECT_TRUE(enough) << "pose A " << gPoseA.calls << ", pose B " << gPoseB.calls << ", IMU A "
                      << gImuA.calls << ", IMU B " << gImuB.calls;
  for (const RacingCallbacks* callbacks : {&gPoseA, &gPoseB, &gImuA, &gImuB}) {
    EXPECT_EQ(callbacks->foreignUserData, 0);
  }
  EXPECT_EQ(gPoseA.errors + gPoseB.errors, 0) << "no read error was expected";
}

// ---- The largest gap between poses ------------------------------------------------------------

constexpr char kGapPrefix[] = "Max interval of bulk frames: ";
constexpr char kGapSuffix[] = " (ns)";

// The values of the gap lines in the order they were logged.
std::vector<double> LoggedMaxima(const harness::LogFile& log) {
  std::vector<double> maxima;
  const std::string prefix = kGapPrefix;
  const std::string suffix = kGapSuffix;
  for (const harness::LogEntry& entry : log.Entries()) {
    if (entry.message.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    EXPECT_EQ(entry.level, 'I') << entry.message;
    const size_t end = entry.message.size() - suffix.size();
    EXPECT_EQ(entry.message.substr(end), suffix) << entry.message;
    const std::string number = entry.message.substr(prefix.size(), end - prefix.size());
    maxima.push_back(std::strtod(number.c_str(), nullptr));
  }
  return maxima;
}

double Ns(Clock::duration duration) {
  return static_cast<double>(std::chrono::nanoseconds(duration).count());
}

// A pause longer than a logged gap, so that the next gap is surely a new maximum.
milliseconds LongerThan(double gapNs, milliseconds atLeast) {
  const auto longer = milliseconds(static_cast<int64_t>(gapNs / 1e6) + 100);
  return std::max(longer, atLeast);
}

class GapStatisticTest : public harness::LibraryScenario {
 protected:
  void SetUp() override {
    device_ = &AddDevice();
    lib_ = &LoadLibrary();
    lib_->register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
    ASSERT_EQ(lib_->initial(2, 1), 0);
  }

  // The gap line of a pose is written before its callback runs.
  void SendPoseAndAwaitIt() {
    const size_t before = poses().size();
    device_->SendPose({});
    ASSERT_TRUE(poses().WaitFor(before + 1));
  }

  emulator::Device* device_ = nullptr;
  const harness::Api* lib_ = nullptr;
};

// Without a pose callback the poses are still counted and timed. An IMU sample after each pose,
// delivered in order, tells when the pose has been handled.
using UnwatchedGapStatisticTest = harness::LibraryScenario;

TEST_F(UnwatchedGapStatisticTest, RunsWithoutAPoseCallback) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  lib.register_imu_callback(&harness::ImuRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);

  device.SendPose({});
  device.SendImu({});
  ASSERT_TRUE(imu().WaitFor(1));
  EXPECT_THAT(LoggedMaxima(log()), testing::IsEmpty());
  device.SendPose({});
  device.SendImu({});
  ASSERT_TRUE(imu().WaitFor(2));
  EXPECT_THAT(LoggedMaxima(log()), testing::SizeIs(1));
}

TEST_F(GapStatisticTest, TheFirstPoseSinceLoadIsNeverLoggedLaterNewMaximaAre) {
  // A first gap long enough that it would be logged if it counted.
  std::this_thread::sleep_for(milliseconds(300));
  const Clock::time_point start = Clock::now();
  SendPoseAndAwaitIt();
  EXPECT_THAT(LoggedMaxima(log()), testing::IsEmpty());

  SendPoseAndAwaitIt();
  const std::vector<double> first = LoggedMaxima(log());
  ASSERT_EQ(first.size(), 1u) << "any gap is above the largest one of a fresh run, 0";
  const milliseconds pause = LongerThan(first[0], milliseconds(200));
  std::this_thread::sleep_for(pause);
  SendPoseAndAwaitIt();
  const std::vector<double> second = LoggedMaxima(log());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_GE(second[1], Ns(pause));

  // A burst: whatever its gaps, only ones above every earlier gap are logged.
  for (int i = 0; i < 30; ++i) {
    device_->SendPose({});
  }
  ASSERT_TRUE(poses().WaitFor(33));
  const double seenNs = Ns(Clock::now() - start);
  const std::vector<double> maxima = LoggedMaxima(log());
  for (size_t i = 0; i < maxima.size(); ++i) {
    EXPECT_GT(maxima[i], 0.0);
    EXPECT_LE(maxima[i], seenNs);
    if (i > 0) {
      EXPECT_GT(maxima[i], maxima[i - 1]) << "line " << i << " is no new maximum";
    }
  }
}

TEST_F(GapStatisticTest, AGapAboveTwoSecondsCountsAsNoneAndTheNextIsMeasuredFromItsPose) {
  SendPoseAndAwaitIt();
  SendPoseAndAwaitIt();
  const std::vector<double> first = LoggedMaxima(log());
  ASSERT_EQ(first.size(), 1u);

  std::this_thread::sleep_for(milliseconds(2500));
  SendPoseAndAwaitIt();
  EXPECT_EQ(LoggedMaxima(log()).size(), 1u) << "a gap of more than 2 s is not logged";

  // Measured from the late pose this gap is a new maximum; measured from the one before, it
  // would be above 2 s again.
  const milliseconds pause = LongerThan(first[0], milliseconds(150));
  std::this_thread::sleep_for(pause);
  SendPoseAndAwaitIt();
  const std::vector<double> maxima = LoggedMaxima(log());
  ASSERT_EQ(maxima.size(), 2u);
  EXPECT_GE(maxima[1], Ns(pause));
  EXPECT_LT(maxima[1], 2e9);
}

TEST_F(GapStatisticTest, ANewRunMeasuresItsFirstGapFromTheStartOfItsReader) {
  SendPoseAndAwaitIt();
  std::this_thread::sleep_for(milliseconds(600));
  SendPoseAndAwaitIt();
  ASSERT_EQ(LoggedMaxima(log()).size(), 1u);
  // Time since the last pose of the first run, which the new run must not measure from.
  std::this_thread::sleep_for(milliseconds(600));

  ASSERT_EQ(lib_->release(), 0);
  const Clock::time_point reopening = Clock::now();
  ASSERT_EQ(lib_->initial(2, 1), 0);
  SendPoseAndAwaitIt();
  const double seenNs = Ns(Clock::now() - reopening);

  // Most likely below the first run's 600 ms, and logged all the same.
  const std::vector<double> maxima = LoggedMaxima(log());
  ASSERT_EQ(maxima.size(), 2u) << "the new run's largest gap starts at 0";
  EXPECT_GT(maxima[1], 0.0);
  EXPECT_LE(maxima[1], seenNs) << "measured from before the new run";
}

}  // namespace
