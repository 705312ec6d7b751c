// Raw pose recording: switched on by the environment at initial, a file beside the executable
// named after the local time of the opening, one line per pose and nothing else, written with or
// without a pose callback, and created again when it is deleted between poses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness/environment.h"
#include "harness/library_scenario.h"
#include "harness/local_stamp.h"
#include "harness/row_name.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::SizeIs;

constexpr char kSwitch[] = "ZORVIK_6DOF_DEBUG";

// The recordings in a directory.
std::vector<fs::path> Recordings(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().rfind("rawdata_", 0) == 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

// Complete lines without their line ending (CR LF on Windows), read as the log's are.
std::vector<std::string> LinesOf(const fs::path& file) { return harness::LogFile(file).Lines(); }

emulator::PoseSample Pose(uint64_t timestamp, std::array<float, 3> position,
                          std::array<float, 4> orientation) {
  emulator::PoseSample pose;
  pose.timestamp = timestamp;
  std::copy(position.begin(), position.end(), pose.position);
  std::copy(orientation.begin(), orientation.end(), pose.orientation);
  return pose;
}

class RecordingTest : public harness::LibraryScenario {
 protected:
  void SetUp() override {
    device_ = &AddDevice();
    lib_ = &LoadLibrary();
  }

  void OpenRecording() {
    harness::SetEnvironmentVariable(kSwitch, "1");
    ASSERT_EQ(lib_->initial(2, 1), 0);
  }

  // A command answered after the poses is read after them: once it returns, their lines are
  // written, whether a callback runs or not.
  void AwaitEarlierPoses() {
    int mode = -1;
    lib_->get_vr_mode(&mode);
    ASSERT_NE(mode, -1) << "the command used as a barrier failed";
  }

  // The one recording beside the executable.
  fs::path Recording() {
    const std::vector<fs::path> files = Recordings(directory());
    EXPECT_THAT(files, SizeIs(1));
    return files.empty() ? fs::path() : files.front();
  }

  emulator::Device* device_ = nullptr;
  const harness::Api* lib_ = nullptr;
};

// ---- The switch -------------------------------------------------------------------------------

struct SwitchRow {
  const char* name;
  std::optional<std::string> value;  // nullopt: not set
  bool records;
};

class RecordingSwitchTest : public RecordingTest, public testing::WithParamInterface<SwitchRow> {};

TEST_P(RecordingSwitchTest, RecordsOnlyWhenTheVariableHoldsTheNumberOne) {
  const SwitchRow& row = GetParam();
  if (row.value) {
    harness::SetEnvironmentVariable(kSwitch, *row.value);
  } else if (std::getenv(kSwitch) != nullptr) {
    GTEST_SKIP() << kSwitch << " is set in the environment the tests inherit";
  }
  lib_->register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  lib_->register_imu_callback(&harness::ImuRecorder::Callback, nullptr);
  const std::string before = LocalStampNow(harness::StampStyle::kRecordFile);
  ASSERT_EQ(lib_->initial(2, 1), 0);
  const std::string after = LocalStampNow(harness::StampStyle::kRecordFile);

  device_->SendPose({});
  device_->SendImu({});
  device_->SendPose({});
  // A pose's line is written before its callback runs.
  ASSERT_TRUE(poses().WaitFor(2));
  ASSERT_TRUE(imu().WaitFor(1));

  const std::vector<fs::path> files = Recordings(directory());
  if (!row.records) {
    EXPECT_THAT(files, IsEmpty());
    return;
  }
  ASSERT_THAT(files, SizeIs(1));
  const std::string name = files[0].filename().string();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(rawdata_(\d{4}-\d{6}\.\d{3})\.csv)")))
      << name;
  // Stamps compare as text within one year; a run across New Year's midnight proves nothing.
  if (before <= after) {
    EXPECT_LE(before, match[1].str());
    EXPECT_LE(match[1].str(), after);
  }
  EXPECT_THAT(LinesOf(files[0]), SizeIs(2)) << "one line per pose, none for the IMU sample";
}

INSTANTIATE_TEST_SUITE_P(
    Values, RecordingSwitchTest,
    testing::Values(SwitchRow{"One", "1", true}, SwitchRow{"LeadingZero", "01", true},
                    SwitchRow{"PlusSign", "+1", true}, SwitchRow{"Blanks", " 1 ", true},
                    SwitchRow{"Zero", "0", false}, SwitchRow{"Two", "2", false},
                    SwitchRow{"Word", "true", false}, SwitchRow{"Empty", "", false},
                    SwitchRow{"NotSet", std::nullopt, false}),
    harness::RowName<SwitchRow>);

// ---- Lines ------------------------------------------------------------------------------------

struct LineRow {
  emulator::PoseSample pose;
  std::string line;
};

TEST_F(RecordingTest, EachLineIsSecondsThenPositionThenOrientationWithSixDecimals) {
  const std::vector<LineRow> rows = {
      {Pose(1500000000u, {0.25f, -1.5f, 2.0f}, {0.5f, -0.5f, 0.125f, -0.875f}),
       "1.500000,0.250000,-1.500000,2.000000,0.500000,-0.500000,0.125000,-0.875000"},
      {Pose(0u, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}),
       "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,1.000000"},
      // Floats are widened to double as they are: 0.1f prints as 0.100000, 1234.5678f as
      // 1234.567749.
      {Pose(1234567890123456789u, {0.1f, 1234.5678f, -0.00275f}, {1e-7f, 3.14159265f, 0.0f, 0.0f}),
       "1234567890.123457,0.100000,1234.567749,-0.002750,0.000000,3.141593,0.000000,0.000000"},
      // The time stamp is unsigned.
      {Pose(uint64_t{1} << 63, {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f, 7.0f}),
       "9223372036.854776,1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,7.000000"},
  };
  OpenRecording();

  std::vector<std::string> expected;
  for (const LineRow& row : rows) {
    device_->SendPose(row.pose);
    expected.push_back(row.line);
  }
  AwaitEarlierPoses();

  EXPECT_THAT(LinesOf(Recording()), ElementsAreArray(expected));
}

class RecordingCallbackTest : public RecordingTest, public testing::WithParamInterface<bool> {};

TEST_P(RecordingCallbackTest, WritesALinePerPoseWithOrWithoutAPoseCallback) {
  if (GetParam()) {
    lib_->register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  }
  OpenRecording();

  for (uint64_t second = 1; second <= 3; ++second) {
    device_->SendPose(Pose(second * 1000000000u, {0, 0, 0}, {0, 0, 0, 1}));
  }
  AwaitEarlierPoses();

  EXPECT_THAT(LinesOf(Recording()),
              ElementsAre(testing::StartsWith("1.000000,"), testing::StartsWith("2.000000,"),
                          testing::StartsWith("3.000000,")));
  EXPECT_EQ(poses().size(), GetParam() ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, RecordingCallbackTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& callback) {
                           return callback.param ? "WithCallback" : "WithoutCallback";
                         });

TEST_F(RecordingTest, AFileDeletedBetweenPosesIsCreatedAgainWithoutAHeader) {
  OpenRecording();
  device_->SendPose(Pose(1000000000u, {1, 1, 1}, {0, 0, 0, 1}));
  AwaitEarlierPoses();
  const fs::path file = Recording();
  ASSERT_THAT(LinesOf(file), SizeIs(1));

  ASSERT_TRUE(fs::remove(file));
  device_->SendPose(Pose(2000000000u, {2, 2, 2}, {0, 0, 0, 1}));
  AwaitEarlierPoses();

  EXPECT_EQ(Recording(), file);
  EXPECT_THAT(
      LinesOf(file),
      ElementsAre("2.000000,2.000000,2.000000,2.000000,0.000000,0.000000,0.000000,1.000000"));
}

#ifndef _WIN32
// A full disk (the recording's name leads to /dev/full): each pose's line is lost, the log says
// so once for the run of lost lines, and again after a line has been written in between.
TEST_F(RecordingTest, LinesThatCannotBeWrittenAreReportedOnceForEachRunOfThem) {
  constexpr char kLost[] = "Raw pose recording: a line could not be written to ";
  OpenRecording();
  device_->SendPose(Pose(1000000000u, {1, 1, 1}, {0, 0, 0, 1}));
  AwaitEarlierPoses();
  const fs::path file = Recording();
  const auto fillDisk = [&] {
    fs::remove(file);
    fs::create_symlink("/dev/full", file);
  };

  fillDisk();
  for (uint64_t second = 2; second <= 4; ++second) {
    device_->SendPose(Pose(second * 1000000000u, {2, 2, 2}, {0, 0, 0, 1}));
  }
  AwaitEarlierPoses();
  const auto lost = [&] {
    const std::vector<harness::LogEntry> entries = log().Entries();
    return std::count_if(entries.begin(), entries.end(), [&](const harness::LogEntry& entry) {
      return entry.level == 'E' && entry.message.rfind(kLost, 0) == 0;
    });
  };
  EXPECT_EQ(lost(), 1);

  fs::remove(file);
  device_->SendPose(Pose(5000000000u, {5, 5, 5}, {0, 0, 0, 1}));
  AwaitEarlierPoses();
  EXPECT_THAT(LinesOf(file), ElementsAre(testing::StartsWith("5.000000,")));
  fillDisk();
  device_->SendPose(Pose(6000000000u, {6, 6, 6}, {0, 0, 0, 1}));
  AwaitEarlierPoses();
  EXPECT_EQ(lost(), 2);
  fs::remove(file);
}
#endif

}  // namespace
