// main() of the executables whose tests each need a process of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/scenario_runner.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  testing::InitGoogleMock(&argc, argv);
  if (harness::IsScenarioChild() || GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  return harness::RunEachTestInOwnProcess(arguments);
}
