// The partition layout with each of its disk requests failing in turn, per
// kind of request: a layout that says it succeeded leaves the disk holding
// exactly what a clean one leaves (read from the image file, not through
// the station's code).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disk/partition_layout.h"
#include "disk/tests/disk_bench_fixture.h"
#include "platform/clock.h"
#include "sim/disk_image.h"

namespace disk {
namespace {

using Bytes = std::vector<uint8_t>;

struct LayoutCase {
  const char* name;
  int (*layout)(const char* devicePath);
  uint32_t osMajor, osMinor;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kSectors = 0x4000;  // 8 MB
constexpr sim::SystemOp kOps[] = {sim::SystemOp::Layout, sim::SystemOp::Read, sim::SystemOp::Write,
                                  sim::SystemOp::Lock,   sim::SystemOp::Unlock, sim::SystemOp::Dismount,
                                  sim::SystemOp::Verify};

struct Outcome {
  int result = 0;
  bool fired = false;
  Bytes disk;
};

// One layout on a fresh disk holding an old volume's boot sector at 63;
// `k` > 0 fails the k-th request of kind `op`.
Outcome LayOut(const LayoutCase& c, sim::SystemOp op, int k) {
  platform::ScopedManualClock manual;
  testing::DiskBenchOptions options;
  options.sectors = kSectors;
  options.osMajor = c.osMajor;
  options.osMinor = c.osMinor;
  testing::DiskBench disk(options);
  disk.product().WithBridge([](sim::EmulatedBridge& b) {
    Bytes old(512, 0xEB);
    return b.disk().Write(63, 1, old.data());
  });
  if (k > 0) {
    sim::SystemFault fault;
    fault.op = op;
    fault.skip = k - 1;
    disk.bench().AddSystemFault(fault);
  }
  Outcome out;
  out.result = c.layout(disk.path().c_str());
  out.fired = disk.bench().SystemFaultsFired() > 0;
  std::ifstream image(disk.imagePath(), std::ios::binary);
  out.disk.assign(std::istreambuf_iterator<char>(image), {});
  out.disk.resize(kSectors * 512);  // the bench's mark past the end is not the disk's
  return out;
}

class LayoutFaultSweep : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutFaultSweep, AFailedRequestIsAFailureOrChangesNothing) {
  const LayoutCase& c = GetParam();
  const Outcome clean = LayOut(c, sim::SystemOp::Layout, 0);
  ASSERT_EQ(clean.result, 1) << "the clean layout";
  bool anyFailed = false;
  for (const sim::SystemOp op : kOps) {
    for (int k = 1;; ++k) {
      const Outcome o = LayOut(c, op, k);
      if (!o.fired) break;  // no k-th request of this kind
      anyFailed = true;
      if (o.result == 1) {
        EXPECT_TRUE(o.disk == clean.disk) << "request " << k << " of kind " << static_cast<int>(op)
                                          << " failed, the layout said it succeeded, and the disk differs";
      }
    }
  }
  EXPECT_TRUE(anyFailed) << "no request of the layout could be made to fail";
}

INSTANTIATE_TEST_SUITE_P(Forms, LayoutFaultSweep,
                         ::testing::Values(LayoutCase{"Extended", CreateDiskLayout, 10, 0},
                                           LayoutCase{"Legacy", WriteLegacyLayout, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace disk
