// The reader thread, as the host's callbacks see it: the library's own thread, raised to
// THREAD_PRIORITY_TIME_CRITICAL.
#include <windows.h>
// The scenario fixture's LoadLibrary(), not the Win32 macro.
#undef LoadLibrary

#include <gtest/gtest.h>

#include <atomic>

#include "harness/library_scenario.h"

namespace {

using emulator::Framing;
using harness::DeviceOptions;

constexpr int kNotCalled = 0x7FFF;
std::atomic<int> g_priority{kNotCalled};
std::atomic<DWORD> g_thread{0};

void SDQ_CALL RecordPriority(uint32_t, const uint8_t*, const uint8_t*, const void*, double, double,
                             double, void*) {
  g_thread = GetCurrentThreadId();
  g_priority = GetThreadPriority(GetCurrentThread());
}

using ReaderPriorityTest = harness::LibraryScenario;

TEST_F(ReaderPriorityTest, CallbacksRunOnATimeCriticalThreadOfTheLibrary) {
  AddDevice(DeviceOptions(Framing::V1_2, /*poseHz=*/0, /*imuHz=*/500));
  const harness::Api& lib = LoadLibrary();
  lib.register_imu_callback(&RecordPriority, nullptr);
  ASSERT_EQ(lib.initial(2, 1), 0);
  ASSERT_EQ(lib.start(), 0);

  ASSERT_TRUE(harness::WaitUntil([] { return g_priority.load() != kNotCalled; }));
  EXPECT_EQ(g_priority.load(), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_NE(g_thread.load(), GetCurrentThreadId());
}

}  // namespace
