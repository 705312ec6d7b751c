// Unloading the DLL under the Windows loader: FreeLibrary() without release(), and FreeLibrary()
// while a watchdog restart runs.
#include <windows.h>
// The scenario fixture's LoadLibrary(), not the Win32 macro.
#undef LoadLibrary

#include <gtest/gtest.h>

#include <chrono>

#include "harness/library_scenario.h"
#include "harness/wait.h"

namespace {

using emulator::Framing;
using harness::DeviceOptions;

bool LibraryMapped() {
  return GetModuleHandleW(harness::Library::BuiltLibrary().filename().c_str()) != nullptr;
}

using UnloadTest = harness::LibraryScenario;

TEST_F(UnloadTest, FreeLibraryWithoutReleaseReturnsAndTheLibraryRunsOnUntilReleased) {
  AddDevice(DeviceOptions(Framing::V1_2, /*poseHz=*/500));
  const harness::Api& lib = LoadLibrary();
  lib.register_pose_callback(&harness::PoseRecorder::Callback, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);
  ASSERT_TRUE(poses().WaitFor(1));

  harness::ReturnsWithin("FreeLibrary()", harness::kGenerousWait, [&] {
    library().Unload();
    return true;
  });

  // The reader holds a reference of its own: the library stays mapped, and poses still come.
  EXPECT_TRUE(LibraryMapped());
  EXPECT_TRUE(poses().WaitFor(poses().size() + 10));

  // Loading it again finds it still open; once released, the last FreeLibrary() unmaps it.
  const harness::Api& again = LoadLibrary();
  EXPECT_EQ(again.release(), 0);
  library().Unload();
  EXPECT_FALSE(LibraryMapped());
}

TEST_F(UnloadTest, FreeLibraryAfterReleaseDuringARestartUnmapsTheLibrary) {
  emulator::Device& device = AddDevice(DeviceOptions(Framing::V1_2, /*poseHz=*/500));
  const harness::Api& lib = LoadLibrary();
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);
  // The stream stops and the device answers nothing more: the watchdog fires, and the restart's
  // commands wait for answers.
  device.SetAnswering(false);
  device.PauseStream(std::chrono::hours(1));
  ASSERT_TRUE(log().WaitFor("Restart VR Mode ...", std::chrono::seconds(30)));

  EXPECT_EQ(lib.release(), 0);
  library().Unload();

  EXPECT_TRUE(harness::WaitUntil([] { return !LibraryMapped(); }, std::chrono::seconds(60)));
}

}  // namespace
