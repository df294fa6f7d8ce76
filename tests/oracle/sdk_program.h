// The second program's production passes of a scenario, through our device
// library, run headless on the manual station clock and held against the
// bench.
#pragma once

#include "tests/oracle/findings.h"
#include "tests/oracle/scenario.h"

namespace oracle {

Findings RunSdkProgram(const Scenario& scenario);

}  // namespace oracle
