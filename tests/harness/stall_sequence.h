// What a stall is to the host through the seam's pipes, on the usbfs model and on the kernel's own
// stack alike: the device halts its IN pipe, and every read stalls until the host clears the halt,
// which AUTO_CLEAR_STALL does after the stall it sees; the data waiting behind it come next.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "emulator/device.h"
#include "platform/platform.h"

namespace harness {

// `pipes` is the interface as InitializeUsb left it, no policy set.
inline void ExpectAStallToLastUntilTheHostClearsIt(platform::UsbHandle pipes,
                                                   emulator::Device& device) {
  // Every read here ends at once; a pipe that waited instead fails, not hangs.
  const uint32_t timeoutMs = 10000;
  ASSERT_TRUE(platform::SetPipePolicy(pipes, 0x83, platform::kPipeTransferTimeout, sizeof timeoutMs,
                                      &timeoutMs));
  uint8_t buffer[272] = {};
  uint32_t transferred = 0;
  const auto read = [&] {
    return platform::ReadPipe(pipes, 0x83, buffer, sizeof buffer, &transferred);
  };
  device.InjectReadErrors(platform::kErrorGenFailure, 1);
  device.SendRaw({1, 2, 3});

  EXPECT_EQ(read(), platform::kErrorGenFailure);
  EXPECT_EQ(read(), platform::kErrorGenFailure) << "the pipe stays halted: the data wait";
  const uint8_t on = 1;
  ASSERT_TRUE(platform::SetPipePolicy(pipes, 0x83, platform::kAutoClearStall, sizeof on, &on));
  EXPECT_EQ(read(), platform::kErrorGenFailure)
      << "one stall more, after which the halt is cleared";
  EXPECT_EQ(read(), 0u);
  EXPECT_EQ(transferred, 3u);
}

}  // namespace harness
