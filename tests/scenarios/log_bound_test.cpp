// The log's bound: a full log is moved aside once and a new one begins, on whichever thread writes
// the line, and a log that cannot be moved aside says so and goes on. A full log is made by
// growing the file to just below the limit (sparse, so nothing is written).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/library_scenario.h"
#include "src/diagnostics/log_switch_over.h"

namespace {

namespace fs = std::filesystem;
using harness::Error;
using harness::Info;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

class LogBoundTest : public harness::LibraryScenario {
 protected:
  fs::path OldLogPath() const { return directory() / kOldLogFileName; }

  void GrowLogTo(uint64_t size) const { fs::resize_file(log().path(), size); }

  std::vector<std::string> LogFileNames() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("log_SensorData", 0) == 0) {
        names.push_back(name);
      }
    }
    return names;
  }
};

TEST_F(LogBoundTest, AFullLogIsMovedAsideOnceAndItsNextLineBeginsANewFile) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);

  GrowLogTo(kLogSizeLimit - 1);
  lib.set_prediction(0.5f);
  lib.set_prediction(0.25f);

  EXPECT_EQ(fs::file_size(OldLogPath()), kLogSizeLimit - 1);
  EXPECT_THAT(log().Entries(), ElementsAre(Info("SetPrediction m_fPrediction = 0.500000"),
                                           Info("SetPrediction m_fPrediction = 0.250000")));

  // The next switch-over replaces the older file: one older file is kept, never more.
  GrowLogTo(kLogSizeLimit - 2);
  lib.set_prediction(-0.125f);

  EXPECT_EQ(fs::file_size(OldLogPath()), kLogSizeLimit - 2);
  EXPECT_THAT(log().Entries(), ElementsAre(Info("SetPrediction m_fPrediction = -0.125000")));
  EXPECT_THAT(LogFileNames(), UnorderedElementsAre("log_SensorData.txt", "log_SensorData.old.txt"));
}

TEST_F(LogBoundTest, ALogWithRoomForTheLineGrowsInPlace) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);

  // Every line is shorter than this margin.
  constexpr uint64_t kMargin = 1024;
  GrowLogTo(kLogSizeLimit - kMargin);
  lib.set_prediction(0.5f);

  EXPECT_FALSE(fs::exists(OldLogPath()));
  const uint64_t size = fs::file_size(log().path());
  EXPECT_GT(size, kLogSizeLimit - kMargin);
  EXPECT_LE(size, kLogSizeLimit);
}

// The bound from both sides: a line that brings the log to the limit exactly still goes in, one
// byte more and it begins the new file.
TEST_F(LogBoundTest, ALineThatReachesTheLimitExactlyStaysAndOneBytePastItMovesTheLogAside) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  // "MM-DD hh:mm:ss.mmm I: " and the message, then the line's end.
  const std::string message = "SetPrediction m_fPrediction = 0.500000";
  const uint64_t line = 22 + message.size() + 1;

  GrowLogTo(kLogSizeLimit - line);
  lib.set_prediction(0.5f);
  EXPECT_FALSE(fs::exists(OldLogPath())) << "a line that reaches the limit moved the log aside";
  EXPECT_TRUE(log().Contains(message));

  GrowLogTo(kLogSizeLimit - line + 1);
  lib.set_prediction(0.5f);
  EXPECT_TRUE(fs::exists(OldLogPath())) << "a line past the limit went into the full log";
  EXPECT_THAT(log().Entries(), ElementsAre(Info(message)));
}

TEST_F(LogBoundTest, ALogThatCannotBeMovedAsideBeginsAnewSaysWhyAndTheReaderGoesOn) {
  emulator::Device& device = AddDevice();
  // A directory in the old file's place: no file can be moved there.
  fs::create_directories(OldLogPath());
  std::ofstream(OldLogPath() / "keep") << "keep\n";
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);

  // The reader writes the line that finds the log full.
  GrowLogTo(kLogSizeLimit - 1);
  device.InjectReadErrors(31, 1);
  ASSERT_TRUE(poses().WaitFor(1));
  device.SendPose({});
  ASSERT_TRUE(poses().WaitFor(2));
  lib.release();

  EXPECT_THAT(log().Entries(),
              ElementsAre(Error("Log file could not be moved aside to log_SensorData.old.txt "
                                "(error 5): it began anew"),
                          Error("WinUSBBulkRead failed (31)"), Info("Enter release"),
                          Info("Exit from release")));
  EXPECT_TRUE(fs::exists(OldLogPath() / "keep"));
}

}  // namespace
