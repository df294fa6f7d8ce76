/*
 * Gathers what the detail window shows for one port. CollectDeviceDetails copies the port record's
 * fields while holding its identity lock, and only when askDevice is set does it then query the
 * device by path for the config block, INQUIRY, IDENTIFY and SPI flash type. ChipIdText,
 * SpiFlashVendor and DiskNameText turn those raw answers into display text. KeepDeviceAnswers runs
 * after a collection: a show that asked stores the device answers for the port, and a show that
 * could not ask reuses them while the path and chip type still match.
 */
#include "station/device_details.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bridge/device_queries.h"
#include "bridge/storage_enumeration.h"
#include "bridge/vendor_commands.h"

namespace station {
namespace {

struct FlashVendor {
  bridge::SpiFlashType type;
  std::string_view name;
};

// SpiFlashVendor scans this table in order and takes the first matching type. Each type code
// appears once here, even where two codes share a vendor name.
constexpr std::array<FlashVendor, 18> kFlashVendors = {{
    {3, "PMC/ISSI"},
    {4, "SST"},
    {5, "ST/EON/MXIC/ISSI/FUDAN/BERG"},
    {6, "ATMEL"},
    {7, "MXIC/KH"},
    {8, "WINBOND"},
    {9, "AMIC"},
    {10, "EON"},
    {11, "ESMT"},
    {12, "SANYO"},
    {13, "GIGADEVICE"},
    {14, "VPOWERWINS/SHANGHAI FUDAN"},
    {15, "PMC/ISSI"},
    {16, "BOYA/BERG"},
    {17, "BERG"},
    {18, "ACE/BOHONG"},
    {19, "XTX"},
    {20, "PUYA"},
}};

constexpr std::string_view kUnknownFlash = "Unknown";
// ChipType 20's family when the configuration block does not tell which.
constexpr std::string_view kQvs879Family = "QVS878/877/876 Series";
constexpr size_t kConfigBlockLength = 32;
// The model byte lies inside the 32-byte block that ChipIdText reads for chip type 20.
constexpr size_t kConfigModelByte = 8;
constexpr size_t kIdentifyLength = 512;
// The IDENTIFY revision field is 8 bytes long and starts at offset 46 of the 512-byte answer.
constexpr size_t kIdentifyRevisionOffset = 46;
constexpr size_t kIdentifyRevisionLength = 8;

// ChipTypes 8 and 17 have no flash to ask about.
constexpr bool HasNoFlashQuery(bridge::ChipType chipType) { return chipType == 8 || chipType == 17; }
// Inclusive range, so types 21, 22, 23 and 24 all count. Any present port with one of them turns
// the disk-firmware field off.
constexpr bool IsQvs87x(bridge::ChipType chipType) { return chipType >= 21 && chipType <= 24; }

// `length` bytes as text up to a NUL, trailing blanks removed.
std::string FieldOf(const uint8_t* bytes, size_t length) {
  // The string holds all `length` bytes, including any NULs inside the field.
  std::string text(reinterpret_cast<const char*>(bytes), length);
  // strlen stops at the first NUL, or at the terminator c_str appends when there is none. For
  // example, "ABC\0\0" becomes "ABC".
  text.resize(std::strlen(text.c_str()));
  // For an empty or all-blank text, find_last_not_of gives npos, and npos + 1 wraps to 0, so
  // everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Always "0x" plus four upper-case hex digits: 0x1A2B gives "0x1A2B" and 5 gives "0x0005". The
// 8-byte buffer holds the 6 characters and the NUL.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace

std::string ChipIdText(bridge::ChipType chipType, const uint8_t* configBlock) {
  switch (chipType) {
    case 13: return "QVS857/843 Series";
    case 19: return "QVS843B Series";
    case 20:
      if (configBlock == nullptr) return std::string(kQvs879Family);
      // Only a model byte of exactly 1 names QVS877/878; every other value names QVS876.
      return configBlock[kConfigModelByte] == 1 ? "QVS877/878 Series" : "QVS876 Series";
    // Every other type, unknown ones included, is "QV41" followed by what ChipModelDigits returns.
    default: return "QV41" + std::string(bridge::ChipModelDigits(chipType));
  }
}

std::string_view SpiFlashVendor(bridge::SpiFlashType type) {
  for (const FlashVendor& vendor : kFlashVendors)
    if (vendor.type == type) return vendor.name;
  // Reached for any type the table lacks, so an unlisted code never yields an empty name.
  return kUnknownFlash;
}

std::string DiskNameText(const uint8_t* inquiry) {
  // Reads bytes 8 to 31, so `inquiry` must hold at least 32 bytes. An all-blank vendor still
  // leaves the joining blank in front of the product.
  return FieldOf(inquiry + 8, 8) + " " + FieldOf(inquiry + 16, 16);
}

// A slot outside 0..kPortCount-1 returns details with every text empty, chipType 0 and
// diskFirmwareEnabled true.
DeviceDetails CollectDeviceDetails(const bridge::PortTable& ports, int slot, char driveLetter, bool askDevice) {
  DeviceDetails d;
  if (slot < 0 || slot >= bridge::kPortCount) return d;
  const bridge::PortRecord& r = ports.records[static_cast<size_t>(slot)];
  // The record as one state (a worker's re-find may be rewriting it); the
  // device is asked afterwards, without the lock.
  std::unique_lock lock(r.identityLock);
  const bridge::ChipType chipType = r.chipType;
  // The path is copied into a local string so the queries below can still use it after the lock is
  // released.
  const std::string path(bridge::FieldText(r.devicePath));
  d.devicePath = path;
  d.chipType = chipType;
  d.serialNumber = bridge::FieldText(r.usbSerial);
  d.vendorId = Hex4(r.vid);
  d.productId = Hex4(r.pid);
  // capacityMB is loaded once and shown with an " MB" suffix, so 0 shows as "0 MB".
  d.capacity = std::to_string(r.capacityMB.load()) + " MB";
  // Until the record's firmware is accepted, the field shows "Internal code" instead of the stored
  // version text.
  d.firmwareVersion = r.firmwareAccepted ? std::string(bridge::FieldText(r.firmwareVersion)) : "Internal code";
  d.manufacturer = bridge::FieldText(r.manufacturer);
  d.product = bridge::FieldText(r.product);
  lock.unlock();

  uint8_t config[kConfigBlockLength] = {};
  // The block is read only for chip type 20 and only when asking. A zero return from
  // ReadConfigBlock makes ChipIdText fall back to the combined family name.
  const bool configRead =
      chipType == 20 && askDevice && bridge::ReadConfigBlock(path.c_str(), config, sizeof config) != 0;
  d.chipId = ChipIdText(chipType, configRead ? config : nullptr);

  // A query that fails leaves its field empty: never another port's text.
  uint8_t inquiry[bridge::kInquiryIdentifyLength] = {};
  if (askDevice && bridge::Inquiry(path.c_str(), inquiry, sizeof inquiry)) d.diskName = DiskNameText(inquiry);

  // A zero letter leaves driveLetter empty rather than holding a NUL character.
  if (driveLetter != 0) d.driveLetter = std::string(1, driveLetter);

  uint8_t identify[kIdentifyLength] = {};
  // UsesSatIdentify picks the identify mode, which is passed as 1 or 0.
  if (askDevice && bridge::IdentifyDevice(path.c_str(), identify, bridge::UsesSatIdentify(chipType) ? 1 : 0)) {
    // Zeroed, and one byte longer than the field, so an 8-byte copy still ends in a NUL.
    char revision[kIdentifyRevisionLength + 1] = {};
    bridge::CopyIdentifyString(identify, revision, kIdentifyRevisionOffset, kIdentifyRevisionLength);
    d.diskFirmware = revision;
  }

  // Chip types 8 and 17 show Unknown without any query. Otherwise the device is asked, or, when
  // asking is not allowed, the type stored in the record is used.
  if (HasNoFlashQuery(chipType)) d.flashType = kUnknownFlash;
  else if (askDevice) d.flashType = SpiFlashVendor(bridge::GetSpiFlashType(chipType, path.c_str()));
  else d.flashType = SpiFlashVendor(r.spiFlashType);
  d.deviceType = r.uasp ? "UASP" : "USB";

  // Every port is scanned, this slot included, so one present QVS87x chip anywhere disables the
  // field.
  for (const bridge::PortRecord& other : ports.records)
    if (other.present && IsQvs87x(other.chipType)) d.diskFirmwareEnabled = false;
  return d;
}

// Only chipId, diskName and diskFirmware are stored and restored; every other field always comes
// from the record.
void KeepDeviceAnswers(DeviceDetails& d, bool asked, DeviceAnswers& last) {
  if (asked) {
    last = {.devicePath = d.devicePath,
            .chipType = d.chipType,
            .chipId = d.chipId,
            .diskName = d.diskName,
            .diskFirmware = d.diskFirmware};
    return;
  }
  // An empty stored path means nothing has been kept for this port yet. A different path or chip
  // type means another device, so the blank fields stay blank.
  if (last.devicePath.empty() || last.devicePath != d.devicePath || last.chipType != d.chipType) return;
  d.chipId = last.chipId;
  d.diskName = last.diskName;
  d.diskFirmware = last.diskFirmware;
}

}  // namespace station
