// What the oracle found against the station's claims in one scenario.
#pragma once

#include <string>
#include <vector>

namespace oracle {

struct Finding {
  std::string check;   // which claim was held against the truth
  std::string detail;  // what the station claimed, what the bench holds
};

using Findings = std::vector<Finding>;

}  // namespace oracle
