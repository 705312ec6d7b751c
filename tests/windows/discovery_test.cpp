// Discovery through the configuration manager: the two calls that can fail on Windows alone, and
// what the library then leaves untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bridge/present_device.h"
#include "harness/library_scenario.h"
#include "harness/row_name.h"

namespace {

using harness::Error;
using harness::Info;
using harness::LogEntry;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Configuration-manager results (cfgmgr32.h).
constexpr uint32_t kCrOutOfMemory = 0x02;
constexpr uint32_t kCrFailure = 0x13;

// One row: the call that fails, the result it fails with, and the log lines expected between the
// fixed opening and closing ones.
struct ListFault {
  const char* name;
  bool sizeQuery;  // else the list fetch fails
  uint32_t configret;
  std::vector<LogEntry> failure;
};

class ListFaultTest : public harness::LibraryScenario,
                      public testing::WithParamInterface<ListFault> {
 protected:
  // The injected results are set through free functions, not fixture members, so they are put back
  // to 0 (success) here; otherwise a fault could reach the next test in the process.
  ~ListFaultTest() override {
    windows_emulator::FailInterfaceListSize(0);
    windows_emulator::FailInterfaceList(0);
  }
};

TEST_P(ListFaultTest, LogsTheFailureOpensNothingAndReturnsOne) {
  // A device is present, so a failed discovery can come from nothing but the injected result.
  emulator::Device& device = AddDevice();
  if (GetParam().sizeQuery) {
    windows_emulator::FailInterfaceListSize(GetParam().configret);
  } else {
    windows_emulator::FailInterfaceList(GetParam().configret);
  }
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 1);

  std::vector<LogEntry> expected = {Info("Enter initial"),
                                    Info("Use USB protocol version 1.2 (Post CS7&CS8)")};
  // The failed size query adds two lines, five entries in all; the failed fetch adds one, four in
  // all. The match is exact and ordered, so an extra line fails too.
  expected.insert(expected.end(), GetParam().failure.begin(), GetParam().failure.end());
  expected.push_back(Info("Exit from initial"));
  EXPECT_THAT(log().Entries(), ElementsAreArray(expected));
  // No pipe policy was set, which shows the device was left alone.
  EXPECT_THAT(device.PolicyCalls(), IsEmpty());
  EXPECT_EQ(lib.release(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ListFaultTest,
    testing::Values(ListFault{"SizeQueryFails",
                              true,
                              kCrFailure,
                              {Error("[WinUSB] Failed to get device interface list size"),
                               Error("[WinUSB] USB bulk device not found")}},
                    ListFault{"ListFetchFails",
                              false,
                              kCrOutOfMemory,
                              {Error("[WinUSB] USB bulk device not found")}}),
    harness::RowName<ListFault>);

}  // namespace
