// The run's results as the report's figures, each beside its floor and its
// target.
#pragma once

#include <string>
#include <vector>

#include "report.h"
#include "run.h"

namespace bench {

// What the machine was like while the benchmark ran.
struct Conditions {
  bool raisedPriority = false;
  unsigned cpusAllowed = 0;  // the CPUs this process may run on
  unsigned cpusOnline = 0;
  double loadAtStart = 0;  // one-minute load averages
  double loadAtEnd = 0;

  static Conditions Now(bool raisedPriority);
};

Report Describe(const Plan& plan, const Conditions& conditions, const Results& results,
                std::vector<std::string> failures);

}  // namespace bench
