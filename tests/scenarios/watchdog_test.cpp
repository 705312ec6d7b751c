// The tracking watchdog as a host sees it: when the device goes silent with VR mode started, the
// eleventh read time-out in a row restarts VR mode in positional tracking; any frame or another
// read result in between starts the count again; it stays off unless VR mode was started; a
// restart whose attempts fail gives up after ten; stop() and release() end a running restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/commands.h"
#include "harness/library_scenario.h"
#include "harness/log_filter.h"
#include "harness/received_requests.h"
#include "harness/replies.h"
#include "harness/row_name.h"
#include "harness/wire_bytes.h"

namespace {

using emulator::Framing;
using harness::Error;
using harness::Info;
using harness::LogEntry;
using harness::Warning;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::SizeIs;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kInitialDone[] = "Exit from initial";
constexpr char kStopped[] = "Pose data stopped, need to restart VR Mode";
constexpr char kRestartReturned[] = "StartVRMode returned";
const LogEntry kStartAnswered = Info("Received command 20 for command 20 Received Length 4");

// Longer than the 2.2 s of silence (eleven pipe time-outs of 200 ms) that fire an armed watchdog.
constexpr milliseconds kLongerThanAFiringSilence{4000};

size_t Count(const harness::LogFile& log, const std::string& text) {
  return harness::EntriesContaining(log, text).size();
}

// The first log line that contains `text`, time stamp included.
std::optional<std::string> FirstLineWith(const harness::LogFile& log, const std::string& text) {
  for (const std::string& line : log.Lines()) {
    if (line.find(text) != std::string::npos) {
      return line;
    }
  }
  return std::nullopt;
}

// The "hh:mm:ss.mmm" of a line stamped "MM-DD hh:mm:ss.mmm", as the time of day.
milliseconds StampOfDay(const std::string& line) {
  const auto number = [&](size_t at, size_t digits) { return std::stoi(line.substr(at, digits)); };
  return std::chrono::hours(number(6, 2)) + std::chrono::minutes(number(9, 2)) +
         std::chrono::seconds(number(12, 2)) + milliseconds(number(15, 3));
}

milliseconds LocalTimeOfDayNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::tm local = *std::localtime(&seconds);
  const auto fraction =
      std::chrono::duration_cast<milliseconds>(now.time_since_epoch()) % std::chrono::seconds(1);
  return std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
         std::chrono::seconds(local.tm_sec) + fraction;
}

// The time between two stamps of one day or of consecutive days.
milliseconds Between(milliseconds earlier, milliseconds later) {
  const milliseconds difference = later - earlier;
  return difference < milliseconds::zero() ? difference + std::chrono::hours(24) : difference;
}

// When, on the steady clock, a line was written. Its stamp is cut to whole milliseconds, so the
// result never lies after the moment of writing.
Clock::time_point SteadyTimeOf(const std::string& line) {
  const Clock::time_point steadyNow = Clock::now();
  return steadyNow - Between(StampOfDay(line), LocalTimeOfDayNow());
}

// The host time a callback receives, on the steady clock: both read the same monotonic counter.
Clock::time_point SteadyTimeOfHost(double hostTimeNs) {
  return Clock::time_point(std::chrono::nanoseconds(static_cast<int64_t>(hostTimeNs)));
}

// ---- Firing and the restart -------------------------------------------------------------------

using WatchdogRestartTest = harness::ProtocolScenario;

TEST_P(WatchdogRestartTest, FiresAtTheEleventhTimeOutInARowAndRestartsInPositionalTracking) {
  constexpr unsigned kImuHz = 200;
  emulator::Device& device = AddDevice(harness::DeviceOptions(framing(), 0, kImuHz));
  const harness::Api& lib = LoadLibrary();
  lib.register_imu_callback(&harness::ImuRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(version(), 1), 0);
  ASSERT_EQ(lib.start(), 0);
  // IMU samples alone keep it quiet, without a single pose, for longer than a firing silence.
  ASSERT_TRUE(imu().WaitFor(size_t{3} * kImuHz));
  EXPECT_FALSE(log().Contains(kStopped));

  device.PauseStream(std::chrono::minutes(1));
  ASSERT_TRUE(log().WaitFor(kRestartReturned));

  const std::vector<LogEntry> expected = {
      kStartAnswered,
      Warning(kStopped),
      Info("Restart VR Mode ..."),
      Info("Received command 27 for command 27 Received Length 4"),
      Info("SetTrackingMode returned 0"),
      kStartAnswered,
      Info("StartVRMode returned 0")};
  const std::vector<LogEntry> logged = harness::EntriesAfter(log(), kInitialDone);
  ASSERT_THAT(logged, SizeIs(testing::Ge(expected.size())));
  EXPECT_THAT(std::vector<LogEntry>(logged.begin(),
                                    logged.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              ElementsAreArray(expected));
  const std::vector<emulator::Request> requests = harness::ReceivedRequests(device);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[1].command, emulator::kCmdSetParam);
  EXPECT_EQ(requests[1].payload, harness::SetPositionalTrackingPayload());
  EXPECT_EQ(requests[2].command, emulator::kCmdStartVrMode);
  EXPECT_THAT(requests[2].payload, IsEmpty());

  // Ten time-outs of 200 ms after the last frame are not enough; only the eleventh fires. Load only
  // lengthens the time-outs, so this lower bound holds on any machine.
  const std::optional<std::string> fired = FirstLineWith(log(), kStopped);
  ASSERT_TRUE(fired.has_value());
  const Clock::time_point lastFrame = SteadyTimeOfHost(imu().calls().back().hostTime);
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(SteadyTimeOf(*fired) - lastFrame).count(),
            2100);

  // The successful restart armed it again: the silence goes on and fires it once more.
  EXPECT_TRUE(harness::WaitUntil([&] { return Count(log(), kStopped) >= 2; }));
}

INSTANTIATE_FOR_ALL_PROTOCOLS(WatchdogRestartTest);

// ---- What ends a streak of time-outs ----------------------------------------------------------

struct StreakRow {
  std::string name;
  Framing framing;
  std::function<void(emulator::Device&)> send;
};

std::function<void(emulator::Device&)> FailOneRead(uint32_t code) {
  return [code](emulator::Device& device) { device.InjectReadErrors(code, 1); };
}

std::vector<StreakRow> StreakRows() {
  std::vector<StreakRow> rows;
  for (const Framing framing : harness::kAllFramings) {
    const std::string suffix = "V1_" + std::to_string(static_cast<int>(framing));
    rows.push_back({"Imu" + suffix, framing,
                    [](emulator::Device& device) { device.SendImu(emulator::ImuSample{}); }});
    rows.push_back(
        {"EyePose" + suffix, framing, [](emulator::Device& device) { device.SendEyePose(); }});
    rows.push_back(
        {"Type30" + suffix, framing, harness::SendBytes(harness::Frame(framing, 30, {}))});
    // A response nobody waits for.
    rows.push_back({"Response" + suffix, framing,
                    harness::SendBytes(harness::CommandFrame(
                        framing, harness::Message(harness::ResponseCode(emulator::kCmdGetVrMode),
                                                  emulator::IntReply(1))))});
    if (framing != Framing::V1_0) {
      rows.push_back(
          {"UnknownType" + suffix, framing, harness::SendBytes(harness::Frame(framing, 99, {}))});
    }
  }
  rows.push_back({"ReadError31", Framing::V1_2, FailOneRead(31)});
  rows.push_back({"ReadError22", Framing::V1_2, FailOneRead(22)});
  return rows;
}

// 0.8 s apart, the time-outs between two of them never come near eleven, while four of them span
// more than a firing silence.
constexpr milliseconds kSpacing{800};
constexpr int kSpacedFrames = 4;

class StreakResetTest : public harness::LibraryScenario,
                        public testing::WithParamInterface<StreakRow> {};

TEST_P(StreakResetTest, OneBetweenTheTimeOutsStartsTheCountAgain) {
  const StreakRow& row = GetParam();
  emulator::Device& device = AddDevice(harness::DeviceOptions(row.framing));
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(harness::VersionArgument(row.framing), 1), 0);
  ASSERT_EQ(lib.start(), 0);

  for (int frame = 0; frame < kSpacedFrames; ++frame) {
    std::this_thread::sleep_for(kSpacing);
    row.send(device);
  }

  EXPECT_FALSE(log().Contains(kStopped));
  // Silent from here on, the device fires it.
  EXPECT_TRUE(log().WaitFor(kStopped));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreakResetTest, testing::ValuesIn(StreakRows()),
                         harness::RowName<StreakRow>);

using BadMarkerStreakTest = harness::LibraryScenario;

TEST_F(BadMarkerStreakTest, FramesWithABadMarkerDoNotEndTheStreak) {
  emulator::Device& device = AddDevice(harness::DeviceOptions(Framing::V1_2));
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);
  std::vector<uint8_t> badMarker = harness::Frame(Framing::V1_2, 83, {});
  badMarker[0] = 0;

  // Were they counted as frames, the spacing would keep the watchdog quiet for all of them.
  bool fired = false;
  for (int frame = 0; frame < 2 * kSpacedFrames && !fired; ++frame) {
    std::this_thread::sleep_for(kSpacing);
    device.SendRaw(badMarker);
    fired = log().Contains(kStopped);
  }

  EXPECT_TRUE(fired);
}

// ---- Off --------------------------------------------------------------------------------------

struct OffRow {
  const char* name;
  std::function<void(const harness::Api&, emulator::Device&)> arrange;
};

class WatchdogOffTest : public harness::LibraryScenario,
                        public testing::WithParamInterface<OffRow> {};

TEST_P(WatchdogOffTest, AnyNumberOfTimeOutsDoesNothingAndLogsNothing) {
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  GetParam().arrange(lib, device);
  const size_t lines = log().Entries().size();
  const size_t sent = device.OutTransfers().size();

  EXPECT_FALSE(log().WaitFor(kStopped, kLongerThanAFiringSilence));

  EXPECT_THAT(log().Entries(), SizeIs(lines));
  EXPECT_EQ(device.OutTransfers().size(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    States, WatchdogOffTest,
    testing::Values(OffRow{"NeverStarted", [](const harness::Api&, emulator::Device&) {}},
                    OffRow{"Stopped",
                           [](const harness::Api& lib, emulator::Device&) {
                             ASSERT_EQ(lib.start(), 0);
                             ASSERT_EQ(lib.stop(), 0);
                           }},
                    OffRow{"StartRefused",
                           [](const harness::Api& lib, emulator::Device& device) {
                             device.QueueReply(emulator::kCmdStartVrMode,
                                               harness::PayloadReply(emulator::IntReply(1)));
                             ASSERT_EQ(lib.start(), 1);
                           }}),
    harness::RowName<OffRow>);

// ---- Restarts that do not succeed -------------------------------------------------------------

// A start the device refuses with a well-formed answer other than 0.
constexpr int32_t kRefused = 7;
constexpr int kAttempts = 10;

class FailingRestartTest : public harness::LibraryScenario {
 protected:
  // Starts VR mode on a device that streams nothing and will refuse the next `refusals` starts.
  emulator::Device& StartedDevice(int refusals, const emulator::Reply& refusal) {
    emulator::Device& device = AddDevice();
    lib_ = &LoadLibrary();
    EXPECT_EQ(lib_->initial(2, 1), 0);
    EXPECT_EQ(lib_->start(), 0);
    for (int start = 0; start < refusals; ++start) {
      device.QueueReply(emulator::kCmdStartVrMode, refusal);
    }
    return device;
  }

  const harness::Api& lib() const { return *lib_; }

 private:
  const harness::Api* lib_ = nullptr;
};

TEST_F(FailingRestartTest, GivesUpAfterTenAttemptsHalfASecondApartAndLeavesTheWatchdogOff) {
  emulator::Device& device =
      StartedDevice(kAttempts, harness::PayloadReply(emulator::IntReply(kRefused)));

  ASSERT_TRUE(log().WaitFor(kRestartReturned, std::chrono::seconds(30)));

  std::vector<LogEntry> expected = {kStartAnswered, Warning(kStopped), Info("Restart VR Mode ..."),
                                    Info("Received command 27 for command 27 Received Length 4"),
                                    Info("SetTrackingMode returned 0")};
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    expected.push_back(kStartAnswered);
    expected.push_back(Error("StartVRMode failed, tried " + std::to_string(attempt) + " time(s)"));
  }
  expected.push_back(Info("StartVRMode returned " + std::to_string(kRefused)));
  EXPECT_THAT(harness::EntriesAfter(log(), kInitialDone), ElementsAreArray(expected));
  // A pause of 500 ms lies between one failure and the next: never less, and never as much as
  // 1.5 s, which load alone cannot add to a pause and an answer that comes at once.
  for (int attempt = 1; attempt < kAttempts; ++attempt) {
    const auto failure = [&](int number) {
      return FirstLineWith(log(), "tried " + std::to_string(number) + " time(s)");
    };
    const std::optional<std::string> earlier = failure(attempt);
    const std::optional<std::string> later = failure(attempt + 1);
    ASSERT_TRUE(earlier.has_value() && later.has_value());
    const int64_t pause = Between(StampOfDay(*earlier), StampOfDay(*later)).count();
    EXPECT_GE(pause, 499) << "after attempt " << attempt;
    EXPECT_LT(pause, 1500) << "after attempt " << attempt;
  }

  EXPECT_FALSE(
      harness::WaitUntil([&] { return Count(log(), kStopped) > 1; }, kLongerThanAFiringSilence));
  std::vector<uint8_t> commands = {emulator::kCmdStartVrMode, emulator::kCmdSetParam};
  commands.insert(commands.end(), kAttempts, emulator::kCmdStartVrMode);
  EXPECT_THAT(harness::ReceivedCommands(device), ElementsAreArray(commands));
}

TEST_F(FailingRestartTest, StopEndsItAndVrModeIsNotStartedBehindTheHostsBack) {
  // The fourth attempt would succeed.
  emulator::Device& device = StartedDevice(3, harness::PayloadReply(emulator::IntReply(kRefused)));
  ASSERT_TRUE(log().WaitFor("StartVRMode failed, tried 2 time(s)", std::chrono::seconds(20)));

  EXPECT_EQ(lib().stop(), 0);

  const size_t sent = device.OutTransfers().size();
  EXPECT_FALSE(device.WaitForOutTransfers(sent + 1, std::chrono::seconds(3)));
  EXPECT_EQ(harness::ReceivedCommands(device).back(), emulator::kCmdStopVrMode);
  EXPECT_FALSE(device.vrMode());
  EXPECT_FALSE(log().Contains("StartVRMode returned 0"));
  EXPECT_EQ(lib().stop(), 1) << "VR mode is still started on the host's side";
}

// The restart sets positional tracking first, but a failure of it does not hold the restart back.
TEST_F(FailingRestartTest, GoesOnToStartVrModeWhenTheTrackingModeIsRefused) {
  emulator::Device& device = StartedDevice(0, {});
  device.QueueReply(emulator::kCmdSetParam, harness::PayloadReply(emulator::IntReply(kRefused)));

  ASSERT_TRUE(log().WaitFor(kRestartReturned, std::chrono::seconds(30)));

  EXPECT_TRUE(log().Contains("SetTrackingMode returned " + std::to_string(kRefused)));
  EXPECT_TRUE(log().Contains("StartVRMode returned 0"));
  EXPECT_THAT(
      harness::ReceivedCommands(device),
      ElementsAre(emulator::kCmdStartVrMode, emulator::kCmdSetParam, emulator::kCmdStartVrMode));
  EXPECT_TRUE(device.vrMode());
}

#ifndef _WIN32
// The nice value of each of this process's threads, from /proc.
std::vector<int> ThreadNiceValues() {
  std::vector<int> values;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // After the name in parentheses: state, then 15 numbers, then the nice value.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int skipped = 0; skipped < 16; ++skipped) fields >> field;
    int nice = 0;
    if (fields >> nice) values.push_back(nice);
  }
  return values;
}

// The reader runs raised; the restart thread it starts runs at the process's normal priority, as
// every new thread does on Windows, not at the reader's.
TEST_F(FailingRestartTest, TheRestartThreadRunsAtNormalPriority) {
  emulator::Device& device = StartedDevice(0, {});
  device.SetAnswering(false);
  ASSERT_TRUE(log().WaitFor("Restart VR Mode ...", std::chrono::seconds(30)));

  // The restart now waits for the answer to its tracking mode: its thread is there.
  const std::vector<int> nice = ThreadNiceValues();
  const int raised = *std::min_element(nice.begin(), nice.end());
  if (raised == *std::max_element(nice.begin(), nice.end())) {
    GTEST_SKIP() << "this process may not raise a thread's priority";
  }
  EXPECT_EQ(std::count(nice.begin(), nice.end(), raised), 1) << "only the reader runs raised";
}
#endif

struct ReleaseRow {
  const char* name;
  emulator::Reply startReply;  // to every attempt of the restart
  const char* reached;         // the log line after which release() is called
};

class ReleaseDuringRestartTest : public FailingRestartTest,
                                 public testing::WithParamInterface<ReleaseRow> {};

TEST_P(ReleaseDuringRestartTest, ReturnsPromptlyAndNothingIsSentAfterIt) {
  emulator::Device& device = StartedDevice(kAttempts, GetParam().startReply);
  ASSERT_TRUE(log().WaitFor(GetParam().reached, std::chrono::seconds(20)));
  // The host's start, the tracking mode, the first attempt.
  ASSERT_TRUE(device.WaitForOutTransfers(3, harness::kGenerousWait));

  EXPECT_EQ(
      harness::ReturnsWithin("release()", std::chrono::seconds(5), [&] { return lib().release(); }),
      0);

  const size_t sent = device.OutTransfers().size();
  EXPECT_FALSE(device.WaitForOutTransfers(sent + 1, std::chrono::seconds(2)));
  EXPECT_FALSE(log().Contains("StartVRMode returned 0"));
  // release() ended the restart and waited for it: its last line comes before release's own.
  EXPECT_THAT(harness::EntriesAfter(log(), "Restart VR Mode ended by stop or release"),
              ElementsAre(Info("Exit from release")));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ReleaseDuringRestartTest,
    testing::Values(
        ReleaseRow{"BetweenFailedAttempts", harness::PayloadReply(emulator::IntReply(kRefused)),
                   "StartVRMode failed, tried 1 time(s)"},
        ReleaseRow{"WhileAnAttemptWaitsForItsReply", harness::NoReply(), "Restart VR Mode ..."}),
    harness::RowName<ReleaseRow>);

}  // namespace
