// Starting, stopping and querying VR mode: what each export returns, what it sends, and the state
// it leaves for the next call, across release and a new initial too; and the prediction value,
// which is logged and changes no pose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/commands.h"
#include "harness/library_scenario.h"
#include "harness/log_levels.h"
#include "harness/received_requests.h"
#include "harness/replies.h"
#include "harness/row_name.h"

namespace {

using emulator::Reply;
using harness::Error;
using harness::Info;
using harness::LogEntry;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint8_t kGet = emulator::kCmdGetVrMode;
constexpr uint8_t kStart = emulator::kCmdStartVrMode;
constexpr uint8_t kStop = emulator::kCmdStopVrMode;

// Wraps a 32-bit status in a well-formed reply. For start and stop 0 means success and any other
// value a refusal; for get_vr_mode the number is the mode itself.
Reply IntAnswer(int32_t value) { return harness::PayloadReply(emulator::IntReply(value)); }

// Leaves the library loaded but not yet opened, so a test can call an export before initial. Tests
// that need the device call Open themselves, and may do so again after release.
class VrModeTest : public harness::LibraryScenario {
 protected:
  void SetUp() override {
    device_ = &AddDevice();
    lib_ = &LoadLibrary();
  }

  void Open() { ASSERT_EQ(lib_->initial(2, 1), 0); }

  emulator::Device* device_ = nullptr;
  const harness::Api* lib_ = nullptr;
};

// ---- stop -------------------------------------------------------------------------------------

TEST_F(VrModeTest, StopBeforeAnyStartReturnsOneAndSendsNothing) {
  EXPECT_EQ(lib_->stop(), 1) << "before initial";
  Open();
  // Counted after Open, so whatever initial logs is left out and only the next stop is measured.
  const size_t linesBefore = log().Lines().size();

  EXPECT_EQ(lib_->stop(), 1);

  // Covers both stops and the initial between them: none of the three sends a command.
  EXPECT_THAT(device_->OutTransfers(), IsEmpty());
  EXPECT_EQ(log().Lines().size(), linesBefore) << "no message either";
}

// Starts are not counted. The second one is sent again, yet a single stop clears the state, and
// the next stop returns 1 without reaching the device, hence one kStop in the list.
TEST_F(VrModeTest, StartTwiceSendsTwiceAndOneStopEndsIt) {
  Open();

  EXPECT_EQ(lib_->start(), 0);
  EXPECT_EQ(lib_->start(), 0);
  EXPECT_EQ(lib_->stop(), 0);
  EXPECT_EQ(lib_->stop(), 1);

  EXPECT_THAT(harness::ReceivedCommands(*device_), ElementsAre(kStart, kStart, kStop));
  EXPECT_FALSE(device_->vrMode());
}

// One bad answer to a start or stop command. The errors are the full list of 'E' entries the run
// may leave, so an empty list means that a refusal by status is not logged as an error.
struct FailingAnswerRow {
  const char* name;
  Reply answer;
  std::vector<LogEntry> errors;
};

// The codes in the WrongCode messages add up to 255 with the command sent: 235 for 20 here, 234
// for 21 in the stop table.
const std::vector<FailingAnswerRow> kFailingStartAnswers = {
    {"NonZero", IntAnswer(7), {}},
    {"MinusOne", IntAnswer(-1), {}},
    {"EmptyPayload",
     harness::EmptyReply(),
     {Error("SendEmptyCommandWithIntReturn: invalid payload size")}},
    {"WrongCode",
     harness::CodedReply(kStart),
     {Error("Received command 235 for command 20 Received Length 4")}},
};

const std::vector<FailingAnswerRow> kFailingStopAnswers = {
    {"NonZero", IntAnswer(3), {}},
    {"EmptyPayload",
     harness::EmptyReply(),
     {Error("SendEmptyCommandWithIntReturn: invalid payload size")}},
    {"WrongCode",
     harness::CodedReply(kStop),
     {Error("Received command 234 for command 21 Received Length 4")}},
};

class FailedStartTest : public VrModeTest, public testing::WithParamInterface<FailingAnswerRow> {};

TEST_P(FailedStartTest, ReturnsOneAndLeavesVrModeNotStarted) {
  Open();
  device_->QueueReply(kStart, GetParam().answer);

  EXPECT_EQ(lib_->start(), 1);
  // The result of stop reveals the state: 1, with no kStop received, means that the failed start
  // did not mark VR mode as started.
  EXPECT_EQ(lib_->stop(), 1) << "still not started";

  EXPECT_THAT(harness::ReceivedCommands(*device_), ElementsAre(kStart));
  EXPECT_EQ(harness::EntriesAtLevel(log(), 'E'), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedStartTest, testing::ValuesIn(kFailingStartAnswers),
                         harness::RowName<FailingAnswerRow>);

// A failed start does not set the started state, but does not clear it either: the stop that
// follows is still sent and succeeds.
TEST_F(VrModeTest, AFailedStartAfterASuccessfulOneLeavesVrModeStarted) {
  Open();
  ASSERT_EQ(lib_->start(), 0);
  // Queued only after the first start, which would otherwise consume this refusal.
  device_->QueueReply(kStart, IntAnswer(7));

  EXPECT_EQ(lib_->start(), 1);
  EXPECT_EQ(lib_->stop(), 0);

  EXPECT_THAT(harness::ReceivedCommands(*device_), ElementsAre(kStart, kStart, kStop));
}

class FailedStopTest : public VrModeTest, public testing::WithParamInterface<FailingAnswerRow> {};

// Unlike a failed start, a failed stop changes the state: it is cleared whatever the device
// answers, so the second stop sends nothing and the device sees one kStop.
TEST_P(FailedStopTest, ReturnsOneAndStillEndsVrModeOnTheHostsSide) {
  Open();
  ASSERT_EQ(lib_->start(), 0);
  device_->QueueReply(kStop, GetParam().answer);

  EXPECT_EQ(lib_->stop(), 1);
  EXPECT_EQ(lib_->stop(), 1) << "no longer started: nothing to stop";

  EXPECT_THAT(harness::ReceivedCommands(*device_), ElementsAre(kStart, kStop));
  EXPECT_EQ(harness::EntriesAtLevel(log(), 'E'), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedStopTest, testing::ValuesIn(kFailingStopAnswers),
                         harness::RowName<FailingAnswerRow>);

// ---- Across release and initial ---------------------------------------------------------------

TEST_F(VrModeTest, StartedSurvivesReleaseAndANewInitial) {
  Open();
  ASSERT_EQ(lib_->start(), 0);
  // Release sends no stop of its own; the only kStop received comes from the explicit call below.
  ASSERT_EQ(lib_->release(), 0);
  Open();

  EXPECT_EQ(lib_->stop(), 0);

  EXPECT_THAT(harness::ReceivedCommands(*device_), ElementsAre(kStart, kStop));
}

TEST_F(VrModeTest, TheWatchdogStaysArmedAcrossReleaseAndANewInitial) {
  // The device sends nothing: only the watchdog can notice that.
  Open();
  ASSERT_EQ(lib_->start(), 0);
  // No start follows the second initial, so the watchdog has only the start before release to rely
  // on.
  ASSERT_EQ(lib_->release(), 0);
  Open();

  EXPECT_TRUE(log().WaitFor("Pose data stopped, need to restart VR Mode"));
}

// ---- get_vr_mode ------------------------------------------------------------------------------

struct VrModeQueryRow {
  const char* name;
  bool open;
  Reply answer;
  // What the caller's int holds afterwards. It is written on failure too: -1 when no value could
  // be read, otherwise the device's number, even a negative one such as -5.
  int stored;
  int result;
  std::vector<LogEntry> errors;
};

class VrModeQueryTest : public VrModeTest, public testing::WithParamInterface<VrModeQueryRow> {};

TEST_P(VrModeQueryTest, StoresTheReportedModeAndSucceedsOnlyAboveZero) {
  const VrModeQueryRow& row = GetParam();
  if (row.open) {
    Open();
    device_->QueueReply(kGet, row.answer);
  }

  // A value that no row expects, so a call that leaves the int untouched fails the test.
  int mode = 12345;
  EXPECT_EQ(lib_->get_vr_mode(&mode), row.result);

  EXPECT_EQ(mode, row.stored);
  if (row.open) {
    EXPECT_THAT(harness::ReceivedCommands(*device_), ElementsAre(kGet));
    EXPECT_EQ(harness::EntriesAtLevel(log(), 'E'), row.errors);
  } else {
    EXPECT_THAT(device_->OutTransfers(), IsEmpty());
    // Without an open device the query fails at the write. The row's empty error list is not
    // compared here, as this message is expected instead.
    EXPECT_TRUE(log().Contains("WinUSBBulkWrite failed"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VrModeQueryTest,
    testing::Values(VrModeQueryRow{"ReportsZero", true, IntAnswer(0), 0, 1, {}},
                    VrModeQueryRow{"ReportsOne", true, IntAnswer(1), 1, 0, {}},
                    VrModeQueryRow{"ReportsThree", true, IntAnswer(3), 3, 0, {}},
                    VrModeQueryRow{"ReportsMinusFive", true, IntAnswer(-5), -5, 1, {}},
                    VrModeQueryRow{"EmptyPayload",
                                   true,
                                   harness::EmptyReply(),
                                   -1,
                                   1,
                                   {Error("SendEmptyCommandWithIntReturn: invalid payload size")}},
                    VrModeQueryRow{"BeforeInitial", false, Reply{}, -1, 1, {}}),
    harness::RowName<VrModeQueryRow>);

// ---- set_prediction ---------------------------------------------------------------------------

TEST_F(VrModeTest, SetPredictionLogsTheValueWithOrWithoutADeviceAndChangesNoPose) {
  EXPECT_EQ(lib_->set_prediction(0.5f), 0);
  // The value is logged with six decimals, and as the newest entry, even before initial.
  EXPECT_EQ(log().Entries().back(), Info("SetPrediction m_fPrediction = 0.500000"));
  lib_->register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  Open();
  EXPECT_EQ(lib_->set_prediction(-2.0f), 0);
  EXPECT_EQ(log().Entries().back(), Info("SetPrediction m_fPrediction = -2.000000"));

  // These floats are exact in binary, so they can be compared with ==. With a prediction of -2 in
  // force, an adjusted pose would differ from them.
  emulator::PoseSample pose;
  pose.orientation[0] = 0.5f;
  pose.orientation[3] = 0.75f;
  pose.position[2] = -3.5f;
  pose.vectors[1][0] = 1.25f;
  // Above the 32-bit limit of 4294967295, so a truncated time stamp would show, yet still exact as
  // a double.
  pose.timestamp = 5000000000u;
  device_->SendPose(pose);
  ASSERT_TRUE(poses().WaitFor(1));

  const harness::PoseCall call = poses().calls()[0];
  // The extra parentheses keep the commas of the array type and its braces from splitting the
  // macro's arguments.
  EXPECT_EQ(call.orientation, (std::array<float, 4>{0.5f, 0.0f, 0.0f, 0.75f}));
  EXPECT_EQ(call.position, (std::array<float, 3>{0.0f, 0.0f, -3.5f}));
  ASSERT_TRUE(call.vectors.has_value());
  EXPECT_EQ((*call.vectors)[1], (std::array<float, 3>{1.25f, 0.0f, 0.0f}));
  EXPECT_EQ(call.deviceTime, 5000000000.0);
}

}  // namespace
