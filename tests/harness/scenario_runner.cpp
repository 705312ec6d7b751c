#include "harness/scenario_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "harness/child_process.h"
#include "harness/environment.h"
#include "harness/stdout_redirect.h"

namespace harness {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{120};

// gtest's own filtering decides which tests run, so every flag (--gtest_filter, GTEST_FILTER,
// disabled tests, sharding) means what it means for any gtest executable. Listing mode filters
// without running anything; its listing itself is not wanted here.
std::vector<std::string> SelectedTests() {
  GTEST_FLAG_SET(list_tests, true);
  GTEST_FLAG_SET(output, "");
  {
    const StdoutRedirect silence(kNullDevice);
    if (RUN_ALL_TESTS() != 0) {
      throw std::runtime_error("listing the tests failed");
    }
  }
  std::vector<std::string> names;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int suiteIndex = 0; suiteIndex < unit.total_test_suite_count(); ++suiteIndex) {
    const testing::TestSuite& suite = *unit.GetTestSuite(suiteIndex);
    for (int testIndex = 0; testIndex < suite.total_test_count(); ++testIndex) {
      const testing::TestInfo& test = *suite.GetTestInfo(testIndex);
      if (test.should_run()) {
        names.push_back(std::string(suite.name()) + "." + test.name());
      }
    }
  }
  return names;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The child gets the parent's arguments with an exact filter of its own; a report file named by
// the parent would be overwritten by every child.
std::vector<std::string> ChildArguments(const std::vector<std::string>& arguments,
                                        const std::string& test) {
  std::vector<std::string> result;
  for (const std::string& argument : arguments) {
    if (!StartsWith(argument, "--gtest_filter") && !StartsWith(argument, "--gtest_output")) {
      result.push_back(argument);
    }
  }
  result.push_back("--gtest_filter=" + test);
  return result;
}

std::filesystem::path ScenarioRoot() {
  const char* root = std::getenv(kScenarioRootVariable);
  return root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                          : std::filesystem::temp_directory_path();
}

std::chrono::seconds ChildTimeout() {
  const char* seconds = std::getenv(kScenarioTimeoutVariable);
  return seconds != nullptr && std::atoi(seconds) > 0 ? std::chrono::seconds(std::atoi(seconds))
                                                      : kDefaultTimeout;
}

// A test may leave a directory read-only; that must not keep its scenario directory from going.
void RemoveScenarioDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_directory(error)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(directory, error);
  if (error) {
    std::printf("could not remove %s: %s\n", directory.string().c_str(), error.message().c_str());
  }
}

bool RunInOwnProcess(const std::filesystem::path& self, const std::vector<std::string>& arguments,
                     const std::string& test) {
  const std::filesystem::path directory =
      MakeUniqueDirectory(ScenarioRoot(), "sdq-" + self.filename().string() + "-");
  const std::filesystem::path executable = directory / self.filename();
  PlaceExecutable(self, executable);
  const ChildOutcome outcome = RunChild({executable, ChildArguments(arguments, test), directory,
                                         kScenarioDirVariable, directory.string(), ChildTimeout()});
  if (outcome.passed()) {
    RemoveScenarioDirectory(directory);
    return true;
  }
  std::printf("FAILED %s: %s; its directory and log file are kept in %s\n", test.c_str(),
              outcome.Describe().c_str(), directory.string().c_str());
  return false;
}

}  // namespace

bool IsScenarioChild() { return std::getenv(kScenarioDirVariable) != nullptr; }

std::filesystem::path ScenarioDirectory() {
  const char* directory = std::getenv(kScenarioDirVariable);
  if (directory == nullptr) {
    throw std::runtime_error(std::string(kScenarioDirVariable) +
                             " is not set: run the test through its executable's scenario runner");
  }
  return directory;
}

int RunEachTestInOwnProcess(const std::vector<std::string>& arguments) {
  // The log lies beside each test's executable unless a test itself moves it: a developer's own
  // SDQ_EXE_DIR must not reach the children (empty counts as unset).
  if (std::getenv("SDQ_EXE_DIR") != nullptr) {
    SetEnvironmentVariable("SDQ_EXE_DIR", "");
  }
  const std::filesystem::path self = CurrentExecutable();
  std::vector<std::string> failed;
  int passed = 0;
  for (const std::string& test : SelectedTests()) {
    if (RunInOwnProcess(self, arguments, test)) {
      ++passed;
    } else {
      failed.push_back(test);
    }
  }
  for (const std::string& test : failed) {
    std::printf("failed: %s\n", test.c_str());
  }
  std::printf("%d passed, %zu failed\n", passed, failed.size());
  std::fflush(stdout);
  return failed.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

int ScenarioMain(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  testing::InitGoogleMock(&argc, argv);
  if (IsScenarioChild() || GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  return RunEachTestInOwnProcess(arguments);
}

}  // namespace harness
