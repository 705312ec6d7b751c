// A device directory that another local user could write to is not trusted: a device published
// there could be that user's, and would stand in for the user's own. The opening passes it over
// and says why.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/environment.h"
#include "harness/library_scenario.h"

namespace {

namespace fs = std::filesystem;
using harness::Error;
using harness::Warning;
using testing::Contains;

using DeviceDirectoryTest = harness::LibraryScenario;

TEST_F(DeviceDirectoryTest, OneThatOthersMayWriteToIsPassedOverWithItsReason) {
  AddDevice();
  const fs::path devices = directory() / "devices";
  fs::permissions(devices, fs::perms::owner_all | fs::perms::others_all);
  harness::SetEnvironmentVariable("SDQ_BACKEND", "emulator");
  const harness::Api& lib = LoadLibrary();

  EXPECT_EQ(lib.initial(2, 1), 1);
  EXPECT_THAT(log().Entries(),
              Contains(Warning("[WinUSB] Device directory not used: " + devices.string() +
                               ": others may write to it (mode 0707)")));
  EXPECT_THAT(log().Entries(), Contains(Error("[WinUSB] USB bulk device not found")));

  lib.release();
  fs::permissions(devices, fs::perms::owner_all);
  EXPECT_EQ(lib.initial(2, 1), 0) << "the same device, in a directory closed to others";
}

}  // namespace
#endif
