/*
 * Locates and writes the reserved firmware area that some bridges keep past the attached disk's
 * data, using SAT pass-through commands. FindDiskFirmwareArea combines READ CAPACITY(16), the FF
 * 04 A0 block, IDENTIFY, the bridge signature and an on-disk marker into one area LBA.
 * DiskFirmwareStartLba turns that LBA into the start of the 64 KB image, and WriteAndCompare
 * writes the image or the configuration sector and reads it back. Both write paths first query the
 * sector size and the area, and write nothing when any query fails. The file also copies out a
 * bundled firmware resource and tests the configuration EEPROM by writing patterns and then
 * restoring its first 128 bytes.
 */
#include "bridge/disk_resident_firmware.h"

#include <algorithm>
#include <cstring>

#include "bridge/block_commands.h"
#include "bridge/scsi_pass_through.h"
#include "bridge/vendor_commands.h"
#include "platform/heap_buffer.h"
#include "platform/resources.h"

namespace bridge {

using platform::HeapBuffer;

namespace {

// One past the highest LBA that 48-bit commands can address. A transfer may end exactly here but
// not beyond it.
constexpr uint64_t kMaxLba48 = (uint64_t{1} << 48);

// IDENTIFY data holds 16-bit words with the low byte first, so bytes 0x34 and 0x12 at word w give
// 0x1234.
uint16_t Word(const uint8_t* identify, size_t word) {
  return static_cast<uint16_t>(identify[2 * word] | identify[2 * word + 1] << 8);
}

// Most significant byte first, which is the order the marker stores the area LBA in.
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The queries of the area search, each false when its command fails.
bool ReadIdentify(const char* devicePath, uint64_t* count, uint32_t* sectorSize) {
  uint8_t identify[kIdentifyDataSize] = {};
  if (ReadIdentifyData(devicePath, identify) == 0) return false;
  // Either output may be null, so a caller can ask for only the count or only the size.
  if (count != nullptr) *count = IdentifySectorCount(identify);
  if (sectorSize != nullptr) *sectorSize = IdentifySectorSize(identify);
  return true;
}

bool ReadAreaBlock(const char* devicePath, uint8_t (&block)[kAreaBlockSize]) {
  // Zeroed first so the block never holds stack leftovers, whatever the read fills in.
  std::memset(block, 0, sizeof block);
  return ReadConfigBlock(devicePath, block, sizeof block) != 0;
}

bool ReadSignature(const char* devicePath, unsigned chipType, bool* hasSignature) {
  // ChipType 7 keeps its signature flag in byte 16 of the FF 04 A0 block. The other ChipTypes are
  // checked through a bridge read at 0xC000.
  if (chipType == 7) {
    uint8_t block[kAreaBlockSize];
    if (!ReadAreaBlock(devicePath, block)) return false;
    *hasSignature = block[16] == 1;
    return true;
  }
  uint8_t signature[4] = {};
  if (ReadBridgeRegister(devicePath, 0xC000, signature, sizeof signature) == 0) return false;
  *hasSignature = signature[0] == 0x55 && signature[1] == 0xAA;
  return true;
}

// Writes the whole buffer at lba, reads the same length back and compares; it returns 1 only when
// every byte came back. The 48-bit bound is checked first, so no write past LBA 2^48 is issued. A
// 64 KB image on 512-byte sectors spans 128 sectors, so lba may be at most 2^48 - 128. Both
// callers take sectorSize from IdentifySectorSize, which never gives less than 512.
int WriteAndCompare(const char* devicePath, uint64_t lba, const HeapBuffer& image, uint32_t sectorSize) {
  const auto length = static_cast<uint32_t>(image.size());
  if (lba + length / sectorSize > kMaxLba48) return 0;
  if (AtaWriteDmaExt(devicePath, lba, image.data(), length, sectorSize) == 0) return 0;
  // A separate buffer, so the comparison cannot pass merely by reading back into the image itself.
  HeapBuffer back(length);
  if (!back.valid()) return 0;
  if (AtaReadDmaExt(devicePath, lba, back.data(), length, sectorSize) == 0) return 0;
  return std::memcmp(back.data(), image.data(), length) == 0 ? 1 : 0;
}

// Builds the area image from `firmware` and writes it below the area LBA.
int WriteFirmwareArea(const char* devicePath, unsigned chipType, const uint8_t* firmware, size_t size) {
  // Firmware longer than the 64 KB area is refused. Whatever the firmware length, the full 64 KB
  // image is written.
  if (firmware == nullptr || size == 0 || size > kDiskFirmwareAreaSize) return 0;
  uint32_t sectorSize = 0;
  uint64_t area = 0;
  uint8_t block[kAreaBlockSize];
  // No area where a command of its search failed: nothing is written.
  if (!ReadIdentify(devicePath, nullptr, &sectorSize) ||
      FindDiskFirmwareArea(devicePath, sectorSize, chipType, &area) == 0 ||
      !ReadAreaBlock(devicePath, block))
    return 0;
  // Byte 17 of the same block shifts where the image starts; see DiskFirmwareStartLba.
  const bool flag = block[17] == 1;
  uint64_t start = 0;
  if (!DiskFirmwareStartLba(area, flag, sectorSize, &start)) return 0;
  HeapBuffer image(kDiskFirmwareAreaSize);
  if (!image.valid()) return 0;
  std::memcpy(image.data(), firmware, size);
  // The marker goes in after the firmware copy, so it overwrites firmware bytes 150 to 155
  // whenever the firmware is that long. It holds 0x55, the low 32 bits of the area LBA big-endian,
  // then 0xAA. For example, area 0x1_2345_6789 stores 23 45 67 89, and FindDiskFirmwareArea takes
  // the high half from the disk's sector count.
  uint8_t* marker = image.data() + kAreaMarkerOffset;
  marker[0] = 0x55;
  const auto v = static_cast<uint32_t>(area);
  marker[1] = static_cast<uint8_t>(v >> 24);
  marker[2] = static_cast<uint8_t>(v >> 16);
  marker[3] = static_cast<uint8_t>(v >> 8);
  marker[4] = static_cast<uint8_t>(v);
  marker[5] = 0xAA;
  // The image goes at the start LBA, which lies below the area and on a 256-sector boundary.
  return WriteAndCompare(devicePath, start, image, sectorSize);
}

// Filler for the first 128 bytes of each 256-byte half of the configuration sector, alternating Q
// and V.
constexpr uint8_t kConfigPattern[2] = {'Q', 'V'};
// Offset of the two EEPROM head bytes that the test overwrites.
constexpr size_t kTestBytes = 120;
constexpr uint32_t kEepromHeadSize = 128;

// Writes the original head with only bytes 120 and 121 changed, reads the head back and checks
// just those two bytes. A failed write or read gives false.
bool WriteHeadWith(const char* devicePath, const uint8_t (&original)[kEepromHeadSize], uint8_t a,
                   uint8_t b) {
  uint8_t head[kEepromHeadSize];
  std::memcpy(head, original, sizeof head);
  head[kTestBytes] = a;
  head[kTestBytes + 1] = b;
  if (WriteBridgeFlashHead(devicePath, head, sizeof head) == 0) return false;
  uint8_t back[kEepromHeadSize] = {};
  if (ReadBridgeFlashHead(devicePath, back, sizeof back) == 0) return false;
  return back[kTestBytes] == a && back[kTestBytes + 1] == b;
}

}  // namespace

// A null buffer only asks for the size. The copy lands at buffer + offset, so offset indexes both
// the resource and the buffer. Example: a 0x8000-byte resource, offset 0x7000, length 0 and a
// 0x7800-byte buffer give n = 0x1000, clipped to 0x800 copied bytes, and the function returns
// 0x8000. An offset at or past bufferSize copies nothing but still returns the size.
size_t LoadFirmwareResource(uint8_t* buffer, size_t bufferSize, uint32_t offset, uint32_t length) {
  const platform::ResourceData resource = platform::FindResource(kQvb639FirmwareName, "FW");
  if (resource.data == nullptr || offset >= resource.size) return 0;
  size_t n = resource.size - offset;
  if (length != 0 && length < n) n = length;
  if (offset >= bufferSize) return resource.size;
  n = std::min(n, bufferSize - offset);
  if (buffer != nullptr) std::memcpy(buffer + offset, resource.data + offset, n);
  return resource.size;
}

// ATA PASS-THROUGH(12): PIO data-in, length in the sector count, IDENTIFY
// DEVICE with the device register 0x40.
constexpr uint8_t kIdentifyCdb[12] = {0xA1, 0x08, 0x0E, 0, 0, 0, 0, 0, 0x40, 0xEC, 0, 0};

int ReadIdentifyData(const char* devicePath, uint8_t* buffer) {
  return ScsiPassThroughIn(devicePath, kIdentifyCdb, sizeof kIdentifyCdb, buffer, kIdentifyDataSize,
                           nullptr);
}

uint64_t IdentifySectorCount(const uint8_t* identify) {
  // Word 61 is the high half, so words 0x0000 and 0x0010 give 0x100000 sectors.
  const uint32_t count28 = uint32_t{Word(identify, 60)} | uint32_t{Word(identify, 61)} << 16;
  if (count28 != 0x0FFFFFFF) return count28;
  uint64_t count48 = 0;
  for (size_t w = 0; w < 4; ++w) count48 |= uint64_t{Word(identify, 100 + w)} << (16 * w);
  return count48;
}

uint32_t IdentifySectorSize(const uint8_t* identify) {
  const uint16_t word106 = Word(identify, 106);
  const bool valid = (word106 & 0xC000) == 0x4000;
  if (!valid || (word106 & 0x1000) == 0) return kDefaultSectorSize;
  // Words 117-118 count 16-bit words, hence the doubling: a value of 0x800 gives 4096 bytes. The
  // power-of-two test relies on size & (size - 1) being 0 only when a single bit is set.
  const uint64_t size = 2 * (uint64_t{Word(identify, 117)} | uint64_t{Word(identify, 118)} << 16);
  const bool powerOfTwo = size != 0 && (size & (size - 1)) == 0;
  return powerOfTwo && size >= kDefaultSectorSize && size <= kMaxSectorSize ? static_cast<uint32_t>(size)
                                                                            : kDefaultSectorSize;
}

uint64_t ReadDiskSectorCount(const char* devicePath) {
  uint64_t count = 0;
  return ReadIdentify(devicePath, &count, nullptr) ? count : 0;
}

uint32_t ReadDiskSectorSize(const char* devicePath) {
  uint32_t size = kDefaultSectorSize;
  return ReadIdentify(devicePath, nullptr, &size) ? size : kDefaultSectorSize;
}

int ReadDiskAreaFlag(const char* devicePath) {
  uint8_t block[kAreaBlockSize];
  // A failed block read counts as no flag.
  return ReadAreaBlock(devicePath, block) && block[17] == 1 ? 1 : 0;
}

int HasDiskFirmwareSignature(const char* devicePath, unsigned chipType) {
  bool hasSignature = false;
  return ReadSignature(devicePath, chipType, &hasSignature) && hasSignature ? 1 : 0;
}

int FindDiskFirmwareArea(const char* devicePath, uint32_t sectorSize, unsigned chipType,
                         uint64_t* area) {
  if (area == nullptr) return 0;
  // An out-of-range size falls back to 512, which keeps the marker buffer below bounded.
  if (sectorSize == 0 || sectorSize > kMaxSectorSize) sectorSize = kDefaultSectorSize;
  // Every command of the search must answer. A failed one gives no area,
  // not a value: a failed READ CAPACITY(16) would put the area at LBA 0, a
  // failed IDENTIFY the marker read at LBA 0, and a failed signature or
  // marker read the area at the disk's last LBA, each over user data.
  uint8_t capacity[16] = {};
  if (ReadCapacity16Data(devicePath, capacity, sizeof capacity) == 0) return 0;
  uint64_t last = 0;
  // The first 8 bytes of READ CAPACITY(16) data hold the last LBA, most significant byte first.
  for (size_t i = 0; i < 8; ++i) last = last << 8 | capacity[i];
  uint8_t block[kAreaBlockSize];
  if (!ReadAreaBlock(devicePath, block)) return 0;
  const bool flag = block[17] == 1;
  uint64_t n = 0;
  if (!ReadIdentify(devicePath, &n, nullptr)) return 0;
  // h supplies the high 32 bits, which the marker cannot hold, from the IDENTIFY count.
  const uint64_t h = n >> 32;
  const uint64_t l = n & 0xFFFFFFFF;
  // n - 1 borrows from the high half when the low half is 0.
  const uint64_t fallback = (h != 0 ? n - 1 : last) + (flag ? 1 : 0);
  // The fallback is used only when there is no signature. For example, with h 0, a last LBA of 999
  // and the flag set, it is 1000.
  bool hasSignature = false;
  if (!ReadSignature(devicePath, chipType, &hasSignature)) return 0;
  if (!hasSignature) {
    *area = fallback;
    return 1;
  }
  // Reads four sectors from LBA n, the first sector past those IDENTIFY reports. The marker's LBA
  // bytes sit at 151 to 154, inside the first sector for any size from 512 up.
  HeapBuffer marker(4 * size_t{sectorSize});
  if (!marker.valid()) return 0;
  if (AtaReadDmaExt(devicePath, n, marker.data(), 4 * sectorSize, sectorSize) == 0) return 0;
  const uint32_t v = BigEndian32(marker.data() + kAreaMarkerOffset + 1);
  // A zero marker LBA leads to a derived area. With h 0 and n 0x100000 it is 0x100101. With h
  // nonzero, only the low byte of l is kept, so n 0x1_0000_0234 gives 0x1_0000_0034.
  if (v != 0) {
    *area = h << 32 | v;
  } else {
    *area = h != 0 ? (h << 32 | (l & 0xFF)) : l + 0x101;
  }
  return 1;
}

uint64_t LocateDiskFirmwareArea(const char* devicePath, uint32_t sectorSize, unsigned chipType) {
  uint64_t area = 0;
  // A found area of 0 and a failed search both return 0.
  return FindDiskFirmwareArea(devicePath, sectorSize, chipType, &area) != 0 ? area : 0;
}

bool DiskFirmwareStartLba(uint64_t areaLba, bool areaFlag, uint32_t sectorSize, uint64_t* start) {
  // A sectorSize of 0 is refused here, before it is used as a divisor below.
  if (sectorSize == 0) return false;
  // Without the flag the base is areaLba - 1, which would wrap to 2^64 - 1 when areaLba is 0.
  if (!areaFlag && areaLba == 0) return false;
  // The base is rounded down to a multiple of 256 sectors, then one 256-sector block lower. Area
  // 0x100101 gives start 0x100000 with or without the flag. Area 0x100100 without the flag gives
  // base 0x1000FF, top 0x100000 and start 0xFFF00.
  const uint64_t top = (areaFlag ? areaLba : areaLba - 1) & ~uint64_t{0xFF};
  if (top < 0x100) return false;
  *start = top - 0x100;
  // *start is set even when this check fails, but callers read it only on true.
  return *start + kDiskFirmwareAreaSize / sectorSize <= kMaxLba48;
}

int UpdateFirmwareQVB639(const char* devicePath, unsigned chipType) {
  const platform::ResourceData resource = platform::FindResource(kQvb639FirmwareName, "FW");
  // Only a resource of exactly 0x8000 bytes is written, which fills half of the 64 KB area.
  if (resource.data == nullptr || resource.size != kQvb639FirmwareSize) return 0;
  return WriteFirmwareArea(devicePath, chipType, resource.data, resource.size);
}

int UpdateDiskFirmwareType7(const char* devicePath, unsigned chipType, const LoadedImage& image) {
  if (!image.loaded()) return 0;
  return WriteFirmwareArea(devicePath, chipType, image.data, image.length);
}

// sector must hold at least 512 bytes. For sizes other than 1 KB and 4 KB, such as 2 KB, only the
// first 512 bytes are filled and the rest stays zero.
void BuildDiskConfigSector(uint8_t* sector, uint32_t sectorSize, const uint8_t* config128) {
  std::memset(sector, 0, sectorSize);
  uint8_t config[kDiskConfigSize];
  // Works on a copy, so the caller's config128 keeps its byte 124 unchanged.
  std::memcpy(config, config128, sizeof config);
  config[kDiskConfigFlagByte] |= 0x20;
  for (size_t half = 0; half < 2; ++half) {
    // Each 256-byte half is 128 pattern bytes followed by the 128 config bytes, so the config
    // appears at offsets 128 and 384.
    uint8_t* base = sector + half * 256;
    for (size_t i = 0; i < 128; ++i) base[i] = kConfigPattern[i % 2];
    std::memcpy(base + 128, config, sizeof config);
  }
  if (sectorSize == 1024) std::memcpy(sector + 512, sector, 512);
  if (sectorSize == 4096) std::memcpy(sector + 3584, sector, 512);
}

int UpdateDiskFirmware(const char* devicePath, const uint8_t* config128, size_t configLength,
                       unsigned chipType) {
  // Only the first 128 bytes of config128 are used; a longer buffer is accepted.
  if (config128 == nullptr || configLength < kDiskConfigSize) return 0;
  uint32_t sectorSize = 0;
  uint64_t area = 0;
  // No area where a command of its search failed: nothing is written.
  if (!ReadIdentify(devicePath, nullptr, &sectorSize) ||
      FindDiskFirmwareArea(devicePath, sectorSize, chipType, &area) == 0)
    return 0;
  // One sector written at the area LBA itself, unlike the firmware image, which goes below the
  // area.
  HeapBuffer sector(sectorSize);
  if (!sector.valid()) return 0;
  BuildDiskConfigSector(sector.data(), sectorSize, config128);
  const int result = WriteAndCompare(devicePath, area, sector, sectorSize);
  // The sector was read back and compared already; the flushes only push it
  // out of the disk's cache.
  for (int i = 0; i < 3; ++i) (void)FlushCacheExt(devicePath);
  return result;
}

int TestConfigEeprom(const char* devicePath) {
  uint8_t original[kEepromHeadSize] = {};
  // A failed read returns before any write, so nothing needs restoring.
  if (ReadBridgeFlashHead(devicePath, original, sizeof original) == 0) return 0;
  // AA 55 and then 55 AA set each bit of bytes 120 and 121 both to 1 and to 0. The second pattern
  // is tried only when the first one came back.
  const bool first = WriteHeadWith(devicePath, original, 0xAA, 0x55);
  const bool second = first && WriteHeadWith(devicePath, original, 0x55, 0xAA);
  // Put the bytes back whatever the patterns did; the answer is whether
  // they came back.
  (void)WriteBridgeFlashHead(devicePath, original, sizeof original);
  return first && second ? 1 : 0;
}

}  // namespace bridge
