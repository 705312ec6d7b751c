#pragma once

#include <stdexcept>

namespace bench {

// A figure could not be measured at all (as opposed to a slow figure).
class MeasurementError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace bench
