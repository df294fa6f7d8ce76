// SPI flash detection: every row of the id ladders reachable, the cases the
// ladders are meant to decide, unknown ids giving 255, and the detection and
// preparation on emulated flash parts.
#include "bridge/flash_detection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bridge/ff04_flash_programming.h"
#include "bridge/tests/bench_fixture.h"
#include "bridge/vendor_commands.h"

namespace bridge {
namespace {

using testing::BenchTest;
using testing::MakeFault;
using testing::TestProduct;

// Every value a table names, plus two it names nowhere.
template <size_t N>
std::vector<uint8_t> Candidates(const std::array<FlashIdRow, N>& table) {
  // A std::set drops repeated values and keeps them sorted, so each candidate is tried once per id
  // byte however many rows list it.
  std::set<uint8_t> values = {0x00, 0x5A};
  for (const FlashIdRow& row : table)
    for (const IdByte& b : {row.b0, row.b1, row.b2})
      for (uint8_t i = 0; i < b.count; ++i) values.insert(b.values[i]);
  return {values.begin(), values.end()};
}

// Some id for which the row is the first match, when there is one.
template <size_t N>
bool Reachable(const std::array<FlashIdRow, N>& table, size_t index) {
  // Every triple of candidates is tried, so n candidates cost n cubed lookups, e.g. 20 values give
  // 8000 MatchFlashId calls per row.
  const std::vector<uint8_t> values = Candidates(table);
  for (uint8_t b0 : values)
    for (uint8_t b1 : values)
      for (uint8_t b2 : values) {
        const uint8_t id[3] = {b0, b1, b2};
        // Comparing addresses rather than types means a row counts only when it is the first
        // match; a row fully shadowed by an earlier row of the same table is never returned and
        // fails the test.
        if (MatchFlashId(table, id) == &table[index]) return true;
      }
  return false;
}

// Each table is searched on its own, and the failing row's index is streamed into the message.
TEST(FlashIdTables, EveryRowIsReachable) {
  for (size_t i = 0; i < kJedecIdTable.size(); ++i) EXPECT_TRUE(Reachable(kJedecIdTable, i)) << i;
  for (size_t i = 0; i < kParamIdTable.size(); ++i) EXPECT_TRUE(Reachable(kParamIdTable, i)) << i;
  for (size_t i = 0; i < kReportedIdTable.size(); ++i)
    EXPECT_TRUE(Reachable(kReportedIdTable, i)) << i;
}

enum class Table { kJedec, kParam, kReported };

// One expected decision: which table, the three id bytes read back, and the SpiFlashType the table
// should give.
struct IdCase {
  Table table;
  uint8_t id[3];
  int type;  // -1: undecided
};

// Picks the table by the enum and turns a null match into kSpiFlashTypeUnknown, so the cases can
// give an undecided id as -1.
SpiFlashType Decide(Table table, const uint8_t* id) {
  const FlashIdRow* row = table == Table::kJedec   ? MatchFlashId(kJedecIdTable, id)
                          : table == Table::kParam ? MatchFlashId(kParamIdTable, id)
                                                   : MatchFlashId(kReportedIdTable, id);
  return row ? row->type : kSpiFlashTypeUnknown;
}

TEST(FlashIdTables, DecideTheListedParts) {
  // The same id can decide differently per table: 9D 60 13 is undecided by the JEDEC table but 15
  // by the param one, and E0 40 10 is 16 by JEDEC but 17 by param; 37 30 00 matches while 37 31 00
  // does not.
  const IdCase cases[] = {
      {Table::kJedec, {0x7F, 0x37, 0x20}, 9},   {Table::kJedec, {0x37, 0x30, 0x00}, 9},
      {Table::kJedec, {0x37, 0x31, 0x00}, -1},  {Table::kJedec, {0x1F, 0x47, 0x00}, 6},
      {Table::kJedec, {0xC2, 0x20, 0x15}, 7},   {Table::kJedec, {0xEF, 0x40, 0x14}, 8},
      {Table::kJedec, {0x20, 0x20, 0x14}, 5},   {Table::kJedec, {0x1C, 0x31, 0x13}, 10},
      {Table::kJedec, {0x8C, 0x20, 0x13}, 11},  {Table::kJedec, {0x7F, 0x9D, 0x20}, 3},
      {Table::kJedec, {0x62, 0x06, 0x13}, 12},  {Table::kJedec, {0xC8, 0x40, 0x13}, 13},
      {Table::kJedec, {0xA1, 0x28, 0x13}, 14},  {Table::kJedec, {0x9D, 0x40, 0x13}, 15},
      {Table::kJedec, {0x9D, 0x60, 0x13}, -1},  {Table::kJedec, {0xE0, 0x40, 0x10}, 16},
      {Table::kJedec, {0x0B, 0x40, 0x13}, -1},  {Table::kJedec, {0x00, 0x00, 0x00}, -1},
      {Table::kJedec, {0xFF, 0xFF, 0xFF}, -1},
      {Table::kParam, {0x9D, 0x60, 0x13}, 15},  {Table::kParam, {0xE0, 0x40, 0x10}, 17},
      {Table::kParam, {0xE0, 0x40, 0x11}, 16},  {Table::kParam, {0x0B, 0x40, 0x13}, 19},
      {Table::kParam, {0x0E, 0x40, 0x11}, 18},  {Table::kParam, {0x85, 0x60, 0x13}, 20},
      {Table::kParam, {0x68, 0x40, 0x14}, 18},  {Table::kParam, {0xEF, 0x40, 0x13}, 8},
      {Table::kParam, {0x0B, 0x40, 0x14}, -1},  {Table::kParam, {0x00, 0x00, 0x00}, -1},
      {Table::kReported, {0xC8, 0x40, 0x13}, 13}, {Table::kReported, {0x7F, 0x9D, 0x00}, 15},
      {Table::kReported, {0x9D, 0x60, 0x00}, 15}, {Table::kReported, {0x0E, 0x40, 0x13}, 18},
      {Table::kReported, {0x68, 0x40, 0x11}, 18}, {Table::kReported, {0x68, 0x40, 0x17}, 18},
      {Table::kReported, {0xE0, 0x40, 0x10}, 17}, {Table::kReported, {0xE0, 0x40, 0x12}, 16},
      {Table::kReported, {0x85, 0x60, 0x00}, 20}, {Table::kReported, {0x0B, 0x40, 0x13}, 19},
      {Table::kReported, {0xEF, 0x40, 0x14}, -1}, {Table::kReported, {0x0E, 0x40, 0x14}, -1},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "table " << static_cast<int>(c.table) << " id "
                                      << std::hex << int{c.id[0]} << " " << int{c.id[1]} << " "
                                      << int{c.id[2]});
    // A negative expected type stands for kSpiFlashTypeUnknown.
    EXPECT_EQ(Decide(c.table, c.id), c.type < 0 ? kSpiFlashTypeUnknown : c.type);
  }
}

TEST(FlashIdTables, OpcodeChangesOfTheListedParts) {
  const uint8_t eon[3] = {0x62, 0x06, 0x13};
  const uint8_t gd[3] = {0xC8, 0x40, 0x13};
  // These ids are listed as matching in the cases above, so the returned rows are dereferenced
  // directly to read their opcode changes.
  EXPECT_EQ(MatchFlashId(kJedecIdTable, eon)->change.sectorErase, 0xD7);
  EXPECT_EQ(MatchFlashId(kJedecIdTable, gd)->change.blockErase, 0x52);
  EXPECT_EQ(MatchFlashId(kReportedIdTable, gd)->change.blockErase, 0x52);
}

// The type is the reported code plus two, e.g. 5 gives 7 and 17 gives 19; zero and codes from 253
// up give kSpiFlashTypeUnknown instead.
TEST(SpiFlashTypeFromCode, CodePlusTwoAndUnknownForZeroOrOverflow) {
  EXPECT_EQ(SpiFlashTypeFromCode(0), kSpiFlashTypeUnknown);
  EXPECT_EQ(SpiFlashTypeFromCode(1), 3);
  EXPECT_EQ(SpiFlashTypeFromCode(5), 7);
  EXPECT_EQ(SpiFlashTypeFromCode(17), 19);
  EXPECT_EQ(SpiFlashTypeFromCode(253), kSpiFlashTypeUnknown);
  EXPECT_EQ(SpiFlashTypeFromCode(255), kSpiFlashTypeUnknown);
}

// ---- on the bench ----

sim::ProductConfig FlashProduct(uint8_t chipType, std::vector<uint8_t> jedecId, int signature = -1) {
  // A signature of -1 is the default passed when a case does not set one.
  sim::ProductConfig config = TestProduct("flash");
  config.chipType = chipType;
  config.flash.jedecId = std::move(jedecId);
  config.flash.signature = signature;
  return config;
}

// The SPI opcodes clocked by FF 04 20 and the parameter queries of FF 04 15.
std::vector<std::string> IdCommands(const std::vector<sim::TraceEntry>& trace) {
  // Each command becomes a short label, so a whole detection run can be compared against one
  // expected list in order.
  std::vector<std::string> out;
  char text[32];
  for (const sim::TraceEntry& e : trace) {
    // Anything not an FF 04 command of at least six CDB bytes is left out.
    if (e.cdb.size() < 6 || e.cdb[0] != 0xFF || e.cdb[1] != 0x04) continue;
    // An FF 04 20 that clocks one SPI byte is labelled by that opcode, taken from byte 5.
    if (e.cdb[2] == 0x20 && e.cdb[4] == 1) {
      std::snprintf(text, sizeof(text), "spi %02X", e.cdb[5]);
      out.push_back(text);
    } else if (e.cdb[2] == 0x15 && e.cdb[3] != 0x04) {
      // Byte 3 picks the parameter number, byte 4 the queried opcode, and a byte 5 of 3 marks the
      // wide form.
      std::snprintf(text, sizeof(text), "param%d %02X%s", e.cdb[3], e.cdb[4],
                    e.cdb[5] == 3 ? " wide" : "");
      out.push_back(text);
    } else if (e.cdb[2] == 0x15) {
      // FF 04 15 with byte 3 equal to 4 gets its own label.
      std::snprintf(text, sizeof(text), "param4 %02X%s", e.cdb[4], e.cdb[5] == 3 ? " wide" : "");
      out.push_back(text);
    }
  }
  return out;
}

class DetectionTest : public BenchTest {
 protected:
  // Each fixture runs a bench of exactly one product built from the given configuration.
  explicit DetectionTest(sim::ProductConfig config) : BenchTest({config}) {}
};

class KnownPartTest : public DetectionTest {
 protected:
  KnownPartTest() : DetectionTest(FlashProduct(7, {0x62, 0x06, 0x13})) {}
};

TEST_F(KnownPartTest, ReadIdDecidesAndChangesTheOpcodes) {
  SpiFlashRecord record;
  // The id 62 06 13 decides type 12, and its row changes only the sector erase opcode; the other
  // opcodes stay at their defaults.
  ASSERT_EQ(DetectSpiFlashType(path(), &record), 1);
  EXPECT_EQ(record.type, 12);
  EXPECT_EQ(record.sectorErase, 0xD7);
  EXPECT_EQ(record.chipErase, 0xC7);
  EXPECT_EQ(record.blockErase, 0xD8);
  EXPECT_EQ(record.program, 0x02);
  EXPECT_EQ(GetSpiFlashType(7, path()), 12);
}

class SilentPartTest : public DetectionTest {
 protected:
  // Both the JEDEC id and the signature read as zero, so no table row and no older id command can
  // decide the part.
  SilentPartTest() : DetectionTest(FlashProduct(7, {0x00, 0x00, 0x00}, 0x00)) {}
};

TEST_F(SilentPartTest, AllZeroIdFallsThroughEveryOlderCommandToUnknown) {
  // The Trace() call before the step takes the commands sent so far, so the comparison below
  // covers detection alone.
  Trace();
  SpiFlashRecord record;
  // A type set beforehand shows that a failed detection writes the defaults back rather than
  // keeping the earlier contents.
  record.type = 3;
  EXPECT_EQ(DetectSpiFlashType(path(), &record), 0);
  EXPECT_EQ(record.type, kSpiFlashTypeUnknown);  // the defaults, not what was there
  EXPECT_EQ(record.chipErase, 0xC7);
  // Opcodes 9F, 90, AB and 15 are clocked first, then the bridge's parameter queries, each one
  // only after the previous gave nothing.
  const std::vector<std::string> expected = {"spi 9F",     "spi 90",     "spi AB", "spi 15",
                                             "param3 15", "param3 AB wide"};
  EXPECT_EQ(IdCommands(Trace()), expected);
  EXPECT_EQ(GetSpiFlashType(7, path()), kSpiFlashTypeUnknown);
}

TEST_F(SilentPartTest, ParamLadderAsksTheBridgeInItsOrder) {
  Trace();
  SpiFlashRecord record;
  EXPECT_EQ(DetectSpiFlashTypeByParam(path(), &record), 0);
  // The parameter ladder asks opcode AB in its wide form twice, once before and once after 15.
  const std::vector<std::string> expected = {"param4 9F", "param4 90", "param4 AB wide",
                                             "param4 15", "param4 AB wide"};
  EXPECT_EQ(IdCommands(Trace()), expected);
}

TEST_F(SilentPartTest, FailedCommandsLeaveEverythingUndecided) {
  // With a count of -1 the check condition is returned for each command of this test, so no
  // read-back ever yields an id.
  product().AddFault([] {
    sim::Fault f = MakeFault(sim::Fault::Kind::CheckCondition);
    f.count = -1;
    return f;
  }());
  SpiFlashRecord record;
  EXPECT_EQ(DetectSpiFlashType(path(), &record), 0);
  EXPECT_EQ(DetectSpiFlashTypeByParam(path(), &record), 0);
  EXPECT_EQ(DetectSpiFlashTypeFromId(path(), &record), 0);
  // Every chip type's route to a flash type ends in kSpiFlashTypeUnknown when all commands fail.
  for (ChipType chip : {1, 7, 13, 21, 25})
    EXPECT_EQ(GetSpiFlashType(chip, path()), kSpiFlashTypeUnknown) << int{chip};
}

class SstPartTest : public DetectionTest {
 protected:
  SstPartTest() : DetectionTest(FlashProduct(7, {0xBF, 0x25, 0x8E})) {}
};

TEST_F(SstPartTest, ManufacturerIdOfOpcode90DecidesTypeFourWithItsOpcodes) {
  SpiFlashRecord record;
  // This id is decided by the manufacturer id from opcode 90, and type 4 brings its own chip
  // erase, block erase and program opcodes.
  ASSERT_EQ(DetectSpiFlashType(path(), &record), 1);
  EXPECT_EQ(record.type, 4);
  EXPECT_EQ(record.chipErase, 0x60);
  EXPECT_EQ(record.blockErase, 0x52);
  EXPECT_EQ(record.program, 0xAF);
}

struct TypeCodeCase {
  uint8_t chipType;
  std::vector<uint8_t> jedecId;
};

class ReportedTypeTest : public DetectionTest {
 protected:
  ReportedTypeTest() : DetectionTest(FlashProduct(1, {0xC2, 0x20, 0x15})) {}
  // Gives the first byte of the firmware's reply, or -1 when the read fails.
  int Code() {
    uint8_t reply[4] = {};
    return ReadFlashTypeCode(path(), reply) ? reply[0] : -1;
  }
};

TEST_F(ReportedTypeTest, TypeCodeFiveOnChipTypeOneAllowsAndClearsProtectionFirst) {
  ASSERT_EQ(Code(), 5);
  // Reported code 5 plus two gives type 7, the type of the C2 part this product carries.
  EXPECT_EQ(GetSpiFlashType(1, path()), 7);
  Trace();
  EXPECT_EQ(PrepareSpiFlash(1, path(), 0x8000), 1);
  bool enable = false, statusZero = false;
  for (const sim::TraceEntry& e : Trace()) {
    // Only the first seven CDB bytes are compared: one clocked byte 06 is the write enable, and
    // two bytes starting 01 00 write a zero status.
    const std::vector<uint8_t> head(e.cdb.begin(), e.cdb.begin() + 7);
    enable |= head == std::vector<uint8_t>{0xFF, 0x04, 0x20, 0x01, 0x00, 0x06, 0x00};
    statusZero |= head == std::vector<uint8_t>{0xFF, 0x04, 0x20, 0x02, 0x00, 0x01, 0x00};
  }
  EXPECT_TRUE(enable);
  EXPECT_TRUE(statusZero);
}

TEST_F(ReportedTypeTest, ImageOverThirtyTwoKilobytesIsNotAllowed) {
  // A 40 KB image is refused on each of these chip types, while exactly 0x8000 bytes is accepted
  // on chip type 4.
  for (ChipType chip : {1, 2, 3, 15, 4, 5, 6, 7, 16, 18}) {
    EXPECT_EQ(PrepareSpiFlash(chip, path(), 40 * 1024), 0) << int{chip};
  }
  EXPECT_EQ(PrepareSpiFlash(4, path(), 0x8000), 1);
  EXPECT_EQ(PrepareSpiFlash(9, path(), 0x20000), 1);  // no image rule
}

TEST_F(ReportedTypeTest, ChipTypesWithoutAnFf04RouteAreNotAllowed) {
  // These types have no FF 04 route, so preparation returns 0.
  for (ChipType chip : {0, 8, 10, 14, 17, 29, 30, 34}) {
    Trace();
    EXPECT_EQ(PrepareSpiFlash(chip, path(), 0x4000), 0) << int{chip};
  }
  for (ChipType chip : {11, 12, 27, 28}) {
    Trace();
    // These types report success without sending a single command.
    EXPECT_EQ(PrepareSpiFlash(chip, path(), 0x20000), 1) << int{chip};
    EXPECT_TRUE(Trace().empty()) << int{chip};
  }
}

TEST_F(ReportedTypeTest, ChipTypeSevenHandsTheFirmwareItsOwnCode) {
  ASSERT_EQ(PrepareSpiFlash(7, path(), 0x8000), 1);
  // The firmware is handed the type minus two, the same coding SpiFlashTypeFromCode reverses.
  const uint8_t code = product().WithBridge(
      [](sim::EmulatedBridge& b) { return b.vendorState().flashCode; });
  EXPECT_EQ(code, 7 - 2);  // SpiFlashType 7, the C2 part
}

TEST_F(ReportedTypeTest, ProtectionWaitGivesUpAfterItsBound) {
  // The fault matches only FF 04 12 commands, so the status reads fail while the other commands go
  // through.
  sim::Fault fault = MakeFault(sim::Fault::Kind::CheckCondition, {0xFF, 0x04, 0x12});
  fault.count = -1;
  product().AddFault(fault);
  Trace();
  EXPECT_EQ(ClearFlashProtection(path()), 0);
  int statusReads = 0;
  // Each matching command adds one, counting the status reads that were tried.
  for (const sim::TraceEntry& e : Trace()) statusReads += e.cdb[0] == 0xFF && e.cdb[2] == 0x12;
  // The count ties the wait to two full rounds of kProtectionWaitReads status reads before it
  // gives up.
  EXPECT_EQ(statusReads, 2 * kProtectionWaitReads);
}

// A C2 part that comes up protected: preparing it clears the protection,
// and the flash must be ready for the next command.
class ProtectedPartTest : public DetectionTest {
 protected:
  // The configuration is built in a lambda because the base constructor needs it before any member
  // exists; status 0x1C starts the part protected.
  explicit ProtectedPartTest(uint8_t chipType = 7) : DetectionTest([chipType] {
    sim::ProductConfig config = FlashProduct(chipType, {0xC2, 0x20, 0x15});
    config.flash.status = 0x1C;
    return config;
  }()) {}
  uint8_t FlashStatus() {
    // The status is read straight from the emulated flash, without a command that would itself
    // move the part's state.
    return product().WithBridge([](sim::EmulatedBridge& b) { return b.flash().Status(); });
  }
  // Station time moves only by the commands' round trips and the waits.
  platform::ScopedManualClock manual_;
};

TEST_F(ProtectedPartTest, CommandRightAfterClearingProtectionFindsTheFlashReady) {
  ASSERT_EQ(PrepareSpiFlash(7, path(), 0x8000), 1);
  // A zero status means the protection bits, the busy bit and the write enable latch are all
  // clear.
  EXPECT_EQ(FlashStatus(), 0);  // unprotected, the write over, the latch reset
  EXPECT_EQ(GetSpiFlashType(7, path()), 7);
}

class ProtectedChipOnePartTest : public ProtectedPartTest {
 protected:
  ProtectedChipOnePartTest() : ProtectedPartTest(1) {}
};

TEST_F(ProtectedChipOnePartTest, PreparedPartTakesTheFirmware) {
  std::vector<uint8_t> image(0x8000);
  // Each byte is i * 7 + 3 cut to eight bits, so neighbouring bytes differ and a shifted page
  // would not match.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(PrepareSpiFlash(1, path(), static_cast<uint32_t>(image.size())), 1);
  ASSERT_EQ(ProgramFirmware32K(path(), LoadedImage{image.data(), static_cast<uint32_t>(image.size())}), 1);
  // The emulated flash's first 32 KB must equal the image byte for byte.
  EXPECT_EQ(Flash(0, static_cast<uint32_t>(image.size())), image);
}

class ParamPartTest : public DetectionTest {
 protected:
  ParamPartTest() : DetectionTest(FlashProduct(21, {0xE0, 0x40, 0x10})) {}
};

TEST_F(ParamPartTest, LongerIdRowWinsOnTheParamLadder) {
  SpiFlashRecord record;
  ASSERT_EQ(DetectSpiFlashTypeByParam(path(), &record), 1);
  // On the parameter ladder E0 40 10 gives 17, not the 16 the JEDEC table gives for the same id.
  EXPECT_EQ(record.type, 17);
}

class ReportedIdPartTest : public DetectionTest {
 protected:
  ReportedIdPartTest() : DetectionTest(FlashProduct(25, {0x0B, 0x40, 0x13})) {}
};

TEST_F(ReportedIdPartTest, FirmwareReportedIdDecidesTheLaterParts) {
  SpiFlashRecord record;
  ASSERT_EQ(DetectSpiFlashTypeFromId(path(), &record), 1);
  // The id 0B 40 13 is undecided by the JEDEC table but type 19 by the firmware-reported table.
  EXPECT_EQ(record.type, 19);
  uint8_t reply[4] = {};
  ASSERT_EQ(ReadFlashTypeCode(path(), reply), 1);
  const SpiFlashType reported = SpiFlashTypeFromCode(reply[0]);
  // GetSpiFlashType is expected to fall back to the id-decided type when the reported code gives
  // unknown, 3 or 5, and to use the reported type otherwise.
  if (reported == kSpiFlashTypeUnknown || reported == 3 || reported == 5)
    EXPECT_EQ(GetSpiFlashType(25, path()), 19);
  else
    EXPECT_EQ(GetSpiFlashType(25, path()), reported);
}

}  // namespace
}  // namespace bridge
