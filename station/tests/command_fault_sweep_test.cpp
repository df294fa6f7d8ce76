// Every device command failing in turn: each update, verify and
// disk-resident flow of every family runs once clean (its commands
// counted), then once per command k with the k-th command answering CHECK
// CONDITION. A flow that says it succeeded must leave the product holding
// exactly what the clean run left (flash, configuration memory and the
// whole disk, read from the bench); a check of a file that differs from
// the flash must never pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/chip_identification.h"
#include "bridge/disk_resident_firmware.h"
#include "bridge/firmware_verification.h"
#include "station/relink.h"
#include "station/separate_update.h"
#include "station/tests/flow_sweep.h"

namespace station {
namespace {

using testing::Bytes;
using testing::DeviceState;
using testing::Family;
using testing::Route;

enum class Flow : uint8_t {
  kUpdate,      // the family's firmware and configuration update
  kVerify,      // the firmware check against a file with one code byte changed
  kDiskConfig,  // the configuration sector in the disk's reserved area
  kQvb639,      // the QVB639 firmware area on the disk
  kConfig,      // the configuration block of the chips without a combined flow
};

struct SweepCase {
  const char* name;
  Flow flow;
  Family family;
  bool diskSignature = false;  // 55 AA at XDATA 0xC000 and the area marker past the disk's end
  bool eeprom = true;          // a configuration EEPROM answers
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// Where the marker beyond the last sector puts the area of a signed bridge.
constexpr uint32_t kMarkedArea = 0x2200;

std::vector<SweepCase> Cases() {
  std::vector<SweepCase> cases;
  for (const Family& f : testing::Families()) {
    cases.push_back({f.name, Flow::kUpdate, f});
    cases.push_back({f.name, Flow::kVerify, f});
  }
  static const std::string names[] = {"Qvs649E", "Qvs639Config", "Qvs639ConfigSigned",
                                      "Qvs639Firmware", "Qvs639FirmwareSigned"};
  const Family type7{names[0].c_str(), 7, Route::kFf04, 0x9000};
  const Family type8{"Qvs639", 8, Route::kFf04, 0};
  cases.push_back({names[0].c_str(), Flow::kUpdate, type7});
  cases.push_back({names[1].c_str(), Flow::kDiskConfig, type8});
  cases.push_back({names[2].c_str(), Flow::kDiskConfig, type8, true});
  cases.push_back({names[3].c_str(), Flow::kQvb639, type8});
  cases.push_back({names[4].c_str(), Flow::kQvb639, type8, true});
  static const Family eepromFamilies[] = {
      {"Qvs645", 1, Route::kFf04, 0},  {"Qvs649", 4, Route::kFf04, 0},  {"Qvs639", 8, Route::kFf04, 0},
      {"Qvs647", 14, Route::kFf04, 0}, {"Qvs647A1", 15, Route::kFf04, 0}, {"Qvs819", 17, Route::kFf04, 0},
      {"Qvs829", 18, Route::kFf04, 0}, {"Qvs646", 29, Route::kFf04, 0},
  };
  for (const Family& f : eepromFamilies) cases.push_back({f.name, Flow::kConfig, f});
  // No EEPROM: the configuration goes to the disk's reserved area.
  static const std::string onDisk = "ConfigQvs649EOnDisk";
  cases.push_back({onDisk.c_str(), Flow::kConfig, type7, false, false});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
  const char* flow[] = {"Update", "Verify", "DiskConfig", "DiskFirmware", "Config"};
  const std::string prefix = flow[static_cast<int>(info.param.flow)];
  const std::string name = info.param.name;
  const bool named = info.param.flow == Flow::kDiskConfig || info.param.flow == Flow::kQvb639 ||
                     name.rfind("Config", 0) == 0;
  return named ? name : prefix + name;
}

struct Outcome {
  int result = 0;
  size_t commands = 0;
  std::string failed;  // the k-th command, which answered CHECK CONDITION
  DeviceState state;
};

// A boot record the disk flows must leave alone; its bytes 150..155 (where
// a marker would stand) are zero.
Bytes BootRecord() {
  Bytes sector = testing::Pattern(512, 0xB007);
  std::fill(sector.begin() + 150, sector.begin() + 156, uint8_t{0});
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// One run of the flow on a fresh product; k > 0 fails its k-th command.
Outcome RunOnce(const SweepCase& c, size_t k) {
  sim::ProductConfig product = testing::FamilyProduct(c.family);
  product.configEepromPresent = c.eeprom;
  testing::SweepBench bench(product);
  bench.WriteDisk(0, BootRecord());
  // Every running firmware shows 55 AA at XDATA 0xC000; an unsigned bridge
  // for the disk area has something else there.
  bench.product().WithBridge([](sim::EmulatedBridge& b) { b.registers()[0xC000] = 0; });
  if (c.diskSignature) {
    bench.product().WithBridge([](sim::EmulatedBridge& b) {
      b.registers()[0xC000] = 0x55;
      b.registers()[0xC001] = 0xAA;
      Bytes marker(4 * b.disk().sectorSize(), 0);
      const uint8_t v[4] = {0, 0, kMarkedArea >> 8, kMarkedArea & 0xFF};
      std::copy(v, v + 4, marker.begin() + bridge::kAreaMarkerOffset + 1);
      return b.disk().Write(b.disk().sectors(), 4, marker.data());
    });
  }
  const Family& f = c.family;
  const Bytes image = f.imageSize != 0 ? testing::FamilyImage(f) : Bytes{};
  Bytes differing = image;
  std::unique_ptr<testing::ScratchFile> file;
  int revision = testing::PassRevision(bench);
  if (c.flow == Flow::kVerify) {
    EXPECT_EQ(testing::ProgramFamily(bench, f, image, static_cast<uint8_t>(revision)), 1)
        << "programming before the check";
    (void)bridge::ResetBridge(bench.path());
    platform::Sleep(3000);
    bench.Refresh();
    revision = bridge::RevisionOf(bridge::IdentifyChipTypeAndRevision(bench.path()));
    differing[0x1000] ^= 0x5A;  // compared by every family's check
    file = std::make_unique<testing::ScratchFile>(std::string("sweep-") + c.name, differing);
  }
  (void)bench.product().TakeTrace();
  if (k > 0) {
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::CheckCondition;
    fault.skip = static_cast<int>(k - 1);
    bench.product().AddFault(fault);
  }
  Outcome out;
  switch (c.flow) {
    case Flow::kUpdate:
      out.result = testing::ProgramFamily(bench, f, image, static_cast<uint8_t>(revision));
      break;
    case Flow::kVerify:
      out.result = bridge::VerifyFirmwareWithFile(bench.path(), file->path(), f.chipType, revision, false);
      break;
    case Flow::kDiskConfig: {
      Bytes config = testing::Pattern(bridge::kDiskConfigSize, 0xC0F1);
      out.result = bridge::UpdateDiskFirmware(bench.path(), config.data(), config.size(), f.chipType);
      break;
    }
    case Flow::kQvb639:
      out.result = bridge::UpdateFirmwareQVB639(bench.path(), f.chipType);
      break;
    case Flow::kConfig: {
      SettingsBlock settings = ZeroedSettingsBlock();
      settings.EEPROMRetry = 3;
      SetFieldText(settings.StringA, "Orvanta");
      SetFieldText(settings.StringB, "Kestrova Bridge");
      SetFieldText(settings.String3, "000000000042");
      StationOptions options;
      options.MPEEPROMAtHDD = 1;
      ConfigImage config;
      const Bytes block = testing::Pattern(config.block.size(), 0xB10C);
      std::copy(block.begin(), block.end(), config.block.begin());
      out.result = WriteSeparateConfig(bench.path(), f.chipType, false, settings, options, false, config);
      break;
    }
  }
  const std::vector<sim::TraceEntry> trace = bench.product().TakeTrace();
  out.commands = trace.size();
  if (k > 0 && k <= trace.size()) out.failed = testing::Hex(trace[k - 1].cdb);
  out.state = bench.State();
  return out;
}

class CommandFaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CommandFaultSweep, AFailedCommandIsAFailureOrChangesNothingReported) {
  const SweepCase& c = GetParam();
  const Outcome clean = RunOnce(c, 0);
  const bool verify = c.flow == Flow::kVerify;
  ASSERT_EQ(clean.result, verify ? 0 : 1) << "the clean run";
  ASSERT_GT(clean.commands, 0u);
  for (size_t k = 1; k <= clean.commands; ++k) {
    const Outcome o = RunOnce(c, k);
    if (verify) {
      EXPECT_EQ(o.result, 0) << "command " << k << " of " << clean.commands << " (" << o.failed
                             << ") failed, and a differing file passed the check";
    } else if (o.result == 1) {
      EXPECT_TRUE(o.state == clean.state)
          << "command " << k << " of " << clean.commands << " (" << o.failed
          << ") failed, the flow said it succeeded, and the product holds another state: "
          << testing::FirstDifference(o.state, clean.state);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, CommandFaultSweep, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace station

namespace station {
namespace {

// The relink after a reset, with each of its commands failing in turn: a
// relink that says it found the product again must name the product as
// the bench presents it now; one that did not must set the fail flag.
struct RelinkCase {
  const char* name;
  uint8_t chipType;
  ResetKind reset;
};

void PrintTo(const RelinkCase& c, std::ostream* os) { *os << c.name; }

struct RelinkOutcome {
  bool found = false;
  int failFlag = 0;
  bool truthful = false;  // found: the record names the product as it is now
  size_t commands = 0;
  std::string failed;
};

RelinkOutcome RelinkOnce(const RelinkCase& c, size_t k) {
  platform::ScopedManualClock manual;
  testing::WorkerBench bench({testing::WorkerProduct(c.name, c.chipType)});
  RelinkOutcome out;
  EXPECT_EQ(bench.Prepare(), 1);
  const int slot = bench.SlotOf(bench.product(0));
  EXPECT_GE(slot, 0);
  if (slot < 0) return out;
  sim::Product& product = bench.product(0);
  product.EnableTrace(true);
  if (k > 0) {
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::CheckCondition;
    fault.skip = static_cast<int>(k - 1);
    product.AddFault(fault);
  }
  bridge::PortRecord& record = bench.record(slot);
  out.found = RelinkAfterReset(bench.pass(), record, c.reset, 10, 0, out.failFlag);
  const std::vector<sim::TraceEntry> trace = product.TakeTrace();
  out.commands = trace.size();
  if (k > 0 && k <= trace.size()) out.failed = testing::Hex(trace[k - 1].cdb);
  out.truthful = product.Online() && bridge::FieldText(record.devicePath) == product.path() &&
                 record.chipType == c.chipType && record.present != 0;
  return out;
}

class RelinkFaultSweep : public ::testing::TestWithParam<RelinkCase> {};

TEST_P(RelinkFaultSweep, FoundAgainIsTrueAndNotFoundFails) {
  const RelinkCase& c = GetParam();
  const RelinkOutcome clean = RelinkOnce(c, 0);
  ASSERT_TRUE(clean.found && clean.truthful) << "the clean relink";
  ASSERT_GT(clean.commands, 0u);
  for (size_t k = 1; k <= clean.commands; ++k) {
    const RelinkOutcome o = RelinkOnce(c, k);
    if (o.found) {
      EXPECT_TRUE(o.truthful) << "command " << k << " of " << clean.commands << " (" << o.failed
                              << ") failed, and the relink found a product the record does not name";
    } else {
      EXPECT_EQ(o.failFlag, 1) << "command " << k << " (" << o.failed << ") failed: not found, not failed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RelinkFaultSweep,
                         ::testing::Values(RelinkCase{"Qvs645", 1, ResetKind::Bridge},
                                           RelinkCase{"Qvs662", 9, ResetKind::Bridge},
                                           RelinkCase{"Qvs843", 19, ResetKind::Bridge},
                                           RelinkCase{"Qvs871", 21, ResetKind::WriteBuffer},
                                           RelinkCase{"Qvs891", 27, ResetKind::WriteBuffer},
                                           RelinkCase{"Qvs646", 29, ResetKind::Bridge}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace station
