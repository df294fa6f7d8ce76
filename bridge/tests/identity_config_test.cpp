// The identity configuration image: string descriptors decoded by Python's
// own UTF-16 codec, INQUIRY fields, hex ids, and the 64 KB rewrite on the
// other flash family's emulated flash.
#include "bridge/identity_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bridge/device_queries.h"
#include "bridge/tests/bench_fixture.h"
#include "bridge/vendor_commands.h"
#include "sim/emulated_bridge.h"
#include "sim/parallel_flash.h"

namespace bridge {
namespace {

using testing::BenchTest;
using testing::MakeFault;
using testing::ScopedAllocationFault;
using testing::TestProduct;

// Runs a do-nothing python3 through the shell. A zero exit status means the interpreter can be
// started; otherwise the Python-based checks are skipped.
bool HavePython() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Python decodes the descriptor: bLength, bDescriptorType and the text of
// bytes 2..bLength as UTF-16LE, one line.
std::string DecodeWithPython(const uint8_t* slot) {
  // Each of the kStringSlotSize bytes becomes two lowercase hex digits, so the whole slot goes to
  // Python as one command-line argument, including the bytes past bLength.
  std::string hex;
  char byte[3];
  for (size_t i = 0; i < kStringSlotSize; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", slot[i]);
    hex += byte;
  }
  // The Python side ends the text at b[0]. A bLength of 2 therefore prints an empty text, and the
  // output reads "bLength|type|text".
  const std::string command =
      "python3 -c \"import sys; b = bytes.fromhex(sys.argv[1]); "
      "print(b[0], b[1], b[2:b[0]].decode('utf-16-le'), sep='|')\" " +
      hex;
  // pclose is the deleter, so the child is closed on every return. If popen fails, the pointer is
  // null, the loop never reads, and the empty result fails any comparison.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof(buffer), pipe.get())) out += buffer;
  // print ends its line with one newline; dropping it lets tests compare against the bare
  // "length|type|text".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each expected bLength is 2 plus two bytes per character. The 12-character text gives 26, the
// 40-character text is cut to 31 and gives 2 + 62 = 64, and the empty text gives 2.
TEST(BuildStringDescriptor, PythonDecodesTheTextCutToThirtyOneCharacters) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not available";
  const std::string forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
  struct Case {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"Kestrova Sim", "26|3|Kestrova Sim"},
      {forty, "64|3|" + forty.substr(0, 31)},
      {"", "2|3|"},
      {std::string(31, 'x'), "64|3|" + std::string(31, 'x')},
  };
  for (const Case& c : cases) {
    uint8_t slot[kStringSlotSize];
    // Filling the slot with 0xAA first makes the zero check below prove that the builder clears
    // the rest of the slot, rather than finding memory that was already zero.
    std::memset(slot, 0xAA, sizeof(slot));
    BuildStringDescriptor(slot, c.text);
    EXPECT_EQ(DecodeWithPython(slot), c.decoded);
    // The range starts at slot[0], the bLength the builder wrote, so it covers exactly the bytes
    // after the descriptor.
    EXPECT_TRUE(std::all_of(slot + slot[0], slot + kStringSlotSize, [](uint8_t b) { return b == 0; }))
        << "the rest of the slot is zero";
  }
}

// The field is 8 vendor bytes then 16 product bytes, padded with spaces. Leading spaces are
// skipped and a vendor word longer than 8 is cut. As the fourth case shows, the whole text is cut
// to the field length before it is split.
TEST(BuildInquiryField, FirstWordIsTheVendorTheRestTheProduct) {
  struct Case {
    const char* text;
    const char* field;  // 24 characters
  } cases[] = {
      {"ABCD Disk Drive", "ABCD    Disk Drive      "},
      {"   ABCD    Disk", "ABCD    Disk            "},
      {"KESTROVASIM", "KESTROVA                "},
      {"VENDOR12 A product name too long", "VENDOR12A product name  "},  // cut to 24 first
      {"LONGVENDORNAME product", "LONGVENDproduct         "},
      {"", "                        "},
  };
  for (const Case& c : cases) {
    uint8_t field[kInquiryFieldSize + 1];
    // A guard byte just past the field catches a write of one byte too many.
    field[kInquiryFieldSize] = 0x5A;
    BuildInquiryField(field, c.text, kInquiryFieldSize);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), kInquiryFieldSize), c.field) << c.text;
    EXPECT_EQ(field[kInquiryFieldSize], 0x5A);
  }
  uint8_t shortField[6];
  // With a 6-byte field only the padded vendor part fits. "AB" plus four spaces fills it and no
  // product text reaches it.
  BuildInquiryField(shortField, "AB CDEFGH", sizeof(shortField));  // never past its length
  EXPECT_EQ(std::string(reinterpret_cast<char*>(shortField), 6), "AB    ");
}

TEST(ParseHexId, AcceptsHexWithOrWithoutPrefixAndRefusesTheRest) {
  uint16_t value = 0;
  EXPECT_TRUE(ParseHexId("1d6b", &value));
  EXPECT_EQ(value, 0x1D6B);
  EXPECT_TRUE(ParseHexId("0x1D6B", &value));
  EXPECT_EQ(value, 0x1D6B);
  EXPECT_TRUE(ParseHexId("0X00a1", &value));
  EXPECT_EQ(value, 0x00A1);
  // Leading zeros are part of a hexadecimal number: the value decides, not the digit count.
  EXPECT_TRUE(ParseHexId("0x00001A2B", &value));
  EXPECT_EQ(value, 0x1A2B);
  EXPECT_TRUE(ParseHexId("000000ffff", &value));
  EXPECT_EQ(value, 0xFFFF);
  // Each of these is refused: an empty text, a bare prefix, a non-hex digit, an inner space, a
  // sign, a doubled prefix, and values above 0xFFFF such as "12345" (0x12345) and "0x010000"
  // (0x10000).
  for (const char* bad : {"", "0x", "12G4", "1 2", "12345", "-12", "0x0x12", "0x010000"})
    EXPECT_FALSE(ParseHexId(bad, &value)) << bad;
}

// IsBlank returns an int: 1 when every byte is 0xFF, and 0 as soon as any byte is not.
TEST(IsBlank, OnlyErasedBytes) {
  const uint8_t erased[3] = {0xFF, 0xFF, 0xFF};
  const uint8_t zero[3] = {0xFF, 0x00, 0xFF};
  EXPECT_EQ(IsBlank(erased, 3), 1);
  EXPECT_EQ(IsBlank(zero, 3), 0);
}

// ---- on the other flash family's bench ----

std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  // A fixed seed gives the same bytes on every run. Each byte is the low 8 bits of one mt19937
  // draw.
  std::vector<uint8_t> bytes(length);
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  // The field is zeroed first and at most N bytes are copied, so a text of N or more characters
  // leaves the field without a NUL terminator.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// The vid carries a "0x" prefix and the pid has none, so both spellings ParseHexId accepts pass
// through the programming path.
IdentityRecord Identity() {
  IdentityRecord r;
  Put(r.vid, "0x1A2B");
  Put(r.pid, "3c4d");
  Put(r.manufacturer, "ACME Storage Products");
  Put(r.product, "Portable Disk");
  Put(r.serial, "0123456789AB");
  return r;
}

class IdentityImageTest : public BenchTest {
 protected:
  IdentityImageTest() : BenchTest({Product()}) {}
  static sim::ProductConfig Product() {
    sim::ProductConfig config = TestProduct("identity");
    // Chip type 29 is also one of the two types the reset suite below runs on.
    config.chipType = 29;
    return config;
  }
  // Copies the first kIdentityImageSize bytes of the emulated flash out inside WithBridge, so each
  // test compares a snapshot rather than live memory.
  std::vector<uint8_t> Flash() {
    return product().WithBridge([](sim::EmulatedBridge& b) {
      const auto& m = b.otherFlash().memory();
      return std::vector<uint8_t>(m.begin(), m.begin() + kIdentityImageSize);
    });
  }
  void PutFlash(const std::vector<uint8_t>& bytes) {
    product().WithBridge([&](sim::EmulatedBridge& b) {
      // Writes the start of the emulated flash directly, with no command to the bridge, so the
      // device image is in place before the call under test.
      std::copy(bytes.begin(), bytes.end(), b.otherFlash().memory().begin());
      return 0;
    });
  }
};

TEST_F(IdentityImageTest, GivenIdentityIsWrittenIntoTheLoadedImage) {
  const std::vector<uint8_t> source = Pattern(kIdentityImageSize, 1);
  ASSERT_EQ(ProgramIdentityConfig(path(), true, true, Identity(), -1,
                                  LoadedImage{source.data(), kIdentityImageSize}),
            1);
  const std::vector<uint8_t> flash = Flash();
  // The ids are stored little-endian: 0x1A2B as 2B 1A at 0x4008, and 0x3C4D as 4D 3C at 0x400A.
  EXPECT_EQ(flash[0x4008] | flash[0x4009] << 8, 0x1A2B);
  EXPECT_EQ(flash[0x400A] | flash[0x400B] << 8, 0x3C4D);
  EXPECT_EQ(flash[0x4010], 3);
  // Everything outside the identity fields is the loaded image's.
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x4008, source.begin()));
  EXPECT_TRUE(std::equal(flash.begin() + 0x4160, flash.end(), source.begin() + 0x4160));
  // The byte checks above run even without Python; only the descriptor decoding below is skipped.
  if (!HavePython()) GTEST_SKIP() << "python3 is not available";
  // The three string slots start 0x40 apart. Texts of 21, 13 and 12 characters give bLengths of
  // 44, 28 and 26.
  EXPECT_EQ(DecodeWithPython(flash.data() + 0x40A0), "44|3|ACME Storage Products");
  EXPECT_EQ(DecodeWithPython(flash.data() + 0x40E0), "28|3|Portable Disk");
  EXPECT_EQ(DecodeWithPython(flash.data() + 0x4120), "26|3|0123456789AB");
}

TEST_F(IdentityImageTest, MakerFlagTakesTheMakersNameAndWritesBothInquiryFields) {
  IdentityRecord identity = Identity();
  // With makerStrings set, both INQUIRY fields are split from the record's manufacturer text. The
  // string descriptors carry the maker's name and product text rather than the record's.
  identity.makerStrings = true;
  Put(identity.product, "");
  Put(identity.serial, "");
  const std::vector<uint8_t> source(0x8000, 0x00);  // a short image: 0xFF beyond it
  ASSERT_EQ(ProgramIdentityConfig(path(), true, true, identity, 0,
                                  LoadedImage{source.data(), 0x8000}),
            1);
  const std::vector<uint8_t> flash = Flash();
  const std::string inquiry = "ACME    Storage Products";
  EXPECT_EQ(std::string(flash.begin() + 0x4160, flash.begin() + 0x4178), inquiry);
  EXPECT_EQ(std::string(flash.begin() + 0x417C, flash.begin() + 0x4194), inquiry);
  EXPECT_EQ(flash[0x4010], 5);
  // The empty serial leaves a descriptor of bLength 2 with no text.
  EXPECT_EQ(flash[0x4120], 2);
  // Only 0x8000 bytes were loaded, so the rest of the 64 KB image stays erased at 0xFF instead of
  // taking zeros.
  EXPECT_TRUE(std::all_of(flash.begin() + 0x8000, flash.end(), [](uint8_t b) { return b == 0xFF; }));
  if (!HavePython()) GTEST_SKIP() << "python3 is not available";
  // A 7-character name gives 2 + 14 = 16, and the 23-character product text gives 2 + 46 = 48.
  EXPECT_EQ(DecodeWithPython(flash.data() + 0x40A0), "16|3|Orvanta");
  EXPECT_EQ(DecodeWithPython(flash.data() + 0x40E0), "48|3|USB to ATA/ATAPI bridge");
}

TEST_F(IdentityImageTest, DeviceIdentitySurvivesANewImage) {
  const std::vector<uint8_t> device = Pattern(kIdentityImageSize, 2);
  PutFlash(device);
  const std::vector<uint8_t> source = Pattern(kIdentityImageSize, 3);
  // With the first flag false, the identity fields come from the image already on the device and
  // every other byte comes from the loaded image.
  ASSERT_EQ(ProgramIdentityConfig(path(), false, true, IdentityRecord{}, 0,
                                  LoadedImage{source.data(), kIdentityImageSize}),
            1);
  const std::vector<uint8_t> flash = Flash();
  // Half-open byte ranges: the two ids, the byte at 0x4010, the three string slots, and the two
  // 24-byte INQUIRY fields.
  const std::pair<int, int> fields[] = {
      {0x4008, 0x400C}, {0x4010, 0x4011}, {0x40A0, 0x4160}, {0x4160, 0x4178}, {0x417C, 0x4194}};
  for (auto [from, to] : fields)
    EXPECT_TRUE(std::equal(flash.begin() + from, flash.begin() + to, device.begin() + from)) << from;
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x4008, source.begin()));
}

TEST_F(IdentityImageTest, BlankDeviceWithoutIdentityGetsTheSourceUnchanged) {
  // An erased device has no identity to keep. With the first flag false, the flash must therefore
  // end up as the loaded image, unchanged.
  PutFlash(std::vector<uint8_t>(kIdentityImageSize, 0xFF));
  const std::vector<uint8_t> source = Pattern(kIdentityImageSize, 4);
  ASSERT_EQ(ProgramIdentityConfig(path(), false, true, IdentityRecord{}, 2,
                                  LoadedImage{source.data(), kIdentityImageSize}),
            1);
  EXPECT_EQ(Flash(), source);
}

TEST_F(IdentityImageTest, LoadedImageOverSixtyFourKilobytesIsCutToTheImage) {
  // The 0x40000 loaded bytes are more than the image holds. The tail after the last identity field
  // must still match the source at the same offsets.
  const std::vector<uint8_t> source = Pattern(0x40000, 5);  // a whole 256 KB firmware buffer
  ASSERT_EQ(ProgramIdentityConfig(path(), true, true, Identity(), 0,
                                  LoadedImage{source.data(), 0x40000}),
            1);
  const std::vector<uint8_t> flash = Flash();
  EXPECT_TRUE(std::equal(flash.begin() + 0x4194, flash.end(), source.begin() + 0x4194));
}

TEST_F(IdentityImageTest, DeviceImageIsReadBeforeItIsUsedAsTheSource) {
  const std::vector<uint8_t> device = Pattern(kIdentityImageSize, 6);
  PutFlash(device);
  // This discarded call drops earlier trace entries, so the later Trace() holds only this
  // operation's commands.
  Trace();
  // With both flags false and no loaded image, the device's own image is the source, so the flash
  // must read back unchanged.
  ASSERT_EQ(ProgramIdentityConfig(path(), false, false, IdentityRecord{}, 0, LoadedImage{}), 1);
  EXPECT_EQ(Flash(), device);
  const std::vector<sim::TraceEntry> trace = Trace();
  // The third CDB byte tells the read from the erase. The read must come first; erasing first
  // would leave only 0xFF to copy.
  const auto read = std::find_if(trace.begin(), trace.end(),
                                 [](const sim::TraceEntry& e) { return e.cdb[2] == 0x03; });
  const auto erase = std::find_if(trace.begin(), trace.end(),
                                  [](const sim::TraceEntry& e) { return e.cdb[2] == 0x01; });
  ASSERT_NE(read, trace.end());
  EXPECT_LT(read - trace.begin(), erase - trace.begin());
}

TEST_F(IdentityImageTest, RefusalsComeBeforeAnythingIsErased) {
  IdentityRecord badVid = Identity();
  Put(badVid.vid, "12G4");
  IdentityRecord fullFields = Identity();
  // Filling the whole array leaves no NUL, so the parser sees more characters than a 16-bit id
  // allows.
  std::memset(fullFields.pid, 'F', sizeof(fullFields.pid));  // no NUL, not a 16-bit id
  IdentityRecord widePid = Identity();
  Put(widePid.pid, "10000");  // hexadecimal, but above FFFF
  const std::vector<uint8_t> source = Pattern(0x1000, 7);
  const uint8_t byte = 0;
  Trace();
  // Each refused call must return 0 before any command reaches the bridge, and the empty trace
  // after all five proves it. The five are a bad vid digit, a pid above 0xFFFF, a full
  // unterminated pid, a requested image with no data, and a zero-length image.
  EXPECT_EQ(ProgramIdentityConfig(path(), true, true, badVid, 0, LoadedImage{source.data(), 0x1000}), 0);
  EXPECT_EQ(ProgramIdentityConfig(path(), true, false, widePid, 0, LoadedImage{}), 0);
  EXPECT_EQ(ProgramIdentityConfig(path(), true, true, fullFields, 0, LoadedImage{source.data(), 0x1000}), 0);
  EXPECT_EQ(ProgramIdentityConfig(path(), true, true, Identity(), 0, LoadedImage{}), 0);
  EXPECT_EQ(ProgramIdentityConfig(path(), false, true, Identity(), 0, LoadedImage{&byte, 0}), 0);
  EXPECT_TRUE(Trace().empty());
  {
    // With the allocation fault armed for this scope, the call must fail and still send nothing to
    // the bridge.
    ScopedAllocationFault fail(0);
    EXPECT_EQ(ProgramIdentityConfig(path(), true, true, Identity(), 0,
                                    LoadedImage{source.data(), 0x1000}),
              0);
  }
  EXPECT_TRUE(Trace().empty());
}

TEST_F(IdentityImageTest, FailedTypeOrEraseCommandWritesNothing) {
  const std::vector<uint8_t> source = Pattern(0x1000, 8);
  // Each pass fails the command whose third CDB byte is 0x04, 0x01 or 0x03. It then checks that no
  // command with 0xFF first and 0x02 third, the write, was sent.
  for (uint8_t op : {0x04, 0x01, 0x03}) {
    // Clearing faults first keeps the previous pass's fault from firing in this one.
    product().ClearFaults();
    product().AddFault(MakeFault(sim::Fault::Kind::CheckCondition, {0xFF, 0x04, op}));
    Trace();
    EXPECT_EQ(ProgramIdentityConfig(path(), true, true, Identity(), 0,
                                    LoadedImage{source.data(), 0x1000}),
              0)
        << int{op};
    const std::vector<sim::TraceEntry> trace = Trace();
    EXPECT_FALSE(std::any_of(trace.begin(), trace.end(), [](const sim::TraceEntry& e) {
      return e.cdb[0] == 0xFF && e.cdb[2] == 0x02;
    })) << int{op};
  }
}

// The bridge reads its identity image at power-on: the programmed identity
// shows once the product is back from a reset, on both chips of the family.
class IdentityAfterReset : public BenchTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  // Each instantiation builds its product from its own chip type, under a name that includes that
  // type.
  IdentityAfterReset() : BenchTest({Product(GetParam())}) {}
  static sim::ProductConfig Product(uint8_t chipType) {
    sim::ProductConfig config = TestProduct("identity" + std::to_string(chipType));
    config.chipType = chipType;
    return config;
  }
  // Returns INQUIRY bytes 8..31: the 8-byte vendor field and the 16-byte product field of the
  // 36-byte response.
  std::string InquiryText() {
    uint8_t inquiry[36] = {};
    EXPECT_EQ(Inquiry(path(), inquiry, sizeof(inquiry)), 1);
    return std::string(reinterpret_cast<char*>(inquiry) + 8, 24);
  }
};

TEST_P(IdentityAfterReset, NextEnumerationPresentsTheNewIdentity) {
  IdentityRecord identity = Identity();
  identity.makerStrings = true;
  const std::vector<uint8_t> source = Pattern(kIdentityImageSize, 9);
  ASSERT_EQ(ProgramIdentityConfig(path(), true, true, identity, 0,
                                  LoadedImage{source.data(), kIdentityImageSize}),
            1);
  EXPECT_EQ(InquiryText(), "KVTEST  WIRE CHECK      ");  // still the image read at power-on
  ASSERT_EQ(ResetBridge(path()), 1);
  // Waits the product's reset delay plus one more second, so it has enumerated again before its
  // path is compared.
  platform::Sleep(product().config().resetDelayMs + 1000);
  // It enumerates under what it presents now: INQUIRY texts and serial.
  ASSERT_EQ(product().path(),
            "\\\\?\\usbstor#disk&ven_acme&prod_storage_products&rev_0207#0123456789ab&0#"
            "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  // The device path is built from the new INQUIRY texts and serial, so path_ must be refreshed
  // before any further command.
  path_ = product().path();
  EXPECT_EQ(InquiryText(), "ACME    Storage Products");
  EXPECT_EQ(InquiryMatches(path(), "ACME Storage Products"), 1);
  uint8_t page[84] = {};
  ASSERT_EQ(InquiryPageC3(path(), page, sizeof(page)), 1);
  // Page C3 holds the ids big-endian at bytes 8..11, unlike the little-endian flash image, and the
  // serial text at byte 64.
  EXPECT_EQ(page[8] << 8 | page[9], 0x1A2B);
  EXPECT_EQ(page[10] << 8 | page[11], 0x3C4D);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page) + 64, 12), "0123456789AB");
  const sim::DeviceIdentity presented =
      product().WithBridge([](sim::EmulatedBridge& b) { return b.PresentedIdentity(); });
  EXPECT_EQ(presented.vid, 0x1A2B);
  EXPECT_EQ(presented.pid, 0x3C4D);
  // With makerStrings set, the presented manufacturer is the maker's name, while product and
  // serial still come from the record.
  EXPECT_EQ(presented.manufacturer, "Orvanta");
  EXPECT_EQ(presented.product, "Portable Disk");
  EXPECT_EQ(presented.serial, "0123456789AB");
}

// The name generator adds the chip type to each test name, such as ChipType29.
INSTANTIATE_TEST_SUITE_P(OtherFlashFamily, IdentityAfterReset, ::testing::Values(uint8_t{29}, uint8_t{34}),
                         [](const auto& info) { return "ChipType" + std::to_string(info.param); });

}  // namespace
}  // namespace bridge
