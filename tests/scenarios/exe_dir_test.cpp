// SDQ_EXE_DIR moves "the executable's directory" of the Linux build, where the log and the raw
// pose recordings go, so that a host whose own directory it may not write (an interpreter in
// /usr/bin) can place them. The Windows DLL keeps them beside the executable whatever it says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "harness/environment.h"
#include "harness/library_scenario.h"
#include "harness/row_name.h"

namespace {

namespace fs = std::filesystem;
using harness::Info;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

constexpr char kVariable[] = "SDQ_EXE_DIR";

#ifdef _WIN32
constexpr bool kVariableMovesFiles = false;
#else
constexpr bool kVariableMovesFiles = true;
#endif

std::vector<fs::path> Recordings(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().rfind("rawdata_", 0) == 0) {
      files.push_back(entry->path());
    }
  }
  return files;
}

struct PlaceRow {
  const char* name;
  std::optional<std::string> value;  // nullopt: not set; "{state}" stands for the chosen directory
  bool moved;                        // the files go to the chosen directory (else beside the exe)
};

class ExeDirTest : public harness::LibraryScenario, public testing::WithParamInterface<PlaceRow> {
 protected:
  // Where the row sends the files: the chosen directory or the executable's.
  fs::path Expected() const { return GetParam().moved ? chosen_ : directory(); }
  fs::path Other() const { return GetParam().moved ? directory() : chosen_; }

  fs::path chosen_ = WorkPath("state");
};

TEST_P(ExeDirTest, TheLogAndTheRecordingGoWhereTheVariableSays) {
  const PlaceRow& row = GetParam();
  fs::create_directories(chosen_);
  fs::current_path(WorkPath(""));
  if (row.value) {
    std::string value = *row.value;
    if (const size_t at = value.find("{state}"); at != std::string::npos) {
      value.replace(at, 7, chosen_.string());
    }
    harness::SetEnvironmentVariable(kVariable, value);
  } else if (std::getenv(kVariable) != nullptr) {
    GTEST_SKIP() << kVariable << " is set in the environment the tests inherit";
  }
  // Both places hold a log from an earlier run: only the one in use is deleted at load.
  for (const fs::path& place : {Expected(), Other()}) {
    std::ofstream(place / harness::kLogFileName) << "03-07 14:05:09.042 I: an earlier run\n";
  }
  emulator::Device& device = AddDevice();
  const harness::Api& lib = LoadLibrary();
  harness::SetEnvironmentVariable("ZORVIK_6DOF_DEBUG", "1");

  ASSERT_EQ(lib.initial(2, 1), 0);
  device.SendPose({});
  int mode = -1;
  lib.get_vr_mode(&mode);  // answered after the pose, so its line is written
  lib.release();

  const harness::LogFile used(Expected() / harness::kLogFileName);
  EXPECT_THAT(used.Entries(), Contains(Info("Enter initial")));
  EXPECT_THAT(used.Lines(), testing::Not(Contains(testing::HasSubstr("an earlier run"))));
  EXPECT_THAT(harness::LogFile(Other() / harness::kLogFileName).Lines(),
              ElementsAre(testing::HasSubstr("an earlier run")));
  const std::vector<fs::path> recordings = Recordings(Expected());
  ASSERT_THAT(recordings, SizeIs(1));
  EXPECT_THAT(harness::LogFile(recordings[0]).Lines(), SizeIs(1));
  EXPECT_THAT(Recordings(Other()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ExeDirTest,
    testing::Values(PlaceRow{"NotSet", std::nullopt, false}, PlaceRow{"Empty", "", false},
                    PlaceRow{"Directory", "{state}", kVariableMovesFiles},
                    PlaceRow{"TrailingSlashes", "{state}//", kVariableMovesFiles},
                    // Taken against the current directory, as the bare file name would be.
                    PlaceRow{"Relative", "state", kVariableMovesFiles}),
    harness::RowName<PlaceRow>);

}  // namespace
