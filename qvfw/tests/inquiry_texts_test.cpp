// The SCSI vendor and product texts handed over with an identity reach the
// configuration the chip presents: INQUIRY shows them after the reset.
#include <string>

#include <gtest/gtest.h>

#include "qvfw/tests/library_bench.h"
#include "sdkstation/device_listing.h"
#include "sdkstation/identity_handover.h"

namespace qvfw {
namespace {

using testing::LibraryBench;

// One instantiation: the chip type to simulate, whether the hand-over should write the texts, and
// the vendor (8 bytes) and product (16 bytes) INQUIRY must return, blank-padded as in the field.
struct InquiryCase {
  const char* name;
  uint8_t chipType;
  bool deviceString;  // UpdateDeviceStringChk: the texts are to be written
  const char* vendor;
  const char* product;
};

// Gives gtest the case name for messages, instead of a byte dump of the struct.
void PrintTo(const InquiryCase& c, std::ostream* os) { *os << c.name; }

class InquiryTexts : public ::testing::TestWithParam<InquiryCase> {};

// Lists the one simulated device, hands over an identity, and writes it with
// QV_UpdateCustomizedSetting. It then resets the chip, finds the device again by its location, and
// compares the INQUIRY fields.
TEST_P(InquiryTexts, ShowAfterTheReset) {
  const InquiryCase& c = GetParam();
  sim::ProductConfig config;
  config.name = c.name;
  config.chipType = c.chipType;
  config.disk.sectors = 65536;
  LibraryBench lib({config});
  ASSERT_TRUE(lib.bound());
  sdkstation::DeviceList list;
  sdkstation::SdkPassState pass;
  int32_t attached = 0;
  // The value is nonzero because ListAttachedDevices only fills expectedFreeSpace while it is 0,
  // so the listing leaves it alone.
  int64_t freeSpace = 1;
  const int count = sdkstation::ListAttachedDevices(list, pass.ports, attached, freeSpace).count;
  ASSERT_EQ(count, 1);
  sdkstation::IdentityControls controls;
  controls.updateDeviceString = c.deviceString;
  controls.vendorId = "1D6B";  // the ids the edits show, not switched on
  controls.productId = "0100";
  controls.vendorStr = "ORVANTA";
  controls.prodStr = "FIELD DISK";
  controls.serialNumber = "00A9";
  controls.standbyTimer = -1;
  sdkstation::HandOverIdentity(list, count, controls, pass);
  // The identity must count as handed over to this device; otherwise the update below would not
  // carry the test's texts.
  ASSERT_EQ(pass.identityHandedOver[0], 1);
  std::string path = list[0];
  ASSERT_EQ(lib.sdk().QV_UpdateCustomizedSetting(path.c_str()), 1);

  // The location is read before the reset because the path may not survive it. Refind looks the
  // device up again by where it is plugged in.
  const auto where = lib.LocationOf(path);
  ASSERT_TRUE(where);
  ASSERT_EQ(lib.sdk().QV_ChipReset(path.c_str()), 1);
  const auto again = lib.Refind(*where);
  ASSERT_TRUE(again);
  // Forty bytes cover vendor bytes 8-15 and product bytes 16-31.
  uint8_t inquiry[40] = {};
  int available = 0;
  // QV_Inquiry answers the count of valid bytes, and only a positive count means the fields can be
  // read.
  ASSERT_GT(lib.sdk().QV_Inquiry(again->c_str(), inquiry, sizeof inquiry, &available), 0);
  // All eight bytes are compared untrimmed, so the expected "ORVANTA " includes the blank the
  // field is padded with.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 8, 8), c.vendor);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 16, 16), c.product);
}

// Chip types 25 and 29 show the handed-over texts when deviceString is on, and the simulated
// bridge's own texts when it is off. The case's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Chips, InquiryTexts,
    ::testing::Values(InquiryCase{"ChipType25", 25, true, "ORVANTA ", "FIELD DISK      "},
                      InquiryCase{"ChipType29", 29, true, "ORVANTA ", "FIELD DISK      "},
                      InquiryCase{"ChipType25Unchanged", 25, false, "KESTROVA", "SIM BRIDGE      "},
                      InquiryCase{"ChipType29Unchanged", 29, false, "KESTROVA", "SIM BRIDGE      "},
                      // The 128-byte configuration blocks have no INQUIRY
                      // field: the texts are taken, the bridge keeps its own.
                      InquiryCase{"ChipType1NoField", 1, true, "KESTROVA", "SIM BRIDGE      "},
                      InquiryCase{"ChipType4NoField", 4, true, "KESTROVA", "SIM BRIDGE      "},
                      InquiryCase{"ChipType8NoField", 8, true, "KESTROVA", "SIM BRIDGE      "},
                      InquiryCase{"ChipType9NoField", 9, true, "KESTROVA", "SIM BRIDGE      "},
                      InquiryCase{"ChipType13NoField", 13, true, "KESTROVA", "SIM BRIDGE      "},
                      InquiryCase{"ChipType17NoField", 17, true, "KESTROVA", "SIM BRIDGE      "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvfw
