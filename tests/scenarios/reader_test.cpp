// The reader thread as a host sees it: which frames of each protocol version reach the callbacks,
// end a waiting command, print the eye-pose notice or are dropped without a trace; and how read
// failures are logged, reported to the pose callback, suppressed and paced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "emulator/commands.h"
#include "harness/device_publication.h"
#include "harness/library_scenario.h"
#include "harness/log_filter.h"
#include "harness/replies.h"
#include "harness/row_name.h"
#include "harness/stdout_capture.h"
#include "harness/wire_bytes.h"

namespace {

using emulator::Framing;
using harness::Error;
using harness::Info;
using harness::LogEntry;
using testing::Each;
using testing::ElementsAre;
using Clock = std::chrono::steady_clock;

constexpr char kEyePoseNotice[] = "[Eye Pose] received\n";
constexpr char kReadFailed[] = "WinUSBBulkRead failed";

// Device times that tell the samples of a test apart.
constexpr uint64_t kFrameTime = 1000;
constexpr uint64_t kMarkerTime = 2000;

emulator::PoseSample PoseAt(uint64_t time) {
  emulator::PoseSample pose;
  pose.timestamp = time;
  pose.position[0] = static_cast<float>(time);
  return pose;
}

emulator::ImuSample ImuAt(uint64_t time) {
  emulator::ImuSample imu;
  imu.timestamp = static_cast<int64_t>(time);
  return imu;
}

// The log prints the code as a signed number.
std::string ReadFailure(uint32_t code) {
  return std::string(kReadFailed) + " (" + std::to_string(static_cast<int32_t>(code)) + ")";
}

std::string Suffix(Framing framing) { return "V1_" + std::to_string(static_cast<int>(framing)); }

// ---- Dispatch ---------------------------------------------------------------------------------

// While a get_vr_mode waits, the test sends one frame; its effect shows in the callbacks, on
// standard output, or in what the waiting command receives.
enum class Effect { Response, Imu, Pose, EyePose, Dropped };

// What the frames under test carry where a response would be, and what the test answers after
// them: a frame wrongly taken for a response shows as the wrong mode.
constexpr int32_t kModeInFrame = 5;
constexpr int32_t kModeAnswered = 3;

std::vector<uint8_t> VrModeAnswer(int32_t mode) {
  return harness::Message(harness::ResponseCode(emulator::kCmdGetVrMode), emulator::IntReply(mode));
}

// How long a command must go on waiting after a frame that is not its response.
constexpr std::chrono::milliseconds kStillWaiting{500};

const LogEntry kMatchingAnswer = Info("Received command 18 for command 18 Received Length 4");

struct DispatchRow {
  std::string name;
  Framing framing;
  std::function<void(emulator::Device&)> send;
  Effect effect;
  // What the waiting get_vr_mode logs and stores; it returns 0 when the mode is above 0.
  LogEntry received = kMatchingAnswer;
  int mode = kModeAnswered;
};

std::vector<uint8_t> WithByte(std::vector<uint8_t> frame, size_t at, uint8_t value) {
  frame[at] = value;
  return frame;
}

std::vector<DispatchRow> DispatchRows() {
  std::vector<DispatchRow> rows;
  for (const Framing framing : harness::kAllFramings) {
    const std::string suffix = Suffix(framing);
    const std::vector<uint8_t> answer = VrModeAnswer(kModeInFrame);
    rows.push_back({"Imu" + suffix, framing,
                    [](emulator::Device& device) { device.SendImu(ImuAt(kFrameTime)); },
                    Effect::Imu});
    rows.push_back({"Pose" + suffix, framing,
                    [](emulator::Device& device) { device.SendPose(PoseAt(kFrameTime)); },
                    Effect::Pose});
    rows.push_back({"EyePose" + suffix, framing,
                    [](emulator::Device& device) { device.SendEyePose(); }, Effect::EyePose});
    rows.push_back({"Type30" + suffix, framing,
                    harness::SendBytes(harness::Frame(framing, 30, answer)), Effect::Dropped});
    rows.push_back({"Response" + suffix, framing,
                    harness::SendBytes(harness::CommandFrame(framing, answer)), Effect::Response,
                    kMatchingAnswer, kModeInFrame});
    if (framing != Framing::V1_0) {
      rows.push_back({"UnknownType99" + suffix, framing,
                      harness::SendBytes(harness::Frame(framing, 99, answer)), Effect::Dropped});
    }
  }
  // 1.0: whatever is not a stream packet is a response, the whole transfer its message.
  rows.push_back({"ZeroFirstByteV1_0", Framing::V1_0,
                  harness::SendBytes(harness::Message(0, emulator::IntReply(kModeInFrame))),
                  Effect::Response, Error("Received command 255 for command 18 Received Length 4"),
                  -1});
  rows.push_back({"EmptyTransferV1_0", Framing::V1_0, harness::SendBytes({}), Effect::Response,
                  Error("Received command 255 for command 18 Received Length 0"), -1});
  rows.push_back(
      {"ShortResponseV1_0", Framing::V1_0,
       harness::SendBytes({harness::ResponseCode(emulator::kCmdGetVrMode), 4, 0, kModeInFrame}),
       Effect::Response, kMatchingAnswer, kModeInFrame});
  // 1.1 takes the type from byte 0, so a frame laid out as in 1.2 has the unknown type 1.
  rows.push_back({"PoseLaidOutAsIn1_2V1_1", Framing::V1_1,
                  harness::SendBytes(WithByte(harness::Frame(Framing::V1_1, 1, {}), 1, 84)),
                  Effect::Dropped});
  // 1.2: a frame whose marker is not 1 is dropped whatever its type.
  rows.push_back({"BadMarkerResponseV1_2", Framing::V1_2,
                  harness::SendBytes(WithByte(
                      harness::CommandFrame(Framing::V1_2, VrModeAnswer(kModeInFrame)), 0, 0)),
                  Effect::Dropped});
  rows.push_back({"BadMarkerPoseV1_2", Framing::V1_2,
                  harness::SendBytes(WithByte(harness::Frame(Framing::V1_2, 84, {}), 0, 2)),
                  Effect::Dropped});
  rows.push_back({"BadMarkerImuV1_2", Framing::V1_2,
                  harness::SendBytes(WithByte(harness::Frame(Framing::V1_2, 83, {}), 0, 83)),
                  Effect::Dropped});
  return rows;
}

class DispatchTest : public harness::LibraryScenario,
                     public testing::WithParamInterface<DispatchRow> {};

TEST_P(DispatchTest, HandsEachFrameToWhatItsTypeSaysAndNothingElse) {
  const DispatchRow& row = GetParam();
  emulator::Device& device = AddDevice(harness::DeviceOptions(row.framing));
  device.QueueReply(emulator::kCmdGetVrMode, harness::NoReply());
  const harness::StdoutCapture output(WorkPath("stdout.txt"));
  const harness::Api& lib = LoadLibrary();
  int host = 0;
  lib.register_pose_callback(&harness::PoseRecorder::Callback, &host);
  lib.register_imu_callback(&harness::ImuRecorder::Callback, &host);
  ASSERT_EQ(lib.initial(harness::VersionArgument(row.framing), 1), 0);
  int mode = 0;
  std::future<int> query = std::async(std::launch::async, [&] { return lib.get_vr_mode(&mode); });
  ASSERT_TRUE(device.WaitForOutTransfers(1, harness::kGenerousWait));

  row.send(device);
  // Frames are read in order: once these two have arrived, the frame under test was handled.
  device.SendPose(PoseAt(kMarkerTime));
  device.SendImu(ImuAt(kMarkerTime));
  const size_t poseCount = row.effect == Effect::Pose ? 2 : 1;
  const size_t imuCount = row.effect == Effect::Imu ? 2 : 1;
  ASSERT_TRUE(poses().WaitFor(poseCount));
  ASSERT_TRUE(imu().WaitFor(imuCount));
  if (row.effect != Effect::Response) {
    // A frame wrongly taken for a response would have ended the wait by now.
    EXPECT_EQ(query.wait_for(kStillWaiting), std::future_status::timeout);
    device.SendRaw(harness::CommandFrame(row.framing, VrModeAnswer(kModeAnswered)));
  }
  const int result =
      harness::ReturnsWithin("get_vr_mode()", harness::kGenerousWait, [&] { return query.get(); });

  EXPECT_EQ(result, row.mode > 0 ? 0 : 1);
  EXPECT_EQ(mode, row.mode);
  // Dropped frames leave no line; a second pose adds only the gap statistic.
  std::vector<LogEntry> logged = harness::EntriesAfter(log(), "Exit from initial");
  logged.erase(std::remove_if(logged.begin(), logged.end(),
                              [](const LogEntry& entry) {
                                return entry.message.find("Max interval") != std::string::npos;
                              }),
               logged.end());
  EXPECT_THAT(logged, ElementsAre(row.received));

  // The counters count only their own kind: the markers' counts show what came before them.
  const std::vector<harness::PoseCall> poseCalls = poses().calls();
  ASSERT_EQ(poseCalls.size(), poseCount);
  EXPECT_EQ(poseCalls.front().deviceTime,
            static_cast<double>(poseCount == 2 ? kFrameTime : kMarkerTime));
  EXPECT_EQ(poseCalls.back().deviceTime, static_cast<double>(kMarkerTime));
  EXPECT_EQ(poseCalls.back().count, static_cast<int32_t>(poseCount - 1));
  const std::vector<harness::ImuCall> imuCalls = imu().calls();
  ASSERT_EQ(imuCalls.size(), imuCount);
  EXPECT_EQ(imuCalls.front().deviceTime,
            static_cast<double>(imuCount == 2 ? kFrameTime : kMarkerTime));
  EXPECT_EQ(imuCalls.back().deviceTime, static_cast<double>(kMarkerTime));
  EXPECT_EQ(imuCalls.back().count, static_cast<uint32_t>(imuCount - 1));
  EXPECT_EQ(output.Count(kEyePoseNotice), row.effect == Effect::EyePose ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, DispatchTest, testing::ValuesIn(DispatchRows()),
                         harness::RowName<DispatchRow>);

// A read shorter than the frame is read at the frame's offsets all the same: 1.0 clears the buffer
// before every read, 1.1 and 1.2 keep what the frame before left in it.
struct ShortReadRow {
  std::string name;
  Framing framing;
  std::vector<uint8_t> header;  // the bytes that arrive: a pose packet's marker and type
  uint64_t timeRead;            // the second pose's device time as the host gets it
};

class ShortReadTest : public harness::LibraryScenario,
                      public testing::WithParamInterface<ShortReadRow> {};

TEST_P(ShortReadTest, IsDeliveredFromWhatTheBufferHolds) {
  const ShortReadRow& row = GetParam();
  emulator::Device& device = AddDevice(harness::DeviceOptions(row.framing));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(harness::VersionArgument(row.framing), 1), 0);

  device.SendPose(PoseAt(kFrameTime));
  device.SendRaw(row.header);

  ASSERT_TRUE(poses().WaitFor(2));
  const harness::PoseCall second = poses().calls()[1];
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(second.deviceTime, static_cast<double>(row.timeRead));
  ASSERT_TRUE(second.position.has_value());
  EXPECT_EQ((*second.position)[0], static_cast<float>(row.timeRead));
}

INSTANTIATE_TEST_SUITE_P(Versions, ShortReadTest,
                         testing::Values(ShortReadRow{"V1_0", Framing::V1_0, {2}, 0},
                                         ShortReadRow{"V1_1", Framing::V1_1, {84}, kFrameTime},
                                         ShortReadRow{"V1_2", Framing::V1_2, {1, 84}, kFrameTime},
                                         // On USB a whole packet of 512 bytes: the device must end
                                         // the transfer with a zero-length packet.
                                         ShortReadRow{"WholePacketV1_1", Framing::V1_1,
                                                      WithByte(std::vector<uint8_t>(512), 0, 84),
                                                      0}),
                         harness::RowName<ShortReadRow>);

// ---- Read failures ----------------------------------------------------------------------------

// An error notification: the negated code, no vectors, no times and no user pointer. The count is
// negative whatever the code: codes of 2^31 and above are negated as 2^31 - 1.
void ExpectNotification(const harness::PoseCall& call, uint32_t code) {
  constexpr uint32_t kLargest = 0x7FFFFFFF;
  EXPECT_EQ(call.count, -static_cast<int32_t>(code > kLargest ? kLargest : code));
  EXPECT_FALSE(call.vectors.has_value());
  EXPECT_EQ(call.deviceTime, 0.0);
  EXPECT_EQ(call.hostTime, 0.0);
  EXPECT_EQ(call.userData, nullptr);
}

struct ErrorRow {
  const char* name;
  uint32_t code;
};

class ReportedReadErrorTest : public harness::LibraryScenario,
                              public testing::WithParamInterface<ErrorRow> {};

TEST_P(ReportedReadErrorTest, IsLoggedAndReportedToThePoseCallbackEveryTime) {
  const uint32_t code = GetParam().code;
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  int host = 0;
  lib.register_pose_callback(&harness::PoseRecorder::Callback, &host);
  ASSERT_EQ(lib.initial(2, 1), 0);

  // The device serves injected failures before anything queued: each pose comes after them.
  device.InjectReadErrors(code, 3);
  device.SendPose(PoseAt(kFrameTime));
  ASSERT_TRUE(poses().WaitFor(4));
  device.InjectReadErrors(code, 1);
  device.SendPose(PoseAt(kMarkerTime));
  ASSERT_TRUE(poses().WaitFor(6));

  const std::vector<harness::PoseCall> calls = poses().calls();
  ASSERT_EQ(calls.size(), 6u);
  for (size_t at = 0; at < 3; ++at) {
    SCOPED_TRACE("failure before the first pose, #" + std::to_string(at));
    ExpectNotification(calls[at], code);
    EXPECT_FALSE(calls[at].orientation.has_value());
    EXPECT_FALSE(calls[at].position.has_value());
  }
  EXPECT_EQ(calls[3].count, 0);
  EXPECT_EQ(calls[3].userData, &host);
  {
    SCOPED_TRACE("failure after a pose");
    ExpectNotification(calls[4], code);
    // It points where the last pose lay in the receive buffer.
    EXPECT_EQ(calls[4].poseAddress, calls[3].poseAddress);
    EXPECT_EQ(calls[4].positionAddress, static_cast<const uint8_t*>(calls[3].poseAddress) + 16);
  }
  EXPECT_EQ(calls[5].count, 1);
  EXPECT_THAT(harness::EntriesContaining(log(), kReadFailed),
              ElementsAre(Error(ReadFailure(code)), Error(ReadFailure(code)),
                          Error(ReadFailure(code)), Error(ReadFailure(code))));
}

INSTANTIATE_TEST_SUITE_P(Codes, ReportedReadErrorTest,
                         testing::Values(ErrorRow{"GenFailure31", 31},
                                         ErrorRow{"InvalidParameter87", 87},
                                         ErrorRow{"OperationAborted995", 995},
                                         ErrorRow{"HresultStyle8007001F", 0x8007001Fu},
                                         ErrorRow{"TopBitAlone80000000", 0x80000000u},
                                         ErrorRow{"AllBitsFFFFFFFF", 0xFFFFFFFFu},
                                         ErrorRow{"DeviceNotConnected1167", 1167}),
                         harness::RowName<ErrorRow>);

// Errors 22 and 997 are reported once, then not again until a read succeeds.
class SuppressedReadErrorTest : public harness::LibraryScenario,
                                public testing::WithParamInterface<ErrorRow> {
 protected:
  void SetUp() override {
    device_ = &AddDevice();
    const harness::Api& lib = LoadLibrary();
    lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
    ASSERT_EQ(lib.initial(2, 1), 0);
  }

  emulator::Device& device() { return *device_; }
  uint32_t code() const { return GetParam().code; }

 private:
  emulator::Device* device_ = nullptr;
};

TEST_P(SuppressedReadErrorTest, ARunGivesOneLineAndOneNotificationUntilAReadSucceeds) {
  device().InjectReadErrors(code(), 5);
  device().SendPose(PoseAt(kFrameTime));
  ASSERT_TRUE(poses().WaitFor(2));
  device().InjectReadErrors(code(), 4);
  device().SendPose(PoseAt(kMarkerTime));
  ASSERT_TRUE(poses().WaitFor(4));

  const std::vector<harness::PoseCall> calls = poses().calls();
  ASSERT_EQ(calls.size(), 4u);
  ExpectNotification(calls[0], code());
  EXPECT_EQ(calls[1].deviceTime, static_cast<double>(kFrameTime));
  ExpectNotification(calls[2], code());
  EXPECT_EQ(calls[3].deviceTime, static_cast<double>(kMarkerTime));
  EXPECT_THAT(harness::EntriesContaining(log(), kReadFailed),
              ElementsAre(Error(ReadFailure(code())), Error(ReadFailure(code()))));
}

TEST_P(SuppressedReadErrorTest, AnotherErrorInBetweenIsReportedButDoesNotEndTheSilence) {
  device().InjectReadErrors(code(), 3);
  ASSERT_TRUE(log().WaitFor(ReadFailure(code())));
  device().InjectReadErrors(31, 1);
  ASSERT_TRUE(log().WaitFor(ReadFailure(31)));
  device().InjectReadErrors(code(), 3);
  device().SendPose(PoseAt(kFrameTime));
  ASSERT_TRUE(poses().WaitFor(3));

  const std::vector<harness::PoseCall> calls = poses().calls();
  ASSERT_EQ(calls.size(), 3u);
  ExpectNotification(calls[0], code());
  ExpectNotification(calls[1], 31);
  EXPECT_EQ(calls[2].count, 0);
  EXPECT_THAT(harness::EntriesContaining(log(), kReadFailed),
              ElementsAre(Error(ReadFailure(code())), Error(ReadFailure(31))));
}

INSTANTIATE_TEST_SUITE_P(Codes, SuppressedReadErrorTest,
                         testing::Values(ErrorRow{"BadCommand22", 22},
                                         ErrorRow{"IoPending997", 997}),
                         harness::RowName<ErrorRow>);

// A short burst of read errors is read through without a pause: the frame behind it comes within
// milliseconds. A pause that grew with the count of failures held such a pose back by seconds.
struct BurstRow {
  const char* name;
  uint32_t code;
  unsigned count;
  size_t notifications;  // 22 and 997 are reported once a run
};

class ReadErrorBurstTest : public harness::LibraryScenario,
                           public testing::WithParamInterface<BurstRow> {};

TEST_P(ReadErrorBurstTest, HoldsUpTheNextPoseByNoMoreThanMilliseconds) {
  // Far above what reading through the burst takes under load, far below what the old pauses
  // added (1.5 s after 20 failures, 4.5 s after 50).
  constexpr std::chrono::milliseconds kAtMost{500};
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);

  const Clock::time_point injected = Clock::now();
  device.InjectReadErrors(GetParam().code, GetParam().count);
  device.SendPose(PoseAt(kFrameTime));
  ASSERT_TRUE(poses().WaitFor(GetParam().notifications + 1, std::chrono::seconds(30)));

  const harness::PoseCall pose = poses().calls().back();
  ASSERT_EQ(pose.deviceTime, static_cast<double>(kFrameTime));
  const Clock::time_point delivered(std::chrono::nanoseconds(static_cast<int64_t>(pose.hostTime)));
  EXPECT_LT(delivered - injected, kAtMost);
}

INSTANTIATE_TEST_SUITE_P(Bursts, ReadErrorBurstTest,
                         testing::Values(BurstRow{"FiftyOf22", 22, 50, 1},
                                         BurstRow{"TwentyOf31", 31, 20, 20}),
                         harness::RowName<BurstRow>);

using UnplugTest = harness::LibraryScenario;

TEST_F(UnplugTest, ReadsFailAgainAndAgainWithoutHoldingACoreAndReleaseEndsThem) {
  // Far below what a reader that retries at once produces, far above a paced one.
  constexpr double kMaxFailuresPerSecond = 200;
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);

  const Clock::time_point unplugged = Clock::now();
  device.Disconnect();
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return harness::EntriesContaining(log(), kReadFailed).size() >= 3; }));
  // The rate shows only over a while; load only makes it lower.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(
      harness::ReturnsWithin("release()", std::chrono::seconds(5), [&] { return lib.release(); }),
      0);
  const double seconds = std::chrono::duration<double>(Clock::now() - unplugged).count();

  const std::vector<LogEntry> failures = harness::EntriesContaining(log(), kReadFailed);
  // On a USB bus (the libusb backend) the reads the pull catches fail there first, as I/O errors,
  // until usbcore has removed the device; from then on, on every transport, it is not connected.
  const auto removed = std::find_if(failures.begin(), failures.end(), [](const LogEntry& entry) {
    return entry.message != ReadFailure(1117);
  });
  if (harness::kPublishingBackend != std::string("libusb")) {
    EXPECT_EQ(removed, failures.begin()) << "only a USB bus has transfers to fail on";
  }
  EXPECT_THAT(std::vector<LogEntry>(removed, failures.end()),
              testing::AllOf(testing::Not(testing::IsEmpty()), Each(Error(ReadFailure(1167)))));
  EXPECT_LE(static_cast<double>(failures.size()), kMaxFailuresPerSecond * seconds);
  const std::vector<harness::PoseCall> calls = poses().calls();
  ASSERT_EQ(calls.size(), failures.size()) << "every failure also reaches the pose callback";
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(ReadFailure(static_cast<uint32_t>(-calls[i].count)), failures[i].message);
  }
}

}  // namespace
