// Firmware version texts and their acceptance, the INQUIRY and disk
// revision checks (cross-checked with sg_inq and hdparm where installed),
// the register operations and the device-id parsers.
#include "bridge/device_queries.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/storage_enumeration.h"
#include "bridge/tests/bench_fixture.h"
#include "bridge/tests/fake_backend.h"
#include "bridge/vendor_commands.h"
#include "sim/bench.h"
#include "sim/spi_flash.h"
#include "sim/emulated_bridge.h"

namespace bridge {
namespace {

using testing::Always;
using testing::AnswerByPrefix;
using testing::FakeBackend;
using testing::MakeFault;
using Kind = sim::Fault::Kind;

// The leading CDB bytes by which the scripted backends below recognise the chip-information read;
// AnswerByPrefix answers only commands that start with them.
const std::vector<uint8_t> kChipInfoPrefix = {0xE0, 0xF4, 0xE7};
// The path handed to the functions while a FakeBackend is installed; no bench product stands
// behind it, so every answer comes from the scripted table.
const char* const kFakePath = "\\\\?\\usbstor#disk&ven_q#3#{guid}";

// A product of its own with the register reads and the wire CDB of one call.
class QueriedProduct : public testing::OneProduct {
 public:
  using OneProduct::OneProduct;

  // The CDB `send` puts on the wire (its first command).
  std::vector<uint8_t> CdbOf(const std::function<void()>& send) {
    // Trace is switched on and drained first, so entries left from earlier commands are dropped
    // and the trace holds only what `send` puts on the wire.
    product().EnableTrace(true);
    product().TakeTrace();
    send();
    std::vector<sim::TraceEntry> trace = product().TakeTrace();
    product().EnableTrace(false);
    // An empty vector means `send` issued no command; otherwise only the first CDB is returned,
    // which the tests then use to aim a fault at exactly that command.
    return trace.empty() ? std::vector<uint8_t>{} : trace[0].cdb;
  }

  // Reads one byte; a failed read is flagged by the EXPECT and yields the initial 0, so callers
  // comparing before and after values still get a defined number.
  uint8_t Register(uint16_t address) {
    uint8_t value = 0;
    EXPECT_EQ(ReadBridgeRegister(path(), address, &value, 1), 1);
    return value;
  }
};

// For example, Chip(13) gives a test product named "chip13" whose chipType is 13; the other
// settings come from TestProduct.
sim::ProductConfig Chip(uint8_t chipType) {
  sim::ProductConfig config = testing::TestProduct("chip" + std::to_string(chipType));
  config.chipType = chipType;
  return config;
}

// ---- FormatFirmwareVersion ----

struct VersionCase {
  uint8_t chip;
  std::vector<uint8_t> infoVersion;      // bytes 6-7; empty: the chip's own
  std::vector<uint8_t> firmwareVersion;  // bytes 12-15
  // When true, the product runs from the second bank; the formatter then flips bit 0 of the last
  // number, as in the chip 13 cases.
  bool bankSelect;
  // The exact text expected in the 18-byte field, terminator included.
  const char* text;
};

// Lets gtest print a failing parameter as its chip type and expected text instead of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << "chip " << int(c.chip) << " " << c.text; }

class VersionText : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionText, PerFamily) {
  const VersionCase& c = GetParam();
  sim::ProductConfig config = Chip(c.chip);
  // An empty infoVersion leaves the chip's default bytes 6 and 7 in place.
  if (!c.infoVersion.empty()) config.infoVersion = c.infoVersion;
  config.firmwareVersion = c.firmwareVersion;
  config.bankSelect = c.bankSelect;
  QueriedProduct bench(config);

  // The field sits between guards that must stay untouched.
  struct {
    char before[8];
    char text[kFirmwareVersionSize];
    char after[8];
  } field;
  // Every byte, the text included, starts as 'G', so a write past either end shows in a guard, and
  // a formatter that writes no terminator makes the STREQ fail.
  std::memset(&field, 'G', sizeof(field));
  // A return of 1 means the version block was read and the text written.
  ASSERT_EQ(FormatFirmwareVersion(c.chip, bench.path(), field.text), 1);
  EXPECT_STREQ(field.text, c.text);
  EXPECT_EQ(std::string(field.before, 8), "GGGGGGGG");
  EXPECT_EQ(std::string(field.after, 8), "GGGGGGGG");
}

// Worked cases: chip 11 joins info bytes {7, 7} with firmware bytes 12..14 {0, 16, 0} into
// "7.07.00.16.00"; with the second bank, chip 13's last number 7 becomes 6 because bit 0 is
// flipped; chip 12's full text "255.255.255.255.255" is 19 characters, so only the first 17,
// "255.255.255.255.2", fit before the terminator.
INSTANTIATE_TEST_SUITE_P(
    Families, VersionText,
    ::testing::Values(
        // Older families with a 12-byte block: bytes 6 and 7.
        VersionCase{1, {3, 7}, {0, 0, 0, 0}, false, "3.07"},
        VersionCase{29, {12, 34}, {0, 0, 0, 0}, false, "12.34"},
        // A full block: bytes 12..14.
        VersionCase{7, {}, {1, 2, 3, 4}, false, "1.02.03"},
        VersionCase{8, {}, {1, 2, 3, 4}, false, "  --.--.--"},
        VersionCase{17, {}, {1, 2, 3, 4}, false, "  --.--.--"},
        VersionCase{11, {7, 7}, {0, 16, 0, 0}, false, "7.07.00.16.00"},
        VersionCase{13, {2, 5}, {11, 16, 0, 0}, false, "2.05.11.16.00"},
        // The second bank flips bit 0 of the last number.
        VersionCase{13, {2, 5}, {11, 16, 0, 0}, true, "2.05.11.16.01"},
        VersionCase{13, {2, 5}, {11, 16, 7, 0}, true, "2.05.11.16.06"},
        VersionCase{21, {}, {1, 2, 3, 4}, false, "01.02.03.04"},
        VersionCase{28, {}, {10, 0, 255, 7}, false, "10.00.255.07"},
        // 19 characters do not fit the 18-byte field: cut, never overrun.
        VersionCase{12, {255, 255}, {255, 255, 255, 0}, false, "255.255.255.255.2"}));

TEST(VersionTextFailure, NoBlockLeavesNoStaleText) {
  // A product running only its boot code answers no version block, so the formatter must report 0.
  QueriedProduct bench([] {
    sim::ProductConfig config = Chip(21);
    config.bootCodeOnly = true;
    return config;
  }());
  // The buffer starts with a plausible version, so a formatter that returned without touching the
  // buffer would leave this stale text and fail the check.
  char text[kFirmwareVersionSize] = "01.02.03.04";
  EXPECT_EQ(FormatFirmwareVersion(21, bench.path(), text), 0);
  EXPECT_STREQ(text, "");
}

TEST(VersionTextFailure, BlockWithoutMarkClearsTheText) {
  auto fake = std::make_shared<FakeBackend>();
  // The read succeeds with 16 bytes, but none of them carry the two leading bytes that the
  // ChipInformationBytes block writes at offsets 0 and 1, so the formatter reports 1 and still
  // clears the text.
  fake->scsi = AnswerByPrefix({{kChipInfoPrefix, std::vector<uint8_t>(16, 0x31)}});
  // The fake backend replaces the real one only for this scope; it is removed when `installed` is
  // destroyed.
  platform::ScopedBackend installed(fake);
  char text[kFirmwareVersionSize] = "01.02.03.04";
  EXPECT_EQ(FormatFirmwareVersion(21, kFakePath, text), 1);
  EXPECT_STREQ(text, "");
}

// ---- ProbeBankSelectBit ----

TEST(BankSelect, ProbeLeavesTheRegisterAsFound) {
  // Both bank states are probed, so the probe's answer and the register's restoration are checked
  // for a 0 and a 1 bit alike.
  for (const bool second : {false, true}) {
    sim::ProductConfig config = Chip(13);
    config.bankSelect = second;
    QueriedProduct bench(config);
    // The probe writes register 0x506A to learn the bit; the value read here is what it must put
    // back afterwards.
    const uint8_t before = bench.Register(0x506A);
    EXPECT_EQ(ProbeBankSelectBit(bench.path()), second ? 1 : 0);
    EXPECT_EQ(bench.Register(0x506A), before) << "second bank " << second;
  }
}

// If the first read of 0x506A fails, the probe must report 0 and issue no write, since it has no
// value to restore.
TEST(BankSelect, FailedFirstReadWritesNothing) {
  sim::ProductConfig config = Chip(13);
  config.bankSelect = true;
  QueriedProduct bench(config);
  uint8_t value = 0;
  const std::vector<uint8_t> readCdb =
      bench.CdbOf([&] { (void)ReadBridgeRegister(bench.path(), 0x506A, &value, 1); });
  bench.product().AddFault(MakeFault(Kind::CheckCondition, readCdb));
  // Tracing starts only after the fault is in place, so the count below holds the probe's own
  // commands alone.
  bench.product().EnableTrace(true);
  EXPECT_EQ(ProbeBankSelectBit(bench.path()), 0);
  // One entry: the failed read, with no write after it.
  EXPECT_EQ(bench.product().TakeTrace().size(), 1u);
}

// Even when writing 0 to the register fails, the probe must still write the saved value back and
// report 0.
TEST(BankSelect, FailedWriteStillRestores) {
  sim::ProductConfig config = Chip(13);
  config.bankSelect = true;
  QueriedProduct bench(config);
  const uint8_t before = bench.Register(0x506A);
  const uint8_t zero = 0;
  const std::vector<uint8_t> writeCdb =
      bench.CdbOf([&] { (void)WriteBridgeRegister(bench.path(), 0x506A, &zero, 1); });
  // CdbOf really wrote 0 to the register, so the saved value is written back first; otherwise the
  // probe would start from 0 and `before` would no longer match what it reads.
  ASSERT_EQ(WriteBridgeRegister(bench.path(), 0x506A, &before, 1), 1);
  bench.product().AddFault(MakeFault(Kind::CheckCondition, writeCdb));
  bench.product().EnableTrace(true);
  EXPECT_EQ(ProbeBankSelectBit(bench.path()), 0);
  const std::vector<sim::TraceEntry> trace = bench.product().TakeTrace();
  ASSERT_EQ(trace.size(), 3u);  // read, the failed write of 0, the restore
  // The last command's data byte must be the value read before the probe, which shows the restore
  // wrote the original byte and not the 0.
  EXPECT_EQ(trace.back().dataOut.at(0), before);
  EXPECT_EQ(bench.Register(0x506A), before);
}

// ---- CheckFirmwareVersion ----

struct AcceptanceCase {
  // The chip type given both to Chip() and to the checked functions.
  uint8_t chip;
  bool product;  // accepted with the product firmware running
  bool internal;  // accepted with the maker's internal build running
};

class Acceptance : public ::testing::TestWithParam<AcceptanceCase> {};

// Each chip type is run twice, first with product firmware and then with the internal build, each
// on a fresh bench.
TEST_P(Acceptance, ProductAndInternalBuilds) {
  const AcceptanceCase& c = GetParam();
  for (const bool internal : {false, true}) {
    sim::ProductConfig config = Chip(c.chip);
    config.internalCode = internal;
    QueriedProduct bench(config);
    char text[kFirmwareVersionSize] = {};
    // Unread, the text stays empty: the check's answer covers both.
    (void)FormatFirmwareVersion(c.chip, bench.path(), text);
    // The expected answer is picked per build, so a case like {4, true, false} expects 1 with
    // product firmware and 0 with the internal build.
    EXPECT_EQ(CheckFirmwareVersion(bench.path(), c.chip, text), (internal ? c.internal : c.product) ? 1 : 0)
        << "chip " << int(c.chip) << (internal ? " internal " : " product ") << text;
  }
}

// For example, chip type 8 is refused under both builds, 4 is accepted only with product firmware,
// and 1 is accepted with either.
INSTANTIATE_TEST_SUITE_P(
    EveryChipType, Acceptance,
    ::testing::Values(AcceptanceCase{1, true, true}, AcceptanceCase{2, true, true},
                      AcceptanceCase{3, true, true}, AcceptanceCase{4, true, false},
                      AcceptanceCase{5, true, true}, AcceptanceCase{6, true, false},
                      AcceptanceCase{7, true, false}, AcceptanceCase{8, false, false},
                      AcceptanceCase{9, true, false}, AcceptanceCase{10, true, true},
                      AcceptanceCase{11, true, false}, AcceptanceCase{12, true, false},
                      AcceptanceCase{13, true, false}, AcceptanceCase{14, true, true},
                      AcceptanceCase{15, true, true}, AcceptanceCase{16, true, true},
                      AcceptanceCase{17, true, true}, AcceptanceCase{18, true, false},
                      AcceptanceCase{19, true, false}, AcceptanceCase{20, true, false},
                      AcceptanceCase{21, true, false}, AcceptanceCase{22, true, false},
                      AcceptanceCase{23, true, false}, AcceptanceCase{24, true, false},
                      AcceptanceCase{25, true, false}, AcceptanceCase{26, true, false},
                      AcceptanceCase{27, true, false}, AcceptanceCase{28, true, false},
                      AcceptanceCase{29, true, true}, AcceptanceCase{30, true, true},
                      AcceptanceCase{33, true, true}, AcceptanceCase{34, true, true}));

TEST(AcceptanceRules, InternalVersionTextsAreRefusedOnRunningFirmware) {
  struct Case {
    uint8_t chip;
    const char* version;
    int expected;
  };
  for (const Case& c : {Case{13, "2.05.11.16.00", 0}, Case{13, "5.13.11.16.00", 0},
                        Case{13, "2.05.11.16.01", 1}, Case{11, "4.10.02.16.00", 0},
                        Case{12, "11.19.02.16.00", 0}, Case{12, "11.19.02.16", 1},
                        Case{7, "2.00.00", 0}, Case{18, "2.00.01", 1}, Case{19, "49.48.48.49", 0},
                        Case{19, "01.00.00.00", 1},
                        // A product ChipType 20 marks its configuration block: accepted
                        // whatever the text; the internal build is the table's case.
                        Case{20, "00.00.00.01", 1}, Case{20, "00.00.00.02", 1}}) {
    QueriedProduct bench(Chip(c.chip));  // product firmware running
    EXPECT_EQ(CheckFirmwareVersion(bench.path(), c.chip, c.version), c.expected)
        << "chip " << int(c.chip) << " " << c.version;
  }
}

// A running QVS843: when its configuration block answers, the block's state
// byte decides (whatever its type byte says); only a block that cannot be
// read leaves the answer to the signature record at 0xBC00 + 1008.
TEST(AcceptanceRules, Qvs843StateByteOrElseTheSignatureRecord) {
  struct Case {
    const char* what;
    // When false, every read of the configuration block fails.
    bool blockReads;
    int clearByte;  // byte of the block read as 0; -1: none
    // When true, the signature record is written at 0xBC00 + 1008; when false, ten zero bytes are
    // written there.
    bool record;
    int expected;
  };
  for (const Case& c : {Case{"state set, no record", true, -1, false, 1},
                        Case{"type byte 0, state set", true, 8, false, 1},
                        Case{"state clear, record", true, 19, true, 0},
                        Case{"block unread, record", false, -1, true, 1},
                        Case{"block unread, no record", false, -1, false, 0}}) {
    QueriedProduct bench(Chip(19));
    uint8_t block[20] = {};
    // The block is read once to learn the values at bytes 8 and 19, which the CorruptData fault
    // below needs as its XOR masks.
    ASSERT_EQ(ReadConfigBlock(bench.path(), block, sizeof block), 1);
    ASSERT_NE(block[8], 0);
    ASSERT_NE(block[19], 0) << "a running product marks its block";
    std::vector<uint8_t> record(10, 0);
    if (c.record) record = {0x55, 0xAA, 0xAA, 0x55, '8', '4', '3', '0', 0, 0};
    bench.product().WithBridge([&](sim::EmulatedBridge& b) {
      // The ten record bytes land at flash offsets 0xBFF0 to 0xBFF9, since 0xBC00 + 1008 = 0xBFF0.
      std::copy(record.begin(), record.end(), b.flash().memory().begin() + 0xBC00 + 1008);
      return 0;
    });
    const std::vector<uint8_t> blockCdb = {0xFF, 0x04, 0xA0};
    // Always makes the fault hit every block read, not just the first.
    if (!c.blockReads) bench.product().AddFault(Always(Kind::CheckCondition, blockCdb));
    if (c.clearByte >= 0) {
      sim::Fault clear = MakeFault(Kind::CorruptData, blockCdb);
      clear.offset = static_cast<uint32_t>(c.clearByte);
      // XOR with the byte's own value gives 0, so byte 8 or 19 reads as 0 while the rest of the
      // block is unchanged.
      clear.xorMask = block[c.clearByte];
      bench.product().AddFault(Always(clear));
    }
    EXPECT_EQ(CheckFirmwareVersion(bench.path(), 19, "01.00.00.00"), c.expected) << c.what;
  }
}

// Chip 4 is accepted with product firmware in the table, but when the 4-byte read of 0x7038 fails,
// the check takes the firmware as not running and answers 0.
TEST(AcceptanceRules, FailedRegisterReadIsNotRunning) {
  QueriedProduct bench(Chip(4));
  uint8_t reg[4];
  const std::vector<uint8_t> runningCdb =
      bench.CdbOf([&] { (void)ReadBridgeRegister(bench.path(), 0x7038, reg, 4); });
  bench.product().AddFault(MakeFault(Kind::CheckCondition, runningCdb));
  EXPECT_EQ(CheckFirmwareVersion(bench.path(), 4, "1.00"), 0);
}

// Chip-information rules of the newer families, on a scripted block.
TEST(AcceptanceRules, ChipInformationBytes) {
  struct Case {
    uint8_t chip;
    std::optional<std::array<uint8_t, 3>> bytes;  // b6, b7, b11; nullopt: the read fails
    int expected;
  };
  // Builds a 16-byte block with the two leading mark bytes and the three case bytes placed at
  // offsets 6, 7 and 11; every other byte is 0.
  const auto block = [](std::array<uint8_t, 3> b) {
    std::vector<uint8_t> info(16, 0);
    info[0] = 0xF4;
    info[1] = 0xE7;
    info[6] = b[0];
    info[7] = b[1];
    info[11] = b[2];
    return info;
  };
  // Chip 26 cases show byte 11 read together with bytes 6 and 7: with bytes 6 and 7 at 0, the
  // value 2 is accepted and the character '2' is refused; with 1 and 0xFF, it is the other way
  // round.
  for (const Case& c :
       {Case{21, {{0, 0, '0'}}, 1}, Case{22, {{3, 0, '0'}}, 1}, Case{23, {{5, 0, '0'}}, 0},
        Case{24, {{1, 0, '0'}}, 0}, Case{21, std::nullopt, 0}, Case{25, {{1, 0, '0'}}, 1},
        Case{27, {{0, 9, '0'}}, 0}, Case{28, std::nullopt, 0}, Case{26, {{0, 0, 2}}, 1},
        Case{26, {{1, 0xFF, 2}}, 0}, Case{26, {{1, 0xFF, '2'}}, 1}, Case{26, {{0, 0, '2'}}, 0}}) {
    auto fake = std::make_shared<FakeBackend>();
    // A nullopt answer makes the chip-information read fail, which must give 0.
    fake->scsi = AnswerByPrefix(
        {{kChipInfoPrefix, c.bytes ? std::optional(block(*c.bytes)) : std::nullopt}});
    platform::ScopedBackend installed(fake);
    EXPECT_EQ(CheckFirmwareVersion(kFakePath, c.chip, "01.00.00.00"), c.expected)
        << "chip " << int(c.chip) << (c.bytes ? "" : " unreadable");
  }
}

// ---- External decoders ----

bool HaveTool(const char* name) {
  // `command -v` succeeds only when the tool is on the PATH; its output is discarded, so only the
  // exit status is used.
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs `command` and returns its standard output.
std::string RunTool(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // If the pipe cannot be opened, an empty string is returned, and the Field lookups on it then
  // report the key as missing.
  if (pipe == nullptr) return output;
  char chunk[512];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

// The text after "key" on its line, surrounding blanks removed.
std::string Field(const std::string& output, const std::string& key) {
  const size_t at = output.find(key);
  // A missing key returns a marker naming it, so a failed comparison shows which field the tool
  // did not print.
  if (at == std::string::npos) return "<missing " + key + ">";
  size_t begin = at + key.size();
  size_t end = output.find('\n', begin);
  if (end == std::string::npos) end = output.size();
  while (begin < end && output[begin] == ' ') ++begin;
  while (end > begin && (output[end - 1] == ' ' || output[end - 1] == '\r')) --end;
  return output.substr(begin, end - begin);
}

// A temporary file that holds `contents`; it is removed when the object is destroyed and cannot be
// copied, so only one object ever unlinks it.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/kestrova_hexXXXXXX";
    // mkstemp replaces the six X's with a unique suffix and creates the file; on failure path_
    // stays empty and the destructor unlinks nothing.
    const int fd = mkstemp(name);
    if (fd >= 0) {
      path_ = name;
      EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
      close(fd);
    }
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes each byte as two hex digits followed by a space, with a newline after every 16th byte;
// the 4-byte buffer holds two digits, the separator and the terminator.
std::string HexBytes(const uint8_t* bytes, size_t length) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x%c", bytes[i], (i % 16 == 15) ? '\n' : ' ');
    text += byte;
  }
  return text;
}

// The name is cross-checked with sg_inq when it is installed; without it, the configured vendor
// and product strings are used as the expected values.
TEST(InquiryCheck, MatchesTheNameSgInqDecodes) {
  sim::ProductConfig config = Chip(21);
  config.inquiryVendor = "KVTEST";
  config.inquiryProduct = "WIRE  CHECK";
  QueriedProduct bench(config);
  uint8_t inquiry[kInquiryIdentifyLength] = {};
  ASSERT_EQ(Inquiry(bench.path(), inquiry, sizeof(inquiry)), 1);

  std::string vendor = "KVTEST";
  std::string product = "WIRE  CHECK";
  if (HaveTool("sg_inq")) {
    // Only the first 36 bytes, the standard INQUIRY data, are decoded; vendor and product
    // identification sit at bytes 8 to 15 and 16 to 31.
    const TempFile hex(HexBytes(inquiry, 36));
    // `2>&1` joins the tool's error output to what RunTool collects, so a decoding error shows in
    // the failure message.
    const std::string decoded = RunTool("sg_inq --inhex=" + hex.path() + " 2>&1");
    vendor = Field(decoded, "Vendor identification:");
    product = Field(decoded, "Product identification:");
    EXPECT_EQ(vendor, "KVTEST") << decoded;
    EXPECT_EQ(product, "WIRE  CHECK") << decoded;
  }
  // The accepted text is vendor, one space, then product exactly as decoded, with the double space
  // inside the product kept.
  EXPECT_EQ(InquiryMatches(bench.path(), (vendor + " " + product).c_str()), 1);
  // Each near miss is refused: a collapsed or added space, a trailing blank, the vendor alone,
  // lowercase, and empty text, so the comparison is exact and case-sensitive.
  for (const char* wrong : {"KVTEST WIRE CHECK", "KVTEST  WIRE  CHECK", "KVTEST WIRE  CHECK ",
                            "KVTEST", "kvtest WIRE  CHECK", ""}) {
    EXPECT_EQ(InquiryMatches(bench.path(), wrong), 0) << "'" << wrong << "'";
  }
}

TEST(InquiryCheck, FailedInquiryMatchesNothing) {
  QueriedProduct bench(Chip(21));
  // Opcode 0x12 is INQUIRY, so every INQUIRY fails from here on.
  bench.product().AddFault(Always(Kind::CheckCondition, {0x12}));
  // Blank fields joined by the space would read " ".
  EXPECT_EQ(InquiryMatches(bench.path(), " "), 0);
  // An empty expected text must also be refused when nothing could be read.
  EXPECT_EQ(InquiryMatches(bench.path(), ""), 0);
}

// Formats the 512-byte block as 256 little-endian 16-bit words, eight per line, for hdparm
// --Istdin; for example, bytes 0x34, 0x12 become "1234".
std::string IdentifyWords(const uint8_t* identify) {
  std::string text;
  char word[8];
  for (size_t i = 0; i < 256; ++i) {
    std::snprintf(word, sizeof(word), "%04x%c", identify[2 * i] | identify[2 * i + 1] << 8,
                  (i % 8 == 7) ? '\n' : ' ');
    text += word;
  }
  return text;
}

TEST(DiskRevision, IdentifyStringsAsHdparmDecodesThem) {
  // Chip types 1 and 21 cover both IDENTIFY paths that UsesSatIdentify selects between.
  for (const uint8_t chip : {uint8_t{1}, uint8_t{21}}) {
    sim::ProductConfig config = Chip(chip);
    config.disk.model = "KV WIRE DISK 4000";
    config.disk.serial = "WIRE0042";
    config.disk.firmware = "2.07B";
    QueriedProduct bench(config);
    uint8_t identify[512] = {};
    ASSERT_EQ(IdentifyDevice(bench.path(), identify, UsesSatIdentify(chip) ? 1 : 0), 1);

    // Each buffer is one byte longer than its field for the terminator; the offsets are the ATA
    // IDENTIFY byte positions of the model (54, 40 bytes), serial (20, 20 bytes) and firmware
    // revision (46, 8 bytes).
    char model[41], serial[21], revision[9];
    CopyIdentifyString(identify, model, 54, 40);
    CopyIdentifyString(identify, serial, 20, 20);
    CopyIdentifyString(identify, revision, 46, 8);
    EXPECT_STREQ(model, "KV WIRE DISK 4000");
    EXPECT_STREQ(revision, "2.07B");
    // The serial field is right-aligned by convention; leading blanks stay.
    EXPECT_NE(std::strstr(serial, "WIRE0042"), nullptr) << serial;

    // hdparm prints the serial without its leading blanks, so here it is compared exactly and not
    // searched for.
    if (HaveTool("hdparm")) {
      const TempFile words(IdentifyWords(identify));
      const std::string decoded = RunTool("hdparm --Istdin < " + words.path() + " 2>&1");
      EXPECT_EQ(Field(decoded, "Model Number:"), model) << decoded;
      EXPECT_EQ(Field(decoded, "Firmware Revision:"), revision) << decoded;
      EXPECT_EQ(Field(decoded, "Serial Number:"), "WIRE0042") << decoded;
    }
  }
}

// A match needs the expected text to begin with the disk's revision: "2.07 build 5" matches, while
// "2.0" is too short and " 2.07" does not begin with it.
TEST(DiskRevision, ExpectedTextBeginsWithTheRevision) {
  sim::ProductConfig config = Chip(1);
  config.disk.firmware = "2.07";
  QueriedProduct bench(config);
  struct Case {
    const char* expected;
    int match;
  };
  for (const Case& c : {Case{"2.07", 1}, Case{"2.07 build 5", 1}, Case{"2.0", 0}, Case{"2.08", 0},
                        Case{"", 0}, Case{" 2.07", 0}}) {
    EXPECT_EQ(CheckDiskFirmwareRevision(bench.path(), c.expected, 0), c.match) << c.expected;
  }
}

// An empty revision is a prefix of every text, so both "9.99" and "" match.
TEST(DiskRevision, EmptyRevisionMatchesAnyText) {
  sim::ProductConfig config = Chip(21);
  config.disk.firmware = "";
  QueriedProduct bench(config);
  EXPECT_EQ(CheckDiskFirmwareRevision(bench.path(), "9.99", 1), 1);
  EXPECT_EQ(CheckDiskFirmwareRevision(bench.path(), "", 1), 1);
}

TEST(DiskRevision, FailedIdentifyMatchesNothing) {
  sim::ProductConfig config = Chip(21);
  QueriedProduct bench(config);
  // 0xA1 is the SAT ATA PASS-THROUGH opcode carrying IDENTIFY; once it fails, no revision is
  // known.
  bench.product().AddFault(Always(Kind::CheckCondition, {0xA1}));  // SAT IDENTIFY
  // Even an empty expected text is refused when IDENTIFY fails, unlike the empty-revision case
  // above.
  EXPECT_EQ(CheckDiskFirmwareRevision(bench.path(), "", 1), 0);
  EXPECT_EQ(CheckDiskFirmwareRevision(bench.path(), "1.00", 1), 0);
}

// Each 2-byte pair is swapped and the text ends after its last non-space character; a length that
// runs past byte 512 gives empty text.
TEST(IdentifyString, SwapsPairsAndEndsAfterTheLastNonSpace) {
  std::array<uint8_t, 512> identify = {};
  const char raw[] = "BADCFE  ";  // "ABCDEF" byte-swapped, two spaces
  std::memcpy(identify.data() + 46, raw, 8);
  std::memcpy(identify.data() + 508, "2143", 4);
  struct Case {
    size_t offset, length;
    const char* text;
  };
  // With length 3 at 46, the pair "BA" becomes "AB" and the odd byte 'D' is kept alone, giving
  // "ABD"; 511+2 and 600+2 run past 512 and give ""; offset 0 holds only zeros.
  for (const Case& c : {Case{46, 8, "ABCDEF"}, Case{46, 4, "ABCD"}, Case{46, 3, "ABD"},
                        Case{46, 0, ""}, Case{508, 4, "1234"}, Case{510, 2, "34"},
                        Case{511, 2, ""}, Case{600, 2, ""}, Case{0, 8, ""}}) {
    char out[16];
    // Filling with 'X' makes a missing terminator fail the STREQ.
    std::memset(out, 'X', sizeof(out));
    CopyIdentifyString(identify.data(), out, c.offset, c.length);
    EXPECT_STREQ(out, c.text) << c.offset << "+" << c.length;
  }
}

// ---- Registers ----

TEST(Registers, SetBit4KeepsTheOtherBits) {
  // SetRegister5000Bit4 ORs 0x10 into the first byte of the 4-byte registers 0x5000 and 0x5008;
  // the other three bytes of each must come back unchanged.
  QueriedProduct bench(Chip(25));
  uint8_t before5000[4], before5008[4];
  ASSERT_EQ(ReadBridgeRegister(bench.path(), 0x5000, before5000, 4), 1);
  ASSERT_EQ(ReadBridgeRegister(bench.path(), 0x5008, before5008, 4), 1);
  EXPECT_EQ(SetRegister5000Bit4(bench.path()), 1);
  uint8_t after5000[4], after5008[4];
  ASSERT_EQ(ReadBridgeRegister(bench.path(), 0x5000, after5000, 4), 1);
  ASSERT_EQ(ReadBridgeRegister(bench.path(), 0x5008, after5008, 4), 1);
  EXPECT_EQ(after5000[0], before5000[0] | 0x10);
  EXPECT_EQ(after5008[0], before5008[0] | 0x10);
  EXPECT_EQ(std::memcmp(after5000 + 1, before5000 + 1, 3), 0);
  EXPECT_EQ(std::memcmp(after5008 + 1, before5008 + 1, 3), 0);
  // After the bit is set, ReadRegister5008 reports 1.
  EXPECT_EQ(ReadRegister5008(bench.path()), 1);
}

TEST(Registers, FailedReadIsNotWrittenBack) {
  QueriedProduct bench(Chip(25));
  uint8_t reg[4];
  const std::vector<uint8_t> readCdb =
      bench.CdbOf([&] { (void)ReadBridgeRegister(bench.path(), 0x5008, reg, 4); });
  // Every read of 0x5008 fails, so its value must not be written back.
  bench.product().AddFault(Always(Kind::CheckCondition, readCdb));
  bench.product().EnableTrace(true);
  EXPECT_EQ(SetRegister5000Bit4(bench.path()), 0);
  // 0x5000 read and written, 0x5008 read only.
  EXPECT_EQ(bench.product().TakeTrace().size(), 3u);
  EXPECT_EQ(ReadRegister5008(bench.path()), 0);
}

// ---- Device ids ----

TEST(DeviceId, VidAndPid) {
  struct Case {
    const char* id;
    const char* vid;  // nullptr: none found
    const char* pid;
  };
  for (const Case& c : {
           Case{"USB\\VID_6A3E&PID_0100\\000000000001", "6A3E", "0100"},
           Case{"usb\\vid_1d6b&pid_0871\\5&1a2b", "1d6b", "0871"},
           Case{"\\\\?\\usb#Vid_152d&Pid_0578#serial", "152d", "0578"},
           Case{"USB\\VID_12&PID_3", "12&P", nullptr},     // characters, not digits
           Case{"USB\\VID_12", nullptr, nullptr},          // fewer than four characters
           Case{"USB\\VID_", nullptr, nullptr},
           Case{"USB\\VID", nullptr, nullptr},
           Case{"USB\\VI", nullptr, nullptr},
           Case{"", nullptr, nullptr},
           Case{"PID_0001 VID_0002", "0002", "0001"},
           Case{"vidvid_1234", "id_1", nullptr},           // the first occurrence counts
       }) {
    // Outputs start as "....", so the checks confirm that a failed parse leaves them untouched.
    char vid[5] = "....";
    char pid[5] = "....";
    EXPECT_EQ(ParseVid(c.id, vid), c.vid ? 1 : 0) << c.id;
    EXPECT_STREQ(vid, c.vid ? c.vid : "....") << c.id;
    EXPECT_EQ(ParsePid(c.id, pid), c.pid ? 1 : 0) << c.id;
    EXPECT_STREQ(pid, c.pid ? c.pid : "....") << c.id;
  }
  char out[5] = "....";
  // A null id is refused outright.
  EXPECT_EQ(ParseVid(nullptr, out), 0);
}

// Each text is copied into a heap block of exactly its length, so a read past the terminator
// leaves the allocation instead of landing in neighbouring stack bytes.
TEST(DeviceId, NeverReadsPastTheText) {
  // The id ends right after the key: a heap block of exactly its bytes.
  for (const char* text : {"vid", "vid_", "vid_1", "vid_123", "xxpi", "p"}) {
    // n counts the terminator, so the block ends right after it.
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> id(new char[n]);
    std::memcpy(id.get(), text, n);
    char out[5] = "....";
    EXPECT_EQ(ParseVid(id.get(), out), 0) << text;
    EXPECT_EQ(ParsePid(id.get(), out), 0) << text;
  }
}

}  // namespace
}  // namespace bridge
