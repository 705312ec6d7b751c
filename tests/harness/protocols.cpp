/*
 * Turns a framing's numeric value into text: 1 gives "1.1" and "V1_1".
 */
#include "harness/protocols.h"

namespace harness {

std::string VersionText(emulator::Framing framing) {
  return "1." + std::to_string(static_cast<int>(framing));
}

std::string FramingName(const testing::TestParamInfo<emulator::Framing>& info) {
  return "V1_" + std::to_string(static_cast<int>(info.param));
}

}  // namespace harness
