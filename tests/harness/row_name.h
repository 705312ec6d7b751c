#pragma once

#include <gtest/gtest.h>

#include <string>

namespace harness {

// Names the instances of a table-driven test after the `name` member of their row.
template <typename Row>
std::string RowName(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

}  // namespace harness
