// The run's results as the report's figures, each beside its floor and its
// target.
#pragma once

#include <string>
#include <vector>

#include "measurement_run.h"
#include "report.h"

namespace bench {

Report Describe(const Plan& plan, bool raisedPriority, const Results& results,
                std::vector<std::string> failures);

}  // namespace bench
