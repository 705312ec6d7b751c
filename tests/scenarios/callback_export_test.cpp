// Exports called from inside a pose callback, on the library's reader thread. Nothing is read
// while a callback runs, so an export that waited there for the reader (a command for its answer,
// release for the reader's end) would never return: each one returns at once instead, with an E
// line, its failure result and nothing sent, and the stream goes on. The exports that never wait
// (set_prediction, the registrations) work there as anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/library_scenario.h"
#include "harness/log_filter.h"
#include "harness/row_name.h"

namespace {

using harness::LogEntry;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using Clock = std::chrono::steady_clock;

constexpr char kStartAnswered[] = "Received command 20 for command 20 Received Length 4";

struct InCallbackRow {
  const char* name;
  const char* exportName;
  std::function<int(const harness::Api&, int* mode)> call;
  int result;
};

// What the callback saw of its one call.
struct Outcome {
  std::atomic<bool> done{false};
  int result = 0;
  int mode = 0;
  Clock::duration took{};
};

struct CallbackContext {
  const harness::Api* api = nullptr;
  const InCallbackRow* row = nullptr;
  Outcome outcome;
};

CallbackContext* g_context = nullptr;

void SDQ_CALL CallExportOnce(int32_t count, const float*, const float*, const float (*)[3], double,
                             double, void*) {
  if (count < 0 || g_context->outcome.done.load()) {
    return;
  }
  const Clock::time_point before = Clock::now();
  int mode = 0;
  g_context->outcome.result = g_context->row->call(*g_context->api, &mode);
  g_context->outcome.took = Clock::now() - before;
  g_context->outcome.mode = mode;
  g_context->outcome.done = true;
}

class InCallbackTest : public harness::LibraryScenario,
                       public testing::WithParamInterface<InCallbackRow> {};

TEST_P(InCallbackTest, ReturnsAtOnceRefusedWithAnErrorLineAndTheStreamGoesOn) {
  constexpr unsigned kPoseHz = 500;
  emulator::Device& device = AddDevice(harness::DeviceOptions(emulator::Framing::V1_2, kPoseHz));
  const harness::Api& lib = LoadLibrary();
  CallbackContext context;
  context.api = &lib;
  context.row = &GetParam();
  g_context = &context;
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);
  const size_t sentBefore = device.OutTransfers().size();

  lib.register_pose_callback(&CallExportOnce, nullptr);
  ASSERT_TRUE(harness::WaitUntil([&] { return context.outcome.done.load(); }));
  // Poses still come to a callback registered after it: the reader was never held up.
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  EXPECT_TRUE(poses().WaitFor(kPoseHz / 10));

  EXPECT_EQ(context.outcome.result, GetParam().result);
  // A command that waited for its answer would wait out the whole 12 s response time-out, since
  // only the reader running this callback could store the answer.
  EXPECT_LT(context.outcome.took, std::chrono::seconds(6)) << "the call waited";
  std::vector<LogEntry> notes = harness::EntriesAfter(log(), kStartAnswered);
  notes.erase(std::remove_if(notes.begin(), notes.end(),
                             [](const LogEntry& entry) { return entry.level == 'I'; }),
              notes.end());
  EXPECT_THAT(
      notes, ElementsAre(AllOf(
                 Field(&LogEntry::level, 'E'),
                 Field(&LogEntry::message, HasSubstr(std::string(GetParam().exportName) +
                                                     ": refused inside a pose or IMU callback")))));
  EXPECT_EQ(device.OutTransfers().size(), sentBefore) << "nothing is sent";
  if (std::string(GetParam().exportName) == "get_vr_mode") {
    EXPECT_EQ(context.outcome.mode, -1);
  }
  // The device is still open for the host: release in the callback closed nothing.
  int mode = 0;
  EXPECT_EQ(lib.get_vr_mode(&mode), 0);
  g_context = nullptr;
}

int32_t g_size = 64;
uint8_t g_blob[64];

INSTANTIATE_TEST_SUITE_P(
    Exports, InCallbackTest,
    testing::Values(
        InCallbackRow{"Initial", "initial",
                      [](const harness::Api& lib, int*) { return lib.initial(2, 1); }, 1},
        InCallbackRow{"Release", "release",
                      [](const harness::Api& lib, int*) { return lib.release(); }, 0},
        InCallbackRow{"Start", "start", [](const harness::Api& lib, int*) { return lib.start(); },
                      1},
        InCallbackRow{"Stop", "stop", [](const harness::Api& lib, int*) { return lib.stop(); }, 1},
        InCallbackRow{"GetVrMode", "get_vr_mode",
                      [](const harness::Api& lib, int* mode) { return lib.get_vr_mode(mode); }, 1},
        InCallbackRow{"SetTrackingMode", "set_tracking_mode",
                      [](const harness::Api& lib, int*) {
                        return lib.set_tracking_mode(SDQ_TRACKING_POSITIONAL);
                      },
                      1},
        InCallbackRow{"GetTrackingMode", "get_tracking_mode",
                      [](const harness::Api& lib, int* mode) {
                        int mask = 0;
                        return lib.get_tracking_mode(mode, &mask);
                      },
                      1},
        InCallbackRow{
            "GetSdkConfig", "get_sdk_config",
            [](const harness::Api& lib, int*) { return lib.get_sdk_config(&g_size, g_blob); }, 1},
        InCallbackRow{"GetTrackingCameraCalibration", "get_tracking_camera_calibration",
                      [](const harness::Api& lib, int*) {
                        return lib.get_tracking_camera_calibration(&g_size, nullptr);
                      },
                      1}),
    harness::RowName<InCallbackRow>);

// A callback that switches itself off and records the prediction: neither waits for anything.
const harness::Api* g_api = nullptr;
std::atomic<int> g_selfStoppingCalls{0};

void SDQ_CALL StopMyself(int32_t count, const float*, const float*, const float (*)[3], double,
                         double, void*) {
  if (count < 0) {
    return;
  }
  ++g_selfStoppingCalls;
  g_api->set_prediction(0.25f);
  g_api->register_pose_callback(nullptr, nullptr);
}

using NonBlockingInCallbackTest = harness::LibraryScenario;

TEST_F(NonBlockingInCallbackTest, RegistrationsAndThePredictionWorkFromACallback) {
  constexpr unsigned kImuHz = 500;
  AddDevice(harness::DeviceOptions(emulator::Framing::V1_2, 500, kImuHz));
  const harness::Api& lib = LoadLibrary();
  g_api = &lib;
  lib.register_pose_callback(&StopMyself, nullptr);
  lib.register_imu_callback(&harness::ImuRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);

  ASSERT_TRUE(log().WaitFor("SetPrediction m_fPrediction = 0.250000"));
  // Long after its own unregistration, measured in IMU samples that kept coming.
  ASSERT_TRUE(imu().WaitFor(imu().size() + kImuHz / 5));
  EXPECT_EQ(g_selfStoppingCalls.load(), 1);
  EXPECT_THAT(harness::EntriesContaining(log(), "refused"), IsEmpty());
  g_api = nullptr;
}

}  // namespace
