// The seeded sweep: random production scenarios, each held against the
// bench by the oracle. A failing scenario prints one line that reproduces it.
//
//   oracle_sweep [--first SEED] [--count N] [--seed SEED] [--program first|sdk|both] [--verbose]
//
// "both" (the default) runs each scenario through the first program, then
// through the second.
//
// Exit status 1 when any scenario failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/oracle/first_program.h"
#include "tests/oracle/sdk_program.h"
#include "tests/oracle/scenario.h"

int main(int argc, char** argv) {
  uint64_t first = 1;
  uint64_t count = 1;
  bool verbose = false;
  std::string program = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--first" && i + 1 < argc) first = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--count" && i + 1 < argc) count = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--seed" && i + 1 < argc) { first = std::strtoull(argv[++i], nullptr, 10); count = 1; }
    else if (arg == "--verbose") verbose = true;
    else if (arg == "--program" && i + 1 < argc) program = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--first SEED] [--count N] [--seed SEED] [--program first|sdk|both] [--verbose]\n", argv[0]);
      return 2;
    }
  }
  int failed = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const oracle::Scenario scenario = oracle::MakeScenario(seed);
    const auto start = std::chrono::steady_clock::now();
    oracle::Findings findings;
    if (program != "sdk") findings = oracle::RunFirstProgram(scenario);
    if (program != "first") {
      const oracle::Findings sdk = oracle::RunSdkProgram(scenario);
      findings.insert(findings.end(), sdk.begin(), sdk.end());
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (verbose)
      std::printf("seed %llu %.0f ms %s\n%s", static_cast<unsigned long long>(seed), ms, scenario.Summary().c_str(),
                  scenario.Details().c_str());
    if (findings.empty()) {
      if (!verbose) std::printf("ok %llu\n", static_cast<unsigned long long>(seed));
      std::fflush(stdout);
      continue;
    }
    ++failed;
    // One line: what fired first, the scenario, and how to run it again.
    std::printf("FAIL seed=%llu [%s] %s | %s | run: %s --seed %llu --program %s --verbose\n",
                static_cast<unsigned long long>(seed), findings[0].check.c_str(), findings[0].detail.c_str(),
                scenario.Summary().c_str(), argv[0], static_cast<unsigned long long>(seed), program.c_str());
    if (verbose)
      for (const auto& f : findings) std::printf("  [%s] %s\n", f.check.c_str(), f.detail.c_str());
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}
