// FAT32 layout arithmetic and the fixed sectors of a new volume.
#include "disk/fat32_layout.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/message_box.h"

namespace disk {
namespace {

// Writes the low byte first and drops everything above bit 15, so 0x1234 lands as 0x34 then 0x12.
void StoreLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Built from two 16-bit stores: the low half goes at p and the high half (v >> 16) at p + 2,
// giving four bytes in little-endian order.
void StoreLe32(uint8_t* p, uint32_t v) {
  StoreLe16(p, v);
  StoreLe16(p + 2, v >> 16);
}

// Shows the routine's name as the message text under the title "Error". Every caller then returns
// 0 or ZeroDivisor itself.
void ZeroDivisor(const char* routine) {
  platform::MessageBox(routine, "Error", platform::kMbOk);
}

constexpr uint64_t kBytesPerMiB = 1048576;

}  // namespace

// Estimates the sectors one FAT needs, at four bytes per entry. Example: 1,000,000 total sectors,
// 32 reserved, 8 sectors per cluster, 2 FATs, 512-byte sectors gives a divisor of 4,104. That
// yields 4 × 999,968 / 4,104 = 974, plus 1, so 975. Reserved sectors at or above the total count
// as 0 data sectors, not a wrapped value.
uint32_t get_fat_size_sectors(uint64_t totalSectors, uint32_t reservedSectors,
                              uint32_t sectorsPerCluster, uint32_t numberOfFats,
                              uint32_t bytesPerSector) {
  const uint64_t divisor = uint64_t{sectorsPerCluster} * bytesPerSector + 4ull * numberOfFats;
  if (divisor == 0) {
    ZeroDivisor("get_fat_size_sectors");
    return 0;
  }
  const uint64_t dataSectors = totalSectors > reservedSectors ? totalSectors - reservedSectors : 0;
  return static_cast<uint32_t>(4 * dataSectors / divisor + 1);
}

// Converts a cluster size in KiB to sectors, rounding down. For example, 4 KiB on 512-byte sectors
// gives 8. A cluster smaller than one sector gives 0.
uint32_t get_spc(uint32_t clusterKiB, uint32_t bytesPerSector) {
  if (bytesPerSector == 0) {
    ZeroDivisor("get_spc");
    return 0;
  }
  return static_cast<uint32_t>(uint64_t{clusterKiB} * 1024 / bytesPerSector);
}

// Picks the cluster size by whole MiB. Up to 512 MiB uses one sector per cluster, and each bound
// is inclusive on the lower tier. For example, 20,000 MiB is above 16,384, so 16 KiB is chosen,
// which is 32 sectors on 512-byte sectors.
uint32_t DefaultSectorsPerCluster(uint64_t partitionBytes, uint32_t bytesPerSector) {
  const uint64_t mib = partitionBytes / kBytesPerMiB;
  if (mib <= 512) return 1;
  if (mib > 32768) return get_spc(32, bytesPerSector);
  if (mib > 16384) return get_spc(16, bytesPerSector);
  if (mib > 8192) return get_spc(8, bytesPerSector);
  return get_spc(4, bytesPerSector);
}

namespace {

// 128 sectors; on sectors larger than 512 bytes no more than 32 KiB.
uint32_t LargestSectorsPerCluster(uint32_t bytesPerSector) {
  // The quotient is clamped to at least 1 so that very large sectors still allow one sector per
  // cluster.
  if (bytesPerSector > 512) {
    return std::max(1u, std::min(kFat32MaxSectorsPerCluster,
                                 kFat32MaxClusterBytesLargeSectors / bytesPerSector));
  }
  return kFat32MaxSectorsPerCluster;
}

}  // namespace

// A requested size is turned into sectors and rounded down to a power of two. For example, 12,288
// bytes on 512-byte sectors gives 24, which becomes 16. A request under one sector becomes 1. A
// request of 0 falls back to the size-based default.
uint32_t ChooseSectorsPerCluster(uint32_t clusterBytes, uint64_t partitionBytes,
                                 uint32_t bytesPerSector) {
  if (bytesPerSector == 0) {
    ZeroDivisor("get_spc");
    return 0;
  }
  uint32_t spc = clusterBytes != 0 ? clusterBytes / bytesPerSector
                                   : DefaultSectorsPerCluster(partitionBytes, bytesPerSector);
  if (spc == 0) spc = 1;
  // The published format knows only powers of two up to 128.
  spc = std::bit_floor(spc);
  return std::min(spc, LargestSectorsPerCluster(bytesPerSector));
}

// Returns 0 when doubling would pass the largest allowed size. Callers treat that 0 as "no larger
// size".
uint32_t NextSectorsPerCluster(uint32_t sectorsPerCluster, uint32_t bytesPerSector) {
  const uint32_t next = sectorsPerCluster * 2;
  return next <= LargestSectorsPerCluster(bytesPerSector) ? next : 0;
}

// The fields are summed in two 16-bit halves and each sum wraps modulo 65,536. As a result,
// different times can give the same ID.
uint32_t MakeVolumeId(const VolumeIdTime& t) {
  const uint16_t low = static_cast<uint16_t>((t.month * 256 + t.day) +
                                             (t.second * 256 + t.millisecond / 10));
  const uint16_t high = static_cast<uint16_t>((t.hour * 256 + t.minute) + t.year);
  return (uint32_t{high} << 16) | low;
}

uint32_t MakeVolumeId() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local = {};
  localtime_r(&seconds, &local);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  VolumeIdTime t;
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint16_t>(local.tm_mon + 1);
  t.day = static_cast<uint16_t>(local.tm_mday);
  t.hour = static_cast<uint16_t>(local.tm_hour);
  t.minute = static_cast<uint16_t>(local.tm_min);
  t.second = static_cast<uint16_t>(local.tm_sec);
  t.millisecond = static_cast<uint16_t>(millis);
  return MakeVolumeId(t);
}

// The layout must already carry bytesPerSector and sectorsPerCluster. Total sectors and FAT size
// are written before the cluster-count checks, so a TooManyClusters result still leaves them set
// while clusterCount keeps its old value.
Fat32PlanResult PlanFat32(uint64_t totalSectors, Fat32Layout* layout) {
  if (totalSectors < kFat32MinSectors) return Fat32PlanResult::TooSmall;
  if (totalSectors >= kFat32MaxSectors) return Fat32PlanResult::TooBig;
  const uint32_t bps = layout->bytesPerSector;
  const uint32_t spc = layout->sectorsPerCluster;
  if (bps == 0 || spc == 0) {
    ZeroDivisor(bps == 0 ? "FatNeeded" : "get_fat_size_sectors");
    return Fat32PlanResult::ZeroDivisor;
  }
  // Counts the clusters that fit after the reserved sectors and all FAT copies; the fractional
  // remainder is dropped.
  const auto clustersFor = [&](uint32_t fatSize) -> uint64_t {
    const uint64_t system = kFat32ReservedSectors + uint64_t{kFat32NumberOfFats} * fatSize;
    return totalSectors > system ? (totalSectors - system) / spc : 0;
  };
  // Entries the FAT must hold: one per cluster plus the two reserved ones.
  const auto sectorsNeeded = [&](uint64_t clusters) { return ((clusters + 2) * 4 + bps - 1) / bps; };

  uint32_t fatSize = get_fat_size_sectors(totalSectors, kFat32ReservedSectors, spc,
                                          kFat32NumberOfFats, bps);
  // The estimate leaves a few sizes one entry short; grow the FAT until it
  // holds them all (each step only shrinks the cluster count).
  while (sectorsNeeded(clustersFor(fatSize)) > fatSize) ++fatSize;
  const uint64_t clusters = clustersFor(fatSize);
  layout->totalSectors = static_cast<uint32_t>(totalSectors);
  layout->fatSizeSectors = fatSize;
  // This is checked before clusterCount is stored, because the count may not fit in 32 bits.
  if (clusters > kFat32MaxClusters) return Fat32PlanResult::TooManyClusters;
  layout->clusterCount = static_cast<uint32_t>(clusters);
  if (sectorsNeeded(clusters) > fatSize) return Fat32PlanResult::FatTooSmall;
  // The sector minimum alone lets 65,536 to 66,580 sectors through with
  // fewer than 65,525 clusters, which every reader takes for FAT16: such a
  // volume is refused as too small rather than written as a FAT32 nobody
  // reads as one.
  if (clusters < kFat32MinClusters) return Fat32PlanResult::TooSmallForClusters;
  return Fat32PlanResult::Ok;
}

// Doubles the cluster size and plans again while there are too many clusters. Once no larger size
// is allowed, TooManyClusters is returned with the largest size left in the layout.
Fat32PlanResult PlanFat32Volume(uint64_t totalSectors, Fat32Layout* layout) {
  Fat32PlanResult result = PlanFat32(totalSectors, layout);
  while (result == Fat32PlanResult::TooManyClusters) {
    const uint32_t next = NextSectorsPerCluster(layout->sectorsPerCluster, layout->bytesPerSector);
    if (next == 0) break;
    layout->sectorsPerCluster = next;
    result = PlanFat32(totalSectors, layout);
  }
  return result;
}

// The output is space-padded, cut at kFat32LabelLength characters and never NUL-terminated. A null
// or empty label is replaced by the literal.
void Fat32LabelField(const char* label, char out[kFat32LabelLength]) {
  if (label == nullptr || label[0] == '\0') {
    std::memcpy(out, "NO NAME    ", kFat32LabelLength);
    return;
  }
  std::memset(out, ' ', kFat32LabelLength);
  for (uint32_t i = 0; i < kFat32LabelLength && label[i] != '\0'; ++i) out[i] = label[i];
}

// The buffer must hold bytesPerSector bytes. The memset leaves every field not written here as 0.
// The label is copied raw, so it should come from Fat32LabelField.
void BuildFat32BootSector(const Fat32Layout& layout, uint8_t* sector) {
  const uint32_t bps = layout.bytesPerSector;
  std::memset(sector, 0, bps);
  sector[0] = 0xEB;
  sector[1] = 0x5A;
  sector[2] = 0x90;
  std::memcpy(sector + 3, "MSWIN4.1", 8);
  StoreLe16(sector + 11, bps);
  sector[13] = static_cast<uint8_t>(layout.sectorsPerCluster);
  StoreLe16(sector + 14, kFat32ReservedSectors);
  sector[16] = kFat32NumberOfFats;
  // Root entry count, 16-bit total sectors and 16-bit FAT size stay 0.
  sector[21] = kFat32Media;
  StoreLe16(sector + 24, layout.sectorsPerTrack);
  StoreLe16(sector + 26, layout.heads);
  StoreLe32(sector + 28, layout.hiddenSectors);
  StoreLe32(sector + 32, layout.totalSectors);
  StoreLe32(sector + 36, layout.fatSizeSectors);
  // Extended flags and version stay 0.
  StoreLe32(sector + 44, kFat32RootCluster);
  StoreLe16(sector + 48, kFat32FsInfoSector);
  StoreLe16(sector + 50, kFat32BackupBootSector);
  sector[64] = 0x80;
  sector[66] = 0x29;
  StoreLe32(sector + 67, layout.volumeId);
  std::memcpy(sector + 71, layout.label, kFat32LabelLength);
  std::memcpy(sector + 82, "FAT32   ", 8);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  // Bytes 510 and 511 are always set. Sectors larger than 512 bytes get the same pair again in
  // their last two bytes.
  if (bps > 512) {
    sector[bps - 2] = 0x55;
    sector[bps - 1] = 0xAA;
  }
}

// Offset 488 gets the cluster count less one (1,000 clusters give 999) and offset 492 gets 3. All
// other bytes are zeroed by the memset.
void BuildFat32FsInfo(const Fat32Layout& layout, uint8_t* sector) {
  std::memset(sector, 0, layout.bytesPerSector);
  StoreLe32(sector + 0, 0x41615252);
  StoreLe32(sector + 484, 0x61417272);
  StoreLe32(sector + 488, layout.clusterCount - 1);
  StoreLe32(sector + 492, 3);
  StoreLe32(sector + 508, 0xAA550000);
}

// Only the first three four-byte FAT entries are set; all later entries stay 0.
void BuildFirstFatSector(uint32_t bytesPerSector, uint8_t* sector) {
  std::memset(sector, 0, bytesPerSector);
  StoreLe32(sector + 0, 0x0FFFFFF8);
  StoreLe32(sector + 4, 0x0FFFFFFF);
  StoreLe32(sector + 8, 0x0FFFFFFF);
}

}  // namespace disk
