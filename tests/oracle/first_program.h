// The first program's production passes of a scenario, run headless on the
// manual station clock, and every claim they made held against the bench.
#pragma once

#include "tests/oracle/findings.h"
#include "tests/oracle/scenario.h"

namespace oracle {

Findings RunFirstProgram(const Scenario& scenario);

}  // namespace oracle
