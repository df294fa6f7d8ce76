// Disk re-scan on the bench: the tool's runs, their scripts, exit codes, the
// bounded wait and the device lock.
#include "disk/disk_rescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disk/tests/disk_bench_fixture.h"
#include "disk/tests/lock_probe.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/volumes.h"

namespace disk {
namespace {

using testing::DiskBench;
using testing::DiskBenchOptions;

std::vector<std::string> DiskpartRuns(sim::Bench& bench) {
  std::vector<std::string> runs;
  for (const std::string& command : bench.CommandLog()) {
    if (command.find("diskpart.exe") != std::string::npos) runs.push_back(command);
  }
  return runs;
}

// Script names of the runs, as the tool was handed them.
std::vector<std::string> ScriptNames(const std::vector<std::string>& runs) {
  std::vector<std::string> names;
  const std::regex script("/s \"([^\"]+)\"");
  for (const std::string& run : runs) {
    std::smatch m;
    if (std::regex_search(run, m, script)) names.push_back(m[1]);
  }
  return names;
}

sim::SystemFault Fault(sim::SystemOp op, const std::string& target, int count, int skip = 0,
                       uint32_t error = 0) {
  sim::SystemFault fault;
  fault.op = op;
  fault.target = target;
  fault.count = count;
  fault.skip = skip;
  fault.error = error;
  return fault;
}

TEST(DiskRescan, APendingDiskBecomesVisible) {
  DiskBench disk;
  disk.bench().SetDiskPending(disk.product(), true);
  char letter = 0;
  EXPECT_EQ(FindDriveLetter(disk.path().c_str(), &letter), 0);
  EXPECT_EQ(RunDiskpartRescan(), 1);
  EXPECT_FALSE(disk.bench().DiskPending(disk.product()));
  EXPECT_EQ(disk.WaitForLetter(), 'E');
}

TEST(DiskRescan, TwoRunsEachWithItsOwnQuotedScriptThatIsRemoved) {
  DiskBench disk;  // the temporary folder holds a space
  EXPECT_EQ(RunDiskpartRescan(), 1);
  const std::vector<std::string> runs = DiskpartRuns(disk.bench());
  ASSERT_EQ(runs.size(), 2u) << ::testing::PrintToString(disk.bench().CommandLog());
  const std::vector<std::string> names = ScriptNames(runs);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(runs);
  EXPECT_NE(names[0], names[1]);
  for (const std::string& name : names) {
    EXPECT_NE(name.find("Station User"), std::string::npos) << name;
    const std::string host = disk.bench().HostPathOf(name);
    EXPECT_FALSE(!host.empty() && std::filesystem::exists(host)) << name;
  }
}

TEST(DiskRescan, WorkersRunningAtOnceNeverShareAScript) {
  DiskBench disk;
  std::atomic<int> ok{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { ok += RunDiskpartRescan(); });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(ok.load(), 4);
  const std::vector<std::string> names = ScriptNames(DiskpartRuns(disk.bench()));
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

struct RescanFailureCase {
  const char* name;
  sim::SystemFault fault;
  size_t runs;  // diskpart runs the log shows
};

class RescanFailure : public ::testing::TestWithParam<RescanFailureCase> {};

TEST_P(RescanFailure, ReturnsZeroAndFreesTheLock) {
  DiskBench disk;
  disk.bench().AddSystemFault(GetParam().fault);
  EXPECT_EQ(RunDiskpartRescan(), 0);
  EXPECT_EQ(DiskpartRuns(disk.bench()).size(), GetParam().runs);
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RescanFailure,
    ::testing::Values(
        // A first run that fails is not repeated.
        RescanFailureCase{"FirstExitNonZero", Fault(sim::SystemOp::ExitCode, "diskpart.exe", 1, 0, 1), 1},
        RescanFailureCase{"SecondExitNonZero",
                          Fault(sim::SystemOp::ExitCode, "diskpart.exe", 1, 1, 2), 2},
        RescanFailureCase{"StartFails", Fault(sim::SystemOp::Start, "cmd.exe", -1, 0, 2), 0},
        RescanFailureCase{"NeverEnds", Fault(sim::SystemOp::Hang, "diskpart.exe", -1), 1}),
    [](const ::testing::TestParamInfo<RescanFailureCase>& info) { return info.param.name; });

// A temporary folder of 249 characters: the fixed script name still fits
// the path limit, a temporary name with four hex digits does not; with the
// shorter names taken the system finds no temporary name and the runs fall
// back to the fixed one. A script a killed station left there is replaced,
// and workers that fall back at once take the name in turn.
TEST(DiskRescanFallback, AStaleScriptIsReplacedAndWorkersTakeTheNameInTurn) {
  std::string folder = "C:\\Station\\";
  while (folder.size() < 249) folder += std::string(std::min<size_t>(60, 248 - folder.size()), 't') + "\\";
  ASSERT_EQ(folder.size(), 249u);
  DiskBenchOptions options;
  options.tempPath = folder;
  DiskBench disk(options);
  const std::string stale = disk.bench().HostPathOf(folder + kRescanFallbackName);
  ASSERT_FALSE(stale.empty());
  const std::filesystem::path host = std::filesystem::path(stale).parent_path();
  for (uint32_t n = 1; n < 0x1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "qvs%X.TMP", n);
    std::ofstream(host / name).put('x');
  }
  std::ofstream(stale) << "select disk 0\r\nclean\r\n";

  std::atomic<int> ok{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back([&] { ok += RunDiskpartRescan(); });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(ok.load(), 3);
  const std::vector<std::string> names = ScriptNames(DiskpartRuns(disk.bench()));
  EXPECT_EQ(names, std::vector<std::string>(6, folder + kRescanFallbackName));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
}

TEST(DiskRescanSystem, MissingToolStartsNothing) {
  DiskBenchOptions options;
  options.missingPrograms = {"diskpart.exe"};
  DiskBench disk(options);
  EXPECT_EQ(RunDiskpartRescan(), 0);
  EXPECT_TRUE(disk.bench().CommandLog().empty());
}

TEST(DiskRescanSystem, MissingTemporaryFolder) {
  DiskBenchOptions options;
  options.tempPath = "";
  DiskBench disk(options);
  EXPECT_EQ(RunDiskpartRescan(), 0);
  EXPECT_TRUE(disk.bench().CommandLog().empty());
}

TEST(DiskRescanLock, HeldWhileTheToolRunsAndTheWaitIsBounded) {
  DiskBench disk;
  disk.bench().AddSystemFault(Fault(sim::SystemOp::Hang, "diskpart.exe", -1));
  std::atomic<bool> done{false};
  std::atomic<bool> sawLocked{false};
  std::thread watcher([&] {
    while (!done.load()) {
      if (testing::DeviceLockHeldElsewhere()) sawLocked = true;
      std::this_thread::yield();
    }
  });
  // Read on the station clock: the wait lasts its limit there, whatever the
  // real time the machine takes.
  const uint64_t start = platform::GetTickCount64();
  EXPECT_EQ(RunDiskpartRescan(), 0);
  const uint64_t waited = platform::GetTickCount64() - start;
  done = true;
  watcher.join();
  EXPECT_TRUE(sawLocked.load());
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
  EXPECT_GE(waited, uint64_t{kRescanWaitMs});
  EXPECT_LT(waited, 2 * uint64_t{kRescanWaitMs});
}

TEST(ExistingFile, FilesButNotFolders) {
  DiskBench disk;
  char system[platform::kMaxPath] = {};
  ASSERT_GT(platform::GetSystemDirectory(system, sizeof(system)), 0u);
  const std::string folder = system;
  EXPECT_EQ(IsExistingFile((folder + "\\diskpart.exe").c_str()), 1);
  EXPECT_EQ(IsExistingFile(folder.c_str()), 0);
  EXPECT_EQ(IsExistingFile((folder + "\\nothing.exe").c_str()), 0);
}

}  // namespace
}  // namespace disk
