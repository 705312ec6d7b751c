// The diagnostic log as a host finds it: where it lies, what its lines look like, when it is
// written at all, and what happens when it cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "harness/file_permissions.h"
#include "harness/library_scenario.h"
#include "harness/local_stamp.h"
#include "harness/row_name.h"
#include "harness/stdout_capture.h"

namespace {

namespace fs = std::filesystem;
using harness::Error;
using harness::Info;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

using LogTest = harness::LibraryScenario;

// The old file has to exist before LoadLibrary(), since the deletion happens during the load. The
// two entries read at the end then show both that the earlier line is gone and that release()
// alone creates the file again.
TEST_F(LogTest, LiesBesideTheExecutableAndTheOldOneIsDeletedAtLoad) {
  std::ofstream(log().path()) << "03-07 14:05:09.042 I: left by an earlier run\n";
  // The current directory is not where the log belongs.
  const fs::path elsewhere = WorkPath("elsewhere");
  // fs::current_path throws for a directory that does not exist, so it is created first.
  fs::create_directories(elsewhere);
  fs::current_path(elsewhere);

  const harness::Api& lib = LoadLibrary();
  // Loading writes no line of its own: the file stays absent until the first log call.
  EXPECT_FALSE(log().exists());
  lib.release();

  EXPECT_THAT(log().Entries(), ElementsAre(Info("Enter release"), Info("Exit from release")));
  // A log opened by its bare file name would have landed here.
  EXPECT_FALSE(fs::exists(elsewhere / harness::kLogFileName));
}

// Two stamps taken around initial() bracket the lines it writes, so each line's time can be
// checked without knowing it exactly.
TEST_F(LogTest, EveryLineCarriesTheLocalTimeItsLevelAndTheMessage) {
  const harness::Api& lib = LoadLibrary();

  const std::string before = LocalStampNow(harness::StampStyle::kLogLine);
  EXPECT_EQ(lib.initial(2, 1), 1);  // no device: information and error lines
  const std::string after = LocalStampNow(harness::StampStyle::kLogLine);

  const std::vector<std::string> lines = log().Lines();
  // With an empty log the loop below would check nothing and pass.
  ASSERT_THAT(lines, Not(IsEmpty()));
  for (const std::string& line : lines) {
    harness::LogEntry entry;
    EXPECT_TRUE(harness::ParseLogLine(line, &entry))
        << "not \"MM-DD hh:mm:ss.mmm L: message\": " << line;
    // Stamps compare as text within one year; a run across New Year's midnight proves nothing.
    if (before <= after) {
      // The stamp has a fixed width, "03-07 14:05:09.042" being 18 characters, so the length of
      // one stamp cuts it off any line. Its fields run from month down to milliseconds, which
      // makes text order the same as time order.
      const std::string stamp = line.substr(0, before.size());
      EXPECT_LE(before, stamp) << line;
      EXPECT_LE(stamp, after) << line;
    }
  }
  EXPECT_THAT(
      log().Entries(),
      ElementsAre(Info("Enter initial"), Info("Use USB protocol version 1.2 (Post CS7&CS8)"),
                  Error("[WinUSB] USB bulk device not found"), Info("Exit from initial")));
}

// The second argument of initial() switches logging for the calls that follow as well: after 0,
// set_prediction() and release() are silent too.
TEST_F(LogTest, InitialWithLoggingOffWritesNothingUntilAnInitialTurnsItOn) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();

  ASSERT_EQ(lib.initial(2, 0), 0);
  lib.set_prediction(0.5f);
  lib.release();
  EXPECT_FALSE(log().exists());

  // The list starts with this call's own "Enter initial", so logging is on before that line is
  // written, and nothing from the silent round is written late.
  ASSERT_EQ(lib.initial(2, 1), 0);
  EXPECT_THAT(
      log().Entries(),
      ElementsAre(Info("Enter initial"), Info("Use USB protocol version 1.2 (Post CS7&CS8)"),
                  Info("[WinUSB] Got device path of USB bulk device: " + DevicePath()),
                  Info("Initial successfully"), Info("Exit from initial")));
}

// The values are sums of powers of two, which a float holds exactly, so the six decimals do not
// depend on rounding.
struct PredictionRow {
  const char* name;
  float value;
  // When false, initial() is not called at all: the line must appear with logging as it stands
  // after the load.
  bool deviceOpen;
  std::string message;
};

class PredictionLogTest : public harness::LibraryScenario,
                          public testing::WithParamInterface<PredictionRow> {};

TEST_P(PredictionLogTest, LogsTheValueWithSixDecimals) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();
  if (GetParam().deviceOpen) {
    ASSERT_EQ(lib.initial(2, 1), 0);
  }

  EXPECT_EQ(lib.set_prediction(GetParam().value), 0);

  const std::vector<harness::LogEntry> entries = log().Entries();
  ASSERT_THAT(entries, Not(IsEmpty()));
  // Only the last entry counts, because an opened device has already put the lines of initial()
  // before it.
  EXPECT_EQ(entries.back(), Info(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Values, PredictionLogTest,
    testing::Values(
        PredictionRow{"Half", 0.5f, false, "SetPrediction m_fPrediction = 0.500000"},
        PredictionRow{"HalfWithDeviceOpen", 0.5f, true, "SetPrediction m_fPrediction = 0.500000"},
        PredictionRow{"NegativeEighth", -0.125f, false, "SetPrediction m_fPrediction = -0.125000"},
        PredictionRow{"Zero", 0.0f, false, "SetPrediction m_fPrediction = 0.000000"}),
    harness::RowName<PredictionRow>);

// ---- A log file that cannot be created or written ---------------------------------------------

// FullDisk: the log's name leads to /dev/full once the library has loaded (the deletion at load
// would remove it before), so every line's write fails.
enum class Blocker { ReadOnlyDirectory, DirectoryOfTheName, EmptyDirectoryOfTheName, FullDisk };

struct Obstacle {
  const char* name;
  Blocker blocker;
};

class UnwritableLogTest : public harness::LibraryScenario,
                          public testing::WithParamInterface<Obstacle> {
 public:
  // Gives the owner back the write permission that PlaceObstacle() may have taken, without which
  // nothing in the directory could be deleted. The error_code overload keeps a failure from
  // throwing out of the destructor.
  ~UnwritableLogTest() override {
    std::error_code ignored;
    fs::permissions(directory(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }

 protected:
  // False when the obstacle does not hold for this user.
  bool PlaceObstacle() {
    if (GetParam().blocker == Blocker::FullDisk) {
      return true;
    }
    if (GetParam().blocker != Blocker::ReadOnlyDirectory) {
      fs::create_directories(log().path());
      if (GetParam().blocker == Blocker::DirectoryOfTheName) {
        std::ofstream(log().path() / "keep") << "keep\n";
      }
      return true;
    }
    fs::permissions(directory(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    permissionsEnforced_.emplace();
    const fs::path probe = directory() / "probe";
    const bool writable = std::ofstream(probe).good();
    fs::remove(probe);
    return !writable;
  }

 private:
  // Filled only for the read-only directory; as a member it lasts through the test body instead of
  // ending with PlaceObstacle().
  std::optional<harness::FilePermissionsEnforced> permissionsEnforced_;
};

TEST_P(UnwritableLogTest, EveryLogCallPrintsToStandardOutputAndNothingFailsOrBlocks) {
  if (!PlaceObstacle()) {
    GTEST_SKIP() << "the read-only directory stays writable for this process";
  }
  harness::StdoutCapture output(WorkPath("stdout.txt"));
  const harness::Api& lib = LoadLibrary();
  if (GetParam().blocker == Blocker::FullDisk) {
    fs::create_symlink("/dev/full", log().path());
  }

  // No device: four log calls. Then release: two more.
  const int opened = harness::ReturnsWithin("initial()", harness::kGenerousWait,
                                            [&] { return lib.initial(2, 1); });
  const int released =
      harness::ReturnsWithin("release()", harness::kGenerousWait, [&] { return lib.release(); });
  output.Stop();

  EXPECT_EQ(opened, 1);
  EXPECT_EQ(released, 0);
  std::string expected;
  for (int call = 0; call < 6; ++call) {
    expected += "failed to create log file\n";
  }
  EXPECT_EQ(output.Text(), expected);
  // The deletion at load removes a file of the log's name, never a directory, empty or not.
  if (GetParam().blocker == Blocker::DirectoryOfTheName ||
      GetParam().blocker == Blocker::EmptyDirectoryOfTheName) {
    EXPECT_TRUE(fs::is_directory(log().path()));
  }
}

const Obstacle kObstacles[] = {
    {"ReadOnlyDirectory", Blocker::ReadOnlyDirectory},
    {"NameTakenByDirectory", Blocker::DirectoryOfTheName},
    {"NameTakenByEmptyDirectory", Blocker::EmptyDirectoryOfTheName},
#ifndef _WIN32
    {"FullDisk", Blocker::FullDisk},
#endif
};

INSTANTIATE_TEST_SUITE_P(Obstacles, UnwritableLogTest, testing::ValuesIn(kObstacles),
                         harness::RowName<Obstacle>);

}  // namespace
