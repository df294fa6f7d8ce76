// What a product on the bench truly holds and presents, read as a host
// outside the station would see it: its flash and configuration memory, the
// identity it enumerates with (the USB ids and strings of its descriptors,
// the INQUIRY texts of its reply), its disk (sector 0's partition table, the
// boot sector of the first volume, a digest of what the disk holds) and the
// commands it received. Nothing here changes the product or its disk, and
// no armed fault or trace sees these reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/identity_image.h"
#include "sim/product.h"

namespace sim {

struct PartitionEntry {
  uint8_t type = 0;
  uint64_t start = 0;    // LBA
  uint64_t sectors = 0;
};

struct DiskView {
  bool present = false;
  std::string imagePath;  // host path a tool opens (sfdisk, fsck.fat, mtools)
  uint32_t sectorSize = 512;
  uint64_t sectors = 0;   // visible capacity
  bool bootSignature = false;           // 55 AA at the end of sector 0
  std::vector<PartitionEntry> partitions;  // non-empty entries of sector 0's table
  // The boot sector of the first partition: a FAT volume's label (bytes
  // 71-81 for FAT32, 43-53 for FAT16), blanks dropped; empty when none.
  bool fatVolume = false;
  std::string fatLabel;
};

class Inspector {
 public:
  // Flash bytes as they are stored; empty when the product has no flash.
  static std::vector<uint8_t> Flash(Product& product);
  static std::vector<uint8_t> ConfigMemory(Product& product);
  // ChipTypes 21-28: the product firmware the flash booted at the last
  // power-on, in the firmware file's layout; empty when none was written.
  static std::vector<uint8_t> BootedFirmware(Product& product);
  // The identity the product enumerates with now: its USB descriptors'
  // ids and strings, and the INQUIRY texts its reply carries (answered by
  // the bridge itself, past any armed fault).
  static DeviceIdentity Presented(Product& product);
  // Sector I/O on the visible and reserved sectors of drive 0, read only.
  static bool ReadSectors(Product& product, uint64_t lba, uint64_t count, std::vector<uint8_t>* out);
  static DiskView Disk(Product& product);
  // A digest of sectors [first, end) of drive 0 (end 0: the visible end):
  // equal digests, equal bytes (unwritten sectors count as zeros).
  static uint64_t DiskDigest(Product& product, uint64_t first = 0, uint64_t end = 0);
  // The commands received since tracing was enabled; taking them clears them.
  static std::vector<TraceEntry> Commands(Product& product) { return product.TakeTrace(); }
};

}  // namespace sim
