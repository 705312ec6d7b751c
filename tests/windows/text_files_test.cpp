// The library's text files as a Windows host finds them: lines that end in CR LF, numbers
// printed as the Microsoft run-time prints them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/environment.h"
#include "harness/library_scenario.h"
#include "harness/wait.h"

namespace {

namespace fs = std::filesystem;
using emulator::Framing;
using harness::DeviceOptions;

// Binary mode matters: a text-mode read on Windows would turn CR LF into LF and hide what these
// tests check.
std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rfind from position 0 is a starts-with test. The order of the result is whatever the
// directory iterator gives.
std::vector<fs::path> RawDataFiles(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("rawdata_", 0) == 0 && entry.path().extension() == ".csv") {
      files.push_back(entry.path());
    }
  }
  return files;
}

using TextFilesTest = harness::LibraryScenario;

TEST_F(TextFilesTest, EveryLogLineEndsInCrLf) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  lib.set_prediction(0.5f);
  lib.release();

  const std::string text = Bytes(log().path());
  ASSERT_FALSE(text.empty());
  size_t lines = 0;
  // Each LF is checked for a CR before it; at > 0 guards the index when the file begins with an
  // LF.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ++lines;
    EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "line " << lines << " ends in a bare LF";
  }
  EXPECT_EQ(text.back(), '\n');
  // As many LFs as lines means that none was skipped or left unended.
  EXPECT_EQ(lines, log().Lines().size());
}

TEST_F(TextFilesTest, TheRawPoseCsvHasCrLfLinesWithSixDecimals) {
  // Set before the library is loaded and opened, so that it is in place whenever the library looks
  // for it.
  harness::SetEnvironmentVariable("ZORVIK_6DOF_DEBUG", "1");
  emulator::Device& device = AddDevice(DeviceOptions(Framing::V1_2));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);

  emulator::PoseSample pose;
  pose.timestamp = 1'500'000'000;
  pose.position[0] = 0.25f;
  pose.position[1] = -0.5f;
  pose.position[2] = 2.0f;
  pose.orientation[0] = 0.125f;
  device.SendPose(pose);
  // Timestamps are in nanoseconds and the file has seconds: 2'000'000'001 prints as 2.000000, its
  // last nanosecond lost to the six decimals.
  pose.timestamp = 2'000'000'001;
  device.SendPose(pose);
  // The line is written before the callback runs.
  ASSERT_TRUE(poses().WaitFor(2));

  const std::vector<fs::path> files = RawDataFiles(directory());
  ASSERT_EQ(files.size(), 1u);
  // The three values after 0.125000 belong to orientation elements the test leaves at their
  // defaults.
  EXPECT_EQ(Bytes(files.front()),
            "1.500000,0.250000,-0.500000,2.000000,0.125000,0.000000,0.000000,1.000000\r\n"
            "2.000000,0.250000,-0.500000,2.000000,0.125000,0.000000,0.000000,1.000000\r\n");
}

}  // namespace
