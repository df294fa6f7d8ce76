/*
 * Builds, decodes and programs the identity image kept at flash offset 0 of the bridge. The image
 * holds vendor and product ids, a serial mark, three USB string descriptors and two inquiry text
 * fields. ReadStoredIdentity reads kIdentityImageSize bytes and decodes them.
 * ProgramIdentityConfig reads the same bytes and builds a new image from a loaded file or the
 * device copy, with the given identity or the device's own identity fields. It then erases, checks
 * that the flash reads blank, writes, and compares a fresh read-back. Nothing is erased until the
 * ids have parsed and the device image is in hand.
 */
#include "bridge/identity_config.h"

#include <algorithm>
#include <cstring>

#include "bridge/ff04_flash_programming.h"
#include "bridge/vendor_commands.h"
#include "platform/byte_order.h"
#include "platform/heap_buffer.h"

namespace bridge {

using platform::HeapBuffer;
using platform::PutLittleEndian16;

namespace {

// Type 3 is the USB string descriptor type; DescriptorText refuses any slot whose second byte
// differs.
constexpr uint8_t kStringDescriptorType = 3;
// ReadConfigTypeByte returns the byte at this offset, so a record must be at least 9 bytes long.
constexpr uint32_t kConfigTypeOffset = 8;

template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  // The text ends at the first NUL or at the field's end, so a field filled to its last byte
  // without a terminator is still taken whole.
  return {field, strnlen(field, N)};
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
  // Only spaces are stripped; text that is empty or all spaces gives an empty view.
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The identity fields that move between images, with their sizes.
struct IdentityField {
  uint32_t offset;
  uint32_t size;
};
// Copied from the device into the new image when no identity is given and the device is not blank;
// offsets and sizes must match the layout that WriteIdentity writes.
constexpr IdentityField kIdentityFields[] = {
    {kImageVendorId, 2},
    {kImageProductId, 2},
    {kImageSerialMark, 1},
    {kImageManufacturerString, kStringSlotSize},
    {kImageProductString, kStringSlotSize},
    {kImageSerialString, kStringSlotSize},
    {kImageInquiry1, kInquiryFieldSize},
    {kImageInquiry2, kInquiryFieldSize},
};

void WriteIdentity(uint8_t* image, const IdentityRecord& identity, uint16_t vid, uint16_t pid) {
  PutLittleEndian16(image + kImageVendorId, vid);
  PutLittleEndian16(image + kImageProductId, pid);
  const std::string_view serial = FieldText(identity.serial);
  // The mark records whether a serial string is present; ReadStoredIdentity decodes the serial
  // slot only when it equals kSerialMarkPresent.
  image[kImageSerialMark] = serial.empty() ? kSerialMarkAbsent : kSerialMarkPresent;

  const std::string_view manufacturer = FieldText(identity.manufacturer);
  std::string_view product = FieldText(identity.product);
  // An empty product name falls back to kDefaultProductString, so the product descriptor is never
  // empty.
  if (product.empty()) product = kDefaultProductString;
  BuildStringDescriptor(image + kImageManufacturerString,
                        identity.makerStrings ? kMakerManufacturer : manufacturer);
  BuildStringDescriptor(image + kImageProductString, product);
  BuildStringDescriptor(image + kImageSerialString, serial);
  // With maker strings, the caller's manufacturer text moves to both inquiry fields, and the USB
  // manufacturer string is kMakerManufacturer; otherwise both inquiry fields keep the base image's
  // bytes.
  if (identity.makerStrings) {
    BuildInquiryField(image + kImageInquiry1, manufacturer, kInquiryFieldSize);
    BuildInquiryField(image + kImageInquiry2, manufacturer, kInquiryFieldSize);
  }
}

bool AllEqual(const uint8_t* a, const uint8_t* b, size_t length) {
  return std::memcmp(a, b, length) == 0;
}

}  // namespace

void BuildStringDescriptor(uint8_t* slot, std::string_view text) {
  // The whole slot is zeroed first, so the bytes past a shorter string never keep the previous
  // contents.
  std::memset(slot, 0, kStringSlotSize);
  const size_t n = std::min(text.size(), kStringMaxCharacters);
  // The length byte counts two bytes per character plus the 2-byte header, and each character's
  // low byte goes into an even offset with a zero high byte: "AB" gives 6, 3, 'A', 0, 'B', 0.
  slot[0] = static_cast<uint8_t>(2 * n + 2);
  slot[1] = kStringDescriptorType;
  for (size_t i = 0; i < n; ++i) slot[2 + 2 * i] = static_cast<uint8_t>(text[i]);
}

void BuildInquiryField(uint8_t* field, std::string_view text, size_t fieldLength) {
  // Unused bytes stay spaces, as inquiry text is padded with blanks rather than NULs.
  std::memset(field, ' ', fieldLength);
  text = WithoutLeadingBlanks(text);
  text = text.substr(0, fieldLength);
  const size_t space = text.find(' ');
  const std::string_view vendor =
      text.substr(0, space == std::string_view::npos ? kInquiryVendorSize : space + 1);
  std::copy_n(vendor.begin(), std::min({vendor.size(), kInquiryVendorSize, fieldLength}), field);
  // Without a space the product area stays blank, and a field too short to reach past the vendor
  // area has no product area at all.
  if (space == std::string_view::npos || fieldLength <= kInquiryVendorSize) return;
  const std::string_view product =
      WithoutLeadingBlanks(text.substr(space + 1)).substr(0, kInquiryProductSize);
  std::copy_n(product.begin(), std::min(product.size(), fieldLength - kInquiryVendorSize),
              field + kInquiryVendorSize);
}

int IsBlank(const uint8_t* bytes, size_t length) {
  // An all-0xFF range reads as erased flash; a length of 0 counts as blank.
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0xFF; }) ? 1 : 0;
}

int ReadConfigTypeByte(const char* devicePath, uint8_t* record, uint32_t length) {
  // 0 comes back for a record too short to reach offset 8 or for a failed read; otherwise the byte
  // is returned as stored.
  if (length <= kConfigTypeOffset || !ReadConfigBlock(devicePath, record, length)) return 0;
  return record[kConfigTypeOffset];
}

bool ParseHexId(std::string_view text, uint16_t* value) {
  // The 0x prefix is optional, so "0x1A2B" and "1A2B" both give 0x1A2B, while "0x" alone leaves
  // nothing and is refused.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty()) return false;
  // Leading zeros are allowed; a value past 16 bits is refused, never cut.
  uint32_t parsed = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    parsed = parsed * 16 + static_cast<uint32_t>(digit);
    // The check runs after every digit, so the sum never overflows: "10000" reaches 0x10000 on its
    // fifth digit and is refused, while "00001234" stays small and is accepted.
    if (parsed > 0xFFFF) return false;
  }
  *value = static_cast<uint16_t>(parsed);
  return true;
}

namespace {

std::string DescriptorText(const uint8_t* slot) {
  // Only slots with type 3 and a length between 2 and the slot size are decoded; anything else
  // reads as an empty string.
  if (slot[1] != kStringDescriptorType || slot[0] < 2 || slot[0] > kStringSlotSize) return {};
  std::string text;
  // Reads the low byte of each two-byte character: length 8 gives i = 2, 4, 6, which is three
  // characters, and an odd length 7 drops the half character at its end.
  for (size_t i = 2; i + 1 < slot[0]; i += 2) text.push_back(static_cast<char>(slot[i]));
  return text;
}

}  // namespace

int ReadStoredIdentity(const char* devicePath, StoredIdentity* identity) {
  if (identity == nullptr) return 0;
  HeapBuffer image(kIdentityImageSize);
  // FlashCmd05 is sent before the read, as in ProgramIdentityConfig; a blank image means no
  // identity is stored and yields 0.
  if (!image.valid() || !FlashCmd05(devicePath) ||
      !FlashRead32(devicePath, 0, image.data(), kIdentityImageSize) ||
      IsBlank(image.data(), kIdentityImageSize)) {
    return 0;
  }
  const uint8_t* data = image.data();
  identity->vid = platform::GetLittleEndian16(data + kImageVendorId);
  identity->pid = platform::GetLittleEndian16(data + kImageProductId);
  identity->manufacturer = DescriptorText(data + kImageManufacturerString);
  identity->product = DescriptorText(data + kImageProductString);
  identity->serial = data[kImageSerialMark] == kSerialMarkPresent
                         ? DescriptorText(data + kImageSerialString)
                         : std::string();
  return 1;
}

int ProgramIdentityConfig(const char* devicePath, bool identityGiven, bool useLoadedImage,
                          const IdentityRecord& identity, int flashFamily,
                          const LoadedImage& image) {
  uint16_t vid = 0;
  uint16_t pid = 0;
  // A VID or PID text that is not hexadecimal, or is above FFFF, is refused
  // here, before anything is erased: cut or read as far as it goes, it would
  // program an id nobody asked for.
  if (identityGiven &&
      (!ParseHexId(FieldText(identity.vid), &vid) || !ParseHexId(FieldText(identity.pid), &pid)))
    return 0;
  // A loaded-image request without a loaded image fails before the device is touched.
  if (useLoadedImage && !image.loaded()) return 0;
  const int family = FlashFamilyOf(flashFamily);

  HeapBuffer newImage(kIdentityImageSize);
  HeapBuffer device(kIdentityImageSize);
  if (!newImage.valid() || !device.valid()) return 0;
  if (!FlashCmd05(devicePath)) return 0;
  // The device's image is read whatever the source: it supplies the identity
  // or the whole image, and nothing is erased before it is in hand.
  if (!FlashRead32(devicePath, 0, device.data(), kIdentityImageSize)) return 0;
  // A blank device has no identity to carry over, so its fields are not copied into the new image.
  const bool deviceBlank = IsBlank(device.data(), kIdentityImageSize);

  if (useLoadedImage) {
    std::memset(newImage.data(), 0xFF, kIdentityImageSize);
    // A shorter file leaves the rest of the image 0xFF, as erased flash reads; a longer one is cut
    // to kIdentityImageSize.
    std::memcpy(newImage.data(), image.data, std::min(image.length, kIdentityImageSize));
  } else {
    std::memcpy(newImage.data(), device.data(), kIdentityImageSize);
  }
  if (identityGiven) {
    WriteIdentity(newImage.data(), identity, vid, pid);
  } else if (!deviceBlank) {
    // When the base is the device copy, this changes nothing; with a loaded image, it replaces the
    // file's identity fields with the device's.
    for (const IdentityField& field : kIdentityFields)
      std::memcpy(newImage.data() + field.offset, device.data() + field.offset, field.size);
  }

  if (!FlashSetType(devicePath, family) || !FlashCmd01(devicePath)) return 0;
  if (!WaitFlashIdle(devicePath) || !WaitFlashIdle(devicePath)) return 0;
  // Zeroing before each read means only bytes that were actually read back can pass the blank
  // check or the comparison.
  std::memset(device.data(), 0, kIdentityImageSize);
  // The flash must read all 0xFF after FlashCmd01 and the two idle waits; otherwise 0 is returned
  // before anything is written.
  if (!FlashRead32(devicePath, 0, device.data(), kIdentityImageSize) ||
      !IsBlank(device.data(), kIdentityImageSize))
    return 0;

  if (!FlashUnlockWrite(devicePath, newImage.data(), kIdentityImageSize, family) ||
      !WaitFlashIdle(devicePath))
    return 0;
  std::memset(device.data(), 0, kIdentityImageSize);
  if (!FlashRead32(devicePath, 0, device.data(), kIdentityImageSize)) return 0;
  // 1 only when every byte read back equals the new image.
  return AllEqual(device.data(), newImage.data(), kIdentityImageSize) ? 1 : 0;
}

}  // namespace bridge
