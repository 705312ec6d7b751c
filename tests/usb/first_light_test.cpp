/*
 * Smoke test with one emulated device: initial must return 0 and get_vr_mode 1, then the log is
 * printed.
 */
#include <gtest/gtest.h>

#include "harness/library_scenario.h"

namespace {

using LibusbBackendFirstLight = harness::LibraryScenario;

TEST_F(LibusbBackendFirstLight, Opens) {
  AddDevice();
  const harness::Api& lib = LoadLibrary();
  EXPECT_EQ(lib.initial(2, 1), 0);
  int mode = 0;
  EXPECT_EQ(lib.get_vr_mode(&mode), 1);
  for (const auto& line : log().Lines()) std::printf("%s\n", line.c_str());
}

}  // namespace
