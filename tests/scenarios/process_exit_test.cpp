// The host's process ends while the library streams, without release(): main() returns, exit() is
// called from a callback or from another thread, a command still waits for its answer, or exit()
// comes while another thread is inside release(). The process must end with the host's own exit
// code, whatever the library's threads were doing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exit_host/exit_host.h"
#include "harness/child_process.h"
#include "harness/environment.h"
#include "harness/log_file.h"
#include "harness/row_name.h"
#include "harness/scenario.h"

namespace {

constexpr char kStartAnswered[] = "Received command 20 for command 20 Received Length 4";

#ifdef _WIN32
constexpr char kHostName[] = "exit_host.exe";
#else
constexpr char kHostName[] = "exit_host";
#endif

// Places the exit host in `home` and runs it there with the argument `how`.
harness::ChildOutcome RunExitHost(const std::filesystem::path& home, const std::string& how) {
  // The host leaks its device on purpose, and exit() on a thread other than main() ends it while
  // the others run, which LeakSanitizer's check at exit cannot survive: no leak check for it.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  harness::SetEnvironmentVariable(
      "ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
  std::filesystem::create_directories(home);
  const std::filesystem::path host = home / kHostName;
  harness::PlaceExecutable(SDQ_EXIT_HOST_PATH, host);
  return harness::RunChild({host, {how}, home, "SDQ_EXIT_HOST", how, std::chrono::seconds(60)});
}

const harness::ChildOutcome kEndedAsMeant{harness::ChildOutcome::Kind::Exited, kExitHostCode};

struct ProcessEnd {
  const char* name;
  const char* how;  // the exit host's argument
};

class ProcessExitTest : public harness::Scenario, public testing::WithParamInterface<ProcessEnd> {};

TEST_P(ProcessExitTest, EndsWithTheHostsExitCodeWhileTheLibraryStreams) {
  const std::filesystem::path home = WorkPath("host");

  const harness::ChildOutcome outcome = RunExitHost(home, GetParam().how);

  EXPECT_EQ(outcome.Describe(), kEndedAsMeant.Describe());
  EXPECT_TRUE(harness::LogFile(home / harness::kLogFileName).Contains(kStartAnswered))
      << "the host did not get as far as starting VR mode";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProcessExitTest,
    testing::Values(ProcessEnd{"MainReturns", "return"},
                    ProcessEnd{"MainReturnsAfterUnloading", "free-library"},
                    ProcessEnd{"CallbackCallsExit", "exit-in-callback"},
                    ProcessEnd{"AnotherThreadCallsExit", "exit-in-thread"},
                    ProcessEnd{"MainReturnsWhileACommandWaits", "command-waiting"},
                    ProcessEnd{"ExitWhileAnotherThreadIsInRelease", "exit-in-release"}),
    harness::RowName<ProcessEnd>);

#ifndef _WIN32
// A file name is bytes on Linux, not always UTF-8: the log and the raw pose file still land in the
// host's directory, under its exact name.
using ByteExactDirectoryTest = harness::Scenario;

TEST_F(ByteExactDirectoryTest, TheLogAndTheRawPoseFileLandBesideAHostInADirectoryNotInUtf8) {
  const std::filesystem::path home = WorkPath("caf\xE9-\xFF");
  harness::SetEnvironmentVariable("ZORVIK_6DOF_DEBUG", "1");

  EXPECT_EQ(RunExitHost(home, "return").Describe(), kEndedAsMeant.Describe());

  EXPECT_TRUE(harness::LogFile(home / harness::kLogFileName).Contains(kStartAnswered));
  bool recorded = false;
  for (const auto& entry : std::filesystem::directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    recorded = recorded || (name.rfind("rawdata_", 0) == 0 && entry.file_size() > 0);
  }
  EXPECT_TRUE(recorded) << "no raw pose file beside the host";
}
#endif

}  // namespace
