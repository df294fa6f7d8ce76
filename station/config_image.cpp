/*
 * Builds the configuration a bridge is programmed with: a 128-byte block and, for the page chips,
 * a 256-byte page whose lower half is that block. GetDefaultEepromConfig or one of the
 * MergeDeviceConfig calls first fills the table's byte positions from the chip table, from a
 * firmware image or from the device. ChipTableMayLay filters those positions, so a layout's IDs
 * and strings are not overwritten. BuildEepromImage then lays the operator's settings over the
 * same block and page. OptionBytes guards each option write with LayoutLeavesByte, and BuildPage
 * fills the page-only fields. A fill step run after BuildEepromImage could overwrite option bytes
 * it has set.
 */
#include "station/config_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "bridge/device_queries.h"
#include "bridge/storage_enumeration.h"
#include "bridge/vendor_commands.h"
#include "platform/byte_order.h"
#include "station/bridge_probes.h"
#include "station/eeprom_layout.h"
#include "station/usb_string_descriptor.h"

namespace station {
namespace {

// The block is the page's lower half, so a source configuration's upper half starts this many
// bytes into it.
constexpr size_t kHalf = kConfigBlockSize;
// Position and length of the disk serial in the identify data, as CopyIdentifyString takes them;
// the serial buffer has one byte more for its terminator.
constexpr size_t kIdentifySerial = 20;
constexpr size_t kIdentifySerialSize = 20;
// ODDSize is scaled by this before it is stored; for example, an ODDSize of 3 is written as 6144.
constexpr uint32_t kOddSectorBytes = 2048;
// StandbyTimer counts minutes and the page takes seconds; for example, 5 is written as 300.
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint8_t kPageLayoutVersion = 10;

constexpr uint8_t Bit(int n) { return static_cast<uint8_t>(1u << n); }

// Writes the bit without a layout check; it is used on the page, which OptionBytes does not guard.
void SetBit(uint8_t& byte, int n, bool on) {
  byte = on ? static_cast<uint8_t>(byte | Bit(n)) : static_cast<uint8_t>(byte & ~Bit(n));
}

// The block's fixed chip-option bytes, as far as the active layout has them:
// a byte that the layout's IDs or strings occupy is neither read nor
// written, so the options never change the identity.
class OptionBytes {
 public:
  // Holds references only, so the block and the settings must outlive this object.
  OptionBytes(ConfigBlock& block, const SettingsBlock& settings) : block_(block), settings_(settings) {}

  [[nodiscard]] bool Has(size_t n) const { return LayoutLeavesByte(settings_, n); }
  // 0 for a byte the layout does not have.
  [[nodiscard]] uint8_t Get(size_t n) const { return Has(n) ? block_[n] : 0; }
  void Set(size_t n, uint8_t value) {
    if (Has(n)) block_[n] = value;
  }
  void SetBits(size_t n, uint8_t mask, bool on) {
    if (Has(n)) block_[n] = on ? static_cast<uint8_t>(block_[n] | mask) : static_cast<uint8_t>(block_[n] & ~mask);
  }
  void SetBit(size_t n, int bit, bool on) { SetBits(n, Bit(bit), on); }
  // All four bytes must be free in the layout; if any one of them is taken, nothing is written, so
  // a value is never stored in part.
  void PutBigEndian32(size_t n, uint32_t value) {
    if (Has(n) && Has(n + 1) && Has(n + 2) && Has(n + 3)) platform::PutBigEndian32(&block_[n], value);
  }

 private:
  ConfigBlock& block_;
  const SettingsBlock& settings_;
};

constexpr size_t kLayoutMarkByte = 125;
constexpr int32_t kType3TableType = 3;

// The table's byte entries of the block from `source` (128 bytes), or from
// the table itself without one, where the layout allows.
void TakeTableBytes(const EepromTable& table, ConfigBlock& block, const uint8_t* source,
                    const SettingsBlock* layout) {
  // Entries of 256 or more leave their position alone. With a source, the table only decides which
  // positions are taken, and the value comes from the source.
  for (size_t i = 0; i < kConfigBlockSize; ++i)
    if (table[i] < 256 && ChipTableMayLay(layout, i)) block[i] = source ? source[i] : static_cast<uint8_t>(table[i]);
}

// Bytes 128 to 255 of the page stay zero when there is no upper half.
void PageAroundBlock(const ConfigBlock& block, ConfigPage& page, const uint8_t* upperHalf) {
  page.fill(0);
  std::copy(block.begin(), block.end(), page.begin());
  if (upperHalf) std::copy(upperHalf, upperHalf + kHalf, page.begin() + kHalf);
}

int MergeAt(bridge::ChipType chipType, ConfigBlock& block, ConfigPage& page,
            std::span<const uint8_t> device, size_t at, const SettingsBlock* layout) {
  // Tests size < at first, so that size - at cannot wrap. For QVS879 at 0xC000, the span must hold
  // at least 0xC100 bytes. A short span returns 0 before the block or the page is touched.
  if (device.size() < at || device.size() - at < kConfigPageSize) return 0;
  const uint8_t* config = device.data() + at;
  TakeTableBytes(EepromDefaultTable(chipType), block, config, layout);
  PageAroundBlock(block, page, config + kHalf);
  return 1;
}

// The chip 8 option bits, by its configuration-table type t and whether the
// drive uses long or multiple logical sectors.
void ApplyQvs639Options(int t, bool longSectors, const StationOptions& options, OptionBytes& block) {
  // With EnMultiSec, the table type picks the bit. Types 10 to 48 set their bit only when the
  // drive reports long sectors, and type 14 clears bits 6 and 7 of byte 83 instead of setting a
  // bit. Without it, type 13 clears bit 2 of byte 117 and every other type sets bits 6 and 7 of
  // byte 83.
  if (options.EnMultiSec) {
    if (t == 13) {
      block.SetBit(117, 2, true);
    } else if (t == 14) {
      block.SetBits(83, Bit(6) | Bit(7), false);
    } else if (t > 48) {
      block.SetBit(83, 4, true);
      block.SetBit(10, 0, true);
    } else if (t == 48) {
      if (longSectors) block.SetBit(83, 4, true);
    } else if (t >= 10 && t <= 47) {
      if (longSectors) block.SetBit(117, 2, true);
    }
  } else if (t == 13) {
    block.SetBit(117, 2, false);
  } else {
    block.SetBits(83, Bit(6) | Bit(7), true);
  }
  // Only sets bit 4 of byte 11: type 50 with EnOver2TBMulLun, or types 48 and 49 without it. In
  // every other case the bit keeps its earlier value.
  if ((options.EnOver2TBMulLun && t == 50) || (!options.EnOver2TBMulLun && (t == 48 || t == 49)))
    block.SetBit(11, 4, true);
}

// The page part: version, disk string, manufacturer descriptor, options,
// ODD size and standby timer.
void BuildPage(bridge::ChipType chipType, const SettingsBlock& settings,
               const StationOptions& options, ConfigPage& page) {
  page[6] = kPageLayoutVersion;

  // The string is zero-padded to 24 bytes and cut at 24; a 30-character string keeps its first 24
  // and has no terminator.
  std::fill_n(page.begin() + kPageStringA, kPageStringASize, 0);
  const std::string_view stringA = FieldText(settings.StringA);
  std::copy_n(stringA.begin(), std::min(stringA.size(), kPageStringASize), page.begin() + kPageStringA);

  // The area is cleared here, so the descriptor writer clears nothing more.
  std::fill_n(page.begin() + kPageManufacturerArea, kPageManufacturerAreaSize, 0);
  PutUsbStringDescriptor(FieldText(settings.StringC), kPageManufacturerChars, page,
                         settings.OptionOffsets[6], 0, 0, settings.TableType);

  // Only chip 19 carries both multi-sector bits and the ODD size in its page; the other page chips
  // get bit 5 alone.
  if (chipType == 19) {
    // Both on at once is not a valid combination for this chip: this page
    // gets both off (the station follows after the pass).
    const bool both = SwitchesOffMultiSecOptions(chipType, options);
    SetBit(page[kPageOptions], 5, options.EnMultiSec && !both);
    SetBit(page[kPageOptions], 4, options.EnOver2TBMulLun && !both);
    // An ODDSize of zero or less leaves bit 2 and the size bytes as the default or merge step left
    // them. A value of 2 stores 4096 big-endian at bytes 232 to 235.
    if (settings.ODDSize > 0) {
      SetBit(page[kPageOptions], 2, true);
      platform::PutBigEndian32(&page[kPageOddSize], static_cast<uint32_t>(settings.ODDSize) * kOddSectorBytes);
    }
  } else {
    // Only the value 1 turns the bit on here; 2 clears it, although chip 13's block treats 2 as
    // on.
    SetBit(page[kPageOptions], 5, options.EnMultiSec == 1);
  }

  // A negative timer leaves the flags and the time untouched. Ten minutes stores 600.
  if (settings.StandbyTimer > 0) {
    page[45] = 0;
    SetBit(page[kPageStandbyFlags], 3, true);
    platform::PutBigEndian32(&page[kPageStandbyTime],
                             static_cast<uint32_t>(settings.StandbyTimer) * kSecondsPerMinute);
  } else if (settings.StandbyTimer == 0) {
    SetBit(page[kPageStandbyFlags], 3, false);
    platform::PutBigEndian32(&page[kPageStandbyTime], 0);
  }
}

}  // namespace

int ImageCarriesConfig(bridge::ChipType chipType, bridge::LoadedImage image) {
  if (!image.loaded()) return 0;
  const ImageConfigPlace place = ImageConfigPlaceOf(chipType);
  // The whole page must fit from the offset; the compare order avoids an unsigned wrap when the
  // image is shorter than the offset.
  if (image.length < place.offset || image.length - place.offset < kConfigPageSize) return 0;
  return std::memcmp(image.data + place.signature, kMakerSignature, sizeof kMakerSignature) == 0 ? 1
                                                                                               : 0;
}

bool ChipTableMayLay(const SettingsBlock* layout, size_t position) {
  if (layout == nullptr) return true;
  // Laid over the identity the window wrote in another layout, the Type 3
  // table garbled strings and serial that the row still showed as passed.
  if (position == kLayoutMarkByte && layout->TableType != kType3TableType) return false;
  return LayoutLeavesByte(*layout, position);
}

int GetDefaultEepromConfig(bridge::ChipType chipType, ConfigBlock& block, ConfigPage& page,
                           int useImage, bridge::LoadedImage image, const SettingsBlock* layout) {
  // Chip 13 has a block but no page; every other non-page chip returns 1 with nothing changed.
  if (chipType != 13 && !UsesConfigPage(chipType)) return 1;
  const EepromTable& table = EepromDefaultTable(chipType);
  const bool fromImage = useImage && ImageCarriesConfig(chipType, image);
  const uint8_t* config = fromImage ? image.data + ImageConfigPlaceOf(chipType).offset : nullptr;
  TakeTableBytes(table, block, config, layout);
  // Chip 13 stops here, so its page argument is not touched.
  if (!UsesConfigPage(chipType)) return 1;
  PageAroundBlock(block, page, fromImage ? config + kHalf : nullptr);
  // Only the table path writes these marks and the signature; an image's own upper half is kept as
  // it is.
  if (!fromImage) {
    page[224] = 'H';
    page[225] = 'D';
    page[240] = 'B';
    page[241] = 'C';
    page[254] = kMakerSignature[0];
    page[255] = kMakerSignature[1];
  }
  return 1;
}

// Each wrapper fixes the ChipType (20, 25, 26, 27 or 28) used to pick the default table. QVS879
// reads its configuration at 0xC000 of a flash image, and the others read it from the start of
// `device`.
int MergeDeviceConfigQVS879(ConfigBlock& block, ConfigPage& page, std::span<const uint8_t> flashImage,
                            const SettingsBlock* layout) {
  return MergeAt(20, block, page, flashImage, kQvs879ConfigOffset, layout);
}
int MergeDeviceConfigQVS887(ConfigBlock& block, ConfigPage& page, std::span<const uint8_t> device,
                            const SettingsBlock* layout) {
  return MergeAt(25, block, page, device, 0, layout);
}
int MergeDeviceConfigQVS884(ConfigBlock& block, ConfigPage& page, std::span<const uint8_t> device,
                            const SettingsBlock* layout) {
  return MergeAt(26, block, page, device, 0, layout);
}
int MergeDeviceConfigQVS891(ConfigBlock& block, ConfigPage& page, std::span<const uint8_t> device,
                            const SettingsBlock* layout) {
  return MergeAt(27, block, page, device, 0, layout);
}
int MergeDeviceConfigQVS894(ConfigBlock& block, ConfigPage& page, std::span<const uint8_t> device,
                            const SettingsBlock* layout) {
  return MergeAt(28, block, page, device, 0, layout);
}

int BuildEepromImage(const char* devicePath, bridge::ChipType chipType, SettingsBlock& settings,
                     const StationOptions& options, ConfigBlock& block, ConfigPage& page) {
  if (settings.StrBFromHDSN) {
    uint8_t identify[bridge::kIdentifyDataSize] = {};
    // A failed identify leaves StringB as configured.
    if (bridge::IdentifyDevice(devicePath, identify, bridge::UsesSatIdentify(chipType) ? 1 : 0)) {
      char serial[kIdentifySerialSize + 1] = {};
      bridge::CopyIdentifyString(identify, serial, kIdentifySerial, kIdentifySerialSize);
      SetFieldText(settings.StringB, serial);
    }
  }

  OptionBytes bytes(block, settings);
  if (chipType == 8) {
    // The configuration type and the sector bit are read from the device on every build, so they
    // follow the drive currently attached.
    const int t = bridge::ReadConfigType(devicePath);
    const bool longSectors = IsIdentifyBitSet(devicePath, 0) == 1;
    ApplyQvs639Options(t, longSectors, options, bytes);
  }

  if ((chipType == 17 || chipType == 18) && options.QVB819REU) {
    // A register that cannot be read gives 0: no mode the chip did not report.
    bytes.Set(117, ReadRegister703BMode(devicePath));
  }

  if (chipType == 17) {
    // Bit 0 is set only when the register bit is on and the low six bits of byte 45 are all zero;
    // 0x40 qualifies and 0x41 does not.
    if (IsRegister70C8Bit3Set(devicePath) == 1 && (bytes.Get(45) & 0x3F) == 0)
      bytes.SetBit(45, 0, true);
    if (options.QVB819WDHDD) bytes.SetBit(124, 0, true);
    // Set when multi-sector is off, the opposite of chip 16's use of the same bit.
    bytes.SetBit(83, 4, !options.EnMultiSec);
  }

  if (chipType == 18) {
    bytes.SetBit(83, 4, !options.EnMultiSec);
    if (settings.ODDSize > 0) bytes.PutBigEndian32(118, static_cast<uint32_t>(settings.ODDSize) * kOddSectorBytes);
  }

  if (chipType == 13) {
    // Both bits are cleared first, so each build decides them from the options alone and not from
    // what the table or image held.
    bytes.SetBits(47, Bit(1) | Bit(2), false);
    if (!options.EnOver2TBMulLun) bytes.SetBit(47, 2, true);
    if (options.QV843PWMode) bytes.SetBit(47, 1, true);
    // Values of EnMultiSec other than 0, 1 and 2 leave bit 7 of byte 46 as it was.
    if (options.EnMultiSec == 0) bytes.SetBit(46, 7, false);
    if (options.EnMultiSec == 1 || options.EnMultiSec == 2) bytes.SetBit(46, 7, true);
  }

  if (chipType == 16) {
    // Any nonzero EnMultiSec counts as on here.
    bytes.SetBit(10, 0, options.EnMultiSec);
    bytes.SetBit(83, 4, options.EnMultiSec);
    bytes.SetBit(11, 4, options.EnOver2TBMulLun);
  }

  if (UsesConfigPage(chipType)) BuildPage(chipType, settings, options, page);
  // Returns 0 whatever the identify and register reads gave.
  return 0;
}

}  // namespace station
