// The identity a product is given through the CustomizedSettingTable: what
// the flash holds at once, what the system shows after the reset, and the
// entries that must write nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvfw/tests/library_bench.h"

namespace qvfw {
namespace {

using testing::LibraryBench;

// The family that keeps its identity in the 64 KB image (or another chip).
sim::ProductConfig ImageProduct(const std::string& name, uint8_t chipType = 29) {
  // Every product starts from one fixed identity (VID 1D6B, PID 0100, the two strings and serial
  // below), which the tests restate as their "before" value. Only the chip type and name change
  // between products.
  sim::ProductConfig config;
  config.name = name;
  config.chipType = chipType;
  config.vid = 0x1D6B;
  config.pid = 0x0100;
  config.manufacturer = "Kestrova Sim";
  config.product = "USB Storage Bridge";
  config.usbSerial = "000000000001";
  config.disk.sectors = 65536;
  return config;
}

// Holds the five fields that both the system readers and the flash readers fill. The defaulted ==
// compares all of them, so one EXPECT_EQ checks a whole identity.
struct Identity {
  uint16_t vid = 0, pid = 0;
  std::string manufacturer, product, serial;
  bool operator==(const Identity&) const = default;
};

// gtest finds this PrintTo through argument-dependent lookup. A failed comparison then prints
// vid:pid in hex and the three texts in quotes, not raw bytes.
void PrintTo(const Identity& i, std::ostream* os) {
  *os << std::hex << i.vid << ":" << i.pid << " '" << i.manufacturer << "' '" << i.product
      << "' '" << i.serial << "'";
}

Identity SystemView(LibraryBench& lib, const std::string& path) {
  Identity i;
  // The buffers are 80 bytes because the OS serial and string entries take no size and write up to
  // kTextCapacity (80). Zeroing them leaves an empty string, not stray bytes, when a read fails.
  char text[3][80] = {};
  // EXPECT, not ASSERT, so all five reads run and each failure is reported, not just the first.
  EXPECT_NE(lib.sdk().QV_GetVIDfromOS(path.c_str(), &i.vid), 0);
  EXPECT_NE(lib.sdk().QV_GetPIDfromOS(path.c_str(), &i.pid), 0);
  EXPECT_NE(lib.sdk().QV_GetManuStrfromOS(path.c_str(), text[0]), 0);
  EXPECT_NE(lib.sdk().QV_GetProdStrfromOS(path.c_str(), text[1]), 0);
  EXPECT_NE(lib.sdk().QV_GetSNfromOS(path.c_str(), text[2]), 0);
  i.manufacturer = text[0];
  i.product = text[1];
  i.serial = text[2];
  return i;
}

// Reads the same five fields through the flash entries. Set beside SystemView, it shows whether an
// update has reached the flash and whether the system already shows it.
Identity FlashView(LibraryBench& lib, const std::string& path) {
  Identity i;
  char text[3][80] = {};
  EXPECT_NE(lib.sdk().QV_GetVIDfromFlash(path.c_str(), &i.vid), 0);
  EXPECT_NE(lib.sdk().QV_GetPIDfromFlash(path.c_str(), &i.pid), 0);
  EXPECT_NE(lib.sdk().QV_GetManuStrfromFlash(path.c_str(), text[0]), 0);
  EXPECT_NE(lib.sdk().QV_GetProdStrfromFlash(path.c_str(), text[1]), 0);
  EXPECT_NE(lib.sdk().QV_GetSNfromFlash(path.c_str(), text[2]), 0);
  i.manufacturer = text[0];
  i.product = text[1];
  i.serial = text[2];
  return i;
}

// The station's hand-over for a chip outside the QVS87x series.
void HandOver(LibraryBench& lib, const std::string& path, const Identity& wanted) {
  // The table is emptied first, then each field is enabled, then each enabled field gets its
  // value. An ASSERT failure here ends only this helper, not the calling test.
  const char* p = path.c_str();
  const auto& sdk = lib.sdk();
  ASSERT_NE(sdk.QV_InitialCustomizedSettingTable(), 0);
  ASSERT_NE(sdk.QV_EnableUpdateVID(p, 1), 0);
  ASSERT_NE(sdk.QV_EnableUpdatePID(p, 1), 0);
  ASSERT_NE(sdk.QV_EnableUpdateSN(p, 1), 0);
  ASSERT_NE(sdk.QV_EnableUpdateStandbyTimer(p, 1), 0);
  ASSERT_NE(sdk.QV_EnableUpdateManuStr(p, 1), 0);
  ASSERT_NE(sdk.QV_EnableUpdateProdStr(p, 1), 0);
  // Five bytes hold four hex digits plus the NUL.
  char vid[5], pid[5];
  // The VID goes as four lowercase digits with zero padding (0x6A3E gives "6a3e"). The PID goes as
  // uppercase with no padding (0x4649 gives "4649"). Both forms must be accepted as 1-4 hex
  // digits.
  std::snprintf(vid, sizeof vid, "%04x", wanted.vid);
  std::snprintf(pid, sizeof pid, "%X", wanted.pid);
  ASSERT_NE(sdk.QV_SetVIDValue(p, vid), 0);
  ASSERT_NE(sdk.QV_SetPIDValue(p, pid), 0);
  ASSERT_NE(sdk.QV_SetSerialNumStr(p, wanted.serial.c_str()), 0);
  ASSERT_NE(sdk.QV_SetStandbyTimer(p, -1), 0);
  ASSERT_NE(sdk.QV_SetManuStr(p, wanted.manufacturer.c_str()), 0);
  ASSERT_NE(sdk.QV_SetProdString(p, wanted.product.c_str()), 0);
}

// The families that keep their identity in the flash: the 64 KB image, or
// the configuration area beside the firmware.
class IdentityUpdate : public ::testing::TestWithParam<int> {};

TEST_P(IdentityUpdate, FlashAtOnceSystemAfterTheResetUnderANewPathAtTheSameHubLocation) {
  sim::ProductConfig config = ImageProduct("ident", static_cast<uint8_t>(GetParam()));
  config.placement.resetNewPath = true;
  LibraryBench lib({config});
  ASSERT_TRUE(lib.bound());
  const std::string path = lib.List().at(0);
  const Identity before{0x1D6B, 0x0100, "Kestrova Sim", "USB Storage Bridge", "000000000001"};
  EXPECT_EQ(SystemView(lib, path), before);

  const Identity wanted{0x6A3E, 0x4649, "Orvanta", "Kestrova Bridge", "000000000042"};
  HandOver(lib, path, wanted);
  // The flash holds the new identity as soon as the update returns. The system still reports
  // `before` until the chip is reset.
  ASSERT_NE(lib.sdk().QV_UpdateCustomizedSetting(path.c_str()), 0);
  EXPECT_EQ(FlashView(lib, path), wanted);
  EXPECT_EQ(SystemView(lib, path), before) << "the system shows the old identity until the reset";

  // The location and the table index are captured before the reset, because the old path stops
  // naming the device afterwards.
  const auto where = lib.LocationOf(path);
  ASSERT_TRUE(where);
  const int index = lib.sdk().QV_GetCustomizedSettingTableIndex(path.c_str());
  ASSERT_GE(index, 0);
  ASSERT_NE(lib.sdk().QV_ChipReset(path.c_str()), 0);
  // The device is found again by its hub location, since its path has changed.
  const auto again = lib.Refind(*where);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, path);
  // This moves the existing table entry to the new path. The next two checks show the entry now
  // answers only to the new path, and the old path gets -1.
  ASSERT_NE(lib.sdk().QV_SetDevicePath(index, again->c_str()), 0);
  EXPECT_EQ(lib.sdk().QV_GetCustomizedSettingTableIndex(again->c_str()), index);
  EXPECT_EQ(lib.sdk().QV_GetCustomizedSettingTableIndex(path.c_str()), -1);
  EXPECT_EQ(SystemView(lib, *again), wanted);
  EXPECT_EQ(FlashView(lib, *again), wanted);
}

// Each test instance is named after its chip type, for example ChipType29.
INSTANTIATE_TEST_SUITE_P(ChipTypes, IdentityUpdate, ::testing::Values(29, 25, 26, 27, 28),
                         [](const auto& info) { return "ChipType" + std::to_string(info.param); });

// An entry is written whole or not at all: the flash keeps what it held.
TEST(IdentityEntry, AnIncompleteOrOverlongEntryWritesNothing) {
  // Each case spoils a complete hand-over after the fact. The update that follows must then answer
  // 0.
  struct Case {
    const char* what;
    std::function<void(const sdkstation::DeviceSdkTable&, const char*)> spoil;
  };
  const Case cases[] = {
      {"the VID switched on without its value",
       [](const auto& sdk, const char* p) {
         ASSERT_NE(sdk.QV_InitialCustomizedSettingTable(), 0);
         ASSERT_NE(sdk.QV_EnableUpdateVID(p, 1), 0);
       }},
      {"the product string switched on without its text",
       [](const auto& sdk, const char* p) {
         ASSERT_NE(sdk.QV_InitialCustomizedSettingTable(), 0);
         ASSERT_NE(sdk.QV_EnableUpdateProdStr(p, 1), 0);
       }},
      {"a manufacturer string one character longer than the descriptor holds",
       [](const auto& sdk, const char* p) {
         // This replaces the valid manufacturer text from the hand-over with 32 characters. The
         // table is not emptied, so only this field is wrong.
         ASSERT_NE(sdk.QV_SetManuStr(p, std::string(32, 'M').c_str()), 0);
       }},
      {"an emptied table: no entry for the device",
       [](const auto& sdk, const char*) { ASSERT_NE(sdk.QV_InitialCustomizedSettingTable(), 0); }},
  };
  LibraryBench lib({ImageProduct("whole")});
  const std::string path = lib.List().at(0);
  const Identity wanted{0x6A3E, 0x4649, "Orvanta", "Kestrova Bridge", "000000000042"};
  // One device serves every case. `before` is read again each time, but since no case should write
  // anything, it stays the factory identity throughout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Identity before = FlashView(lib, path);
    HandOver(lib, path, wanted);
    c.spoil(lib.sdk(), path.c_str());
    // The update must be refused, and the flash must read exactly as it did before the hand-over.
    EXPECT_EQ(lib.sdk().QV_UpdateCustomizedSetting(path.c_str()), 0);
    EXPECT_EQ(FlashView(lib, path), before);
  }
}

// The boot-code chips run from their ROM and keep no identity: every call
// of the hand-over is refused, and nothing is left to write.
TEST(IdentityEntry, BootCodeChipsRefuseEveryHandOver) {
  using Sdk = sdkstation::DeviceSdkTable;
  // A table of names and non-capturing lambdas; such lambdas convert to the plain function pointer
  // `call`. The 0 or 1 passed to the enable and set calls varies by entry.
  const struct {
    const char* name;
    int (*call)(const Sdk&, const char*);
  } calls[] = {
      {"EnableUpdateVID", [](const Sdk& s, const char* p) { return s.QV_EnableUpdateVID(p, 1); }},
      {"EnableUpdatePID", [](const Sdk& s, const char* p) { return s.QV_EnableUpdatePID(p, 1); }},
      {"EnableUpdateManuStr", [](const Sdk& s, const char* p) { return s.QV_EnableUpdateManuStr(p, 1); }},
      {"EnableUpdateSN", [](const Sdk& s, const char* p) { return s.QV_EnableUpdateSN(p, 1); }},
      {"EnableUpdateProdStr", [](const Sdk& s, const char* p) { return s.QV_EnableUpdateProdStr(p, 1); }},
      {"EnableMapToHDDStr", [](const Sdk& s, const char* p) { return s.QV_EnableMapToHDDStr(p, 0); }},
      {"EnableUpdateDisplayHDDStrSetting",
       [](const Sdk& s, const char* p) { return s.QV_EnableUpdateDisplayHDDStrSetting(p, 1); }},
      {"EnableUpdatePretendSuperSetting",
       [](const Sdk& s, const char* p) { return s.QV_EnableUpdatePretendSuperSetting(p, 0); }},
      {"EnableUpdateManuProdCtl",
       [](const Sdk& s, const char* p) { return s.QV_EnableUpdateManuProdCtl(p, 1); }},
      {"EnableUpdateInquiryCtl", [](const Sdk& s, const char* p) { return s.QV_EnableUpdateInquiryCtl(p, 1); }},
      {"EnableUpdateStandbyTimer",
       [](const Sdk& s, const char* p) { return s.QV_EnableUpdateStandbyTimer(p, 1); }},
      {"SetSNFromNVRAMTable", [](const Sdk& s, const char* p) { return s.QV_SetSNFromNVRAMTable(p, 0); }},
      {"SetManuProdCtl", [](const Sdk& s, const char* p) { return s.QV_SetManuProdCtl(p, 1); }},
      {"SetInquiryCtl", [](const Sdk& s, const char* p) { return s.QV_SetInquiryCtl(p, 1); }},
      {"SetEnableMultiSector", [](const Sdk& s, const char* p) { return s.QV_SetEnableMultiSector(p, 0); }},
      {"SetVIDValue", [](const Sdk& s, const char* p) { return s.QV_SetVIDValue(p, "6A3E"); }},
      {"SetPIDValue", [](const Sdk& s, const char* p) { return s.QV_SetPIDValue(p, "4649"); }},
      {"SetManuStr", [](const Sdk& s, const char* p) { return s.QV_SetManuStr(p, "Orvanta"); }},
      {"SetSerialNumStr", [](const Sdk& s, const char* p) { return s.QV_SetSerialNumStr(p, "00A9"); }},
      {"SetProdString", [](const Sdk& s, const char* p) { return s.QV_SetProdString(p, "Bridge"); }},
      {"SetScsiVidString", [](const Sdk& s, const char* p) { return s.QV_SetScsiVidString(p, "ORVANTA"); }},
      {"SetScsiPidString", [](const Sdk& s, const char* p) { return s.QV_SetScsiPidString(p, "DISK"); }},
      {"SetUsbManuString", [](const Sdk& s, const char* p) { return s.QV_SetUsbManuString(p, "Orvanta"); }},
      {"SetUsbProdString", [](const Sdk& s, const char* p) { return s.QV_SetUsbProdString(p, "Bridge"); }},
      {"SetStandbyTimer", [](const Sdk& s, const char* p) { return s.QV_SetStandbyTimer(p, 10); }},
  };
  // Chip types 30 through 33 (inclusive) give four boot-code products, plus one chip-29 product.
  std::vector<sim::ProductConfig> products;
  for (uint8_t chip = 30; chip <= 33; ++chip)
    products.push_back(ImageProduct("boot" + std::to_string(chip), chip));
  // Chip 29 accepts every call with these same arguments. So a 0 from a boot-code chip comes from
  // the chip, not from a bad argument.
  products.push_back(ImageProduct("image"));  // takes every call, so the arguments are good
  LibraryBench lib(products);
  const std::vector<std::string> paths = lib.List();
  ASSERT_EQ(paths.size(), products.size());
  // The table is emptied once, up front. The chip-29 calls then create that product's entry, and
  // the boot-code calls must create none.
  ASSERT_NE(lib.sdk().QV_InitialCustomizedSettingTable(), 0);
  for (const std::string& path : paths) {
    int chip = 0;
    ASSERT_NE(lib.sdk().QV_GetChipType(path.c_str(), &chip), 0);
    // This guards the test's premise: the bench must report exactly the chip types that were
    // configured.
    ASSERT_TRUE(chip == 29 || (chip >= 30 && chip <= 33)) << chip;
    // Chip 29 must answer 1 to every call, and the boot-code chips 0.
    const int expected = chip == 29 ? 1 : 0;
    SCOPED_TRACE("ChipType " + std::to_string(chip));
    for (const auto& c : calls) EXPECT_EQ(c.call(lib.sdk(), path.c_str()), expected) << c.name;
    // A table entry must exist for chip 29 only.
    EXPECT_EQ(lib.sdk().QV_GetCustomizedSettingTableIndex(path.c_str()) >= 0, expected == 1);
    if (expected == 0) {
      // The update is tried only on the boot-code chips. There it must answer 0, with nothing to
      // write.
      EXPECT_EQ(lib.sdk().QV_UpdateCustomizedSetting(path.c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace qvfw
