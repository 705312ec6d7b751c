// The three protocol versions as test parameters with readable names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/device.h"

namespace harness {

inline const std::vector<emulator::Framing> kAllFramings = {
    emulator::Framing::V1_0, emulator::Framing::V1_1, emulator::Framing::V1_2};

// The `version` argument of initial() that selects the framing.
inline int VersionArgument(emulator::Framing framing) { return static_cast<int>(framing); }

// "1.0", "1.1", "1.2".
std::string VersionText(emulator::Framing framing);

// "V1_0", "V1_1", "V1_2": the suffix of a test's name.
std::string FramingName(const testing::TestParamInfo<emulator::Framing>& info);

// A fixture parameterised over the protocol versions: instantiate it with
// INSTANTIATE_FOR_ALL_PROTOCOLS.
template <typename Base>
class WithProtocol : public Base, public testing::WithParamInterface<emulator::Framing> {
 protected:
  emulator::Framing framing() const { return GetParam(); }
  int version() const { return VersionArgument(GetParam()); }
};

}  // namespace harness

#define INSTANTIATE_FOR_ALL_PROTOCOLS(Fixture)                                           \
  INSTANTIATE_TEST_SUITE_P(Protocols, Fixture, testing::ValuesIn(harness::kAllFramings), \
                           harness::FramingName)
