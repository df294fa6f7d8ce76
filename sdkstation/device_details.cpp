/*
 * Builds the detail window's fields for one listed device. The fields copied from its
 * SdkPortRecord are always filled. With askDevice, the library's text queries, an INQUIRY and the
 * disk firmware query fill the rest; the INQUIRY's vendor and product become the disk name.
 * KeepSdkDeviceAnswers then either stores those answers for the position or, on a show that could
 * not ask, puts back what the same device path answered before. Call it after
 * CollectSdkDeviceDetails, with the same flag as askDevice.
 */
#include "sdkstation/device_details.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "platform/text.h"
#include "sdkstation/device_sdk.h"

namespace sdkstation {
namespace {

// Forty bytes reach past the product field's end at byte 32, so both fields are inside the buffer.
constexpr int kInquiryLength = 40;
constexpr size_t kVendorOffset = 8, kVendorLength = 8;
constexpr size_t kProductOffset = 16, kProductLength = 16;

// Stops at the first NUL. When there is none it takes all N bytes, so a library text that fills
// its buffer is still read only within it.
template <size_t N>
std::string BufferText(const std::array<char, N>& buffer) {
  return std::string(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
}

// A text query of the library into a zero-filled buffer of N bytes.
template <size_t N, class Query>
std::string Ask(Query query, const char* path) {
  // Zero-filled, so a query that writes nothing gives an empty text.
  std::array<char, N> buffer{};
  // A null pointer means the library does not have that query, and the field stays empty.
  if (query != nullptr) static_cast<void>(query(path, buffer.data()));  // a failed query leaves it empty
  return BufferText(buffer);
}

// Four upper-case hex digits with leading zeros, e.g. 0x1d6b gives "1D6B"; eight bytes hold those
// four digits and the NUL.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// Fixed-width fields are padded with blanks, so the blanks are trimmed before joining: "ORVANTA "
// becomes "ORVANTA".
std::string_view FieldOf(const uint8_t* bytes, size_t length) {
  return platform::TrimBlanks(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

}  // namespace

// For vendor "ORVANTA " and product "FIELD DISK      " the result is "ORVANTA FIELD DISK".
std::string InquiryDiskName(const uint8_t* inquiry) {
  return std::string(FieldOf(inquiry + kVendorOffset, kVendorLength)) + " " +
         std::string(FieldOf(inquiry + kProductOffset, kProductLength));
}

SdkDeviceDetails CollectSdkDeviceDetails(const SdkPortRecord& record, bool askDevice) {
  SdkDeviceDetails d;
  d.fwVer = bridge::FieldText(record.firmwareText);
  d.serialNumber = bridge::FieldText(record.systemSerial);
  d.vendorId = Hex4(record.vid);
  d.productId = Hex4(record.pid);
  d.hdCap = std::to_string(record.capacityMB);
  d.deviceType = record.uasp ? "UASP" : "USB";
  d.hddFwRevEnabled = record.qvs87x == 0;
  d.devicePath = bridge::FieldText(record.devicePath);
  // A show that may not ask leaves the library-asked fields empty; KeepSdkDeviceAnswers may fill
  // them afterwards.
  if (!askDevice) return d;

  const DeviceSdkTable& sdk = DeviceSdk();
  const char* path = record.devicePath;
  d.chipId = Ask<qvfw::kChipNameCapacity>(sdk.QV_GetChipTypeName, path);
  d.diskLetter = Ask<qvfw::kLetterCapacity>(sdk.QV_GetMappingLetter, path);
  d.manufacture = Ask<qvfw::kTextCapacity>(sdk.QV_GetManuStrfromOS, path);
  d.usbProduct = Ask<qvfw::kTextCapacity>(sdk.QV_GetProdStrfromOS, path);
  d.flashType = Ask<qvfw::kTextCapacity>(sdk.QV_GetFlashString, path);

  // If the INQUIRY fails, the zeroed bytes are never read and diskName stays empty.
  std::array<uint8_t, kInquiryLength> inquiry{};
  int available = 0;
  // The count of valid bytes: a negative one is a failure as much as 0.
  if (sdk.QV_Inquiry && sdk.QV_Inquiry(path, inquiry.data(), kInquiryLength, &available) > 0)
    d.diskName = InquiryDiskName(inquiry.data());

  std::array<char, qvfw::kDiskRevisionCapacity> revision{};
  // A zero answer leaves hddFwRev empty rather than showing whatever partial text is in the
  // buffer.
  if (sdk.QV_GetDiskFWRevbySCSICmd && sdk.QV_GetDiskFWRevbySCSICmd(path, revision.data()) != 0)
    d.hddFwRev = BufferText(revision);
  return d;
}

// Only the eight library-asked fields are stored and restored. The record-derived fields are
// always fresh.
void KeepSdkDeviceAnswers(SdkDeviceDetails& d, bool asked, SdkDeviceAnswers& last) {
  if (asked) {
    last = {.devicePath = d.devicePath,
            .chipId = d.chipId,
            .diskLetter = d.diskLetter,
            .diskName = d.diskName,
            .hddFwRev = d.hddFwRev,
            .manufacture = d.manufacture,
            .flashType = d.flashType,
            .usbProduct = d.usbProduct};
    return;
  }
  // An empty stored path means nothing was stored yet. A different path means another device now
  // holds the position, whose old answers would be wrong, so the fields stay blank.
  if (last.devicePath.empty() || last.devicePath != d.devicePath) return;
  d.chipId = last.chipId;
  d.diskLetter = last.diskLetter;
  d.diskName = last.diskName;
  d.hddFwRev = last.hddFwRev;
  d.manufacture = last.manufacture;
  d.flashType = last.flashType;
  d.usbProduct = last.usbProduct;
}

}  // namespace sdkstation
