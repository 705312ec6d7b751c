#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "emulator/device.h"

namespace harness {

// Names the instances of a table crossed with the protocol versions: "<row name>_V1_<n>".
template <typename Row>
std::string RowAndFramingName(
    const testing::TestParamInfo<std::tuple<Row, emulator::Framing>>& info) {
  return std::string(std::get<0>(info.param).name) + "_V1_" +
         std::to_string(static_cast<int>(std::get<1>(info.param)));
}

}  // namespace harness
