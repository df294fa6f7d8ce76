/*
 * Implements the Inspector reads, each running its query on the bridge through
 * Product::WithBridge. Presented lays the texts of a 96-byte INQUIRY reply over the identity the
 * product reports. Disk reads sector 0 through ReadSectors, parses the four partition entries, and
 * checks the first partition's boot sector for a FAT label. DiskDigest bypasses the bridge for
 * data: it opens the image file itself and hashes only its data extents.
 */
#include "sim/product_truth.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "sim/disk_image.h"
#include "sim/emulated_bridge.h"
#include "sim/spi_flash.h"

namespace sim {
namespace {

// Byte 4 is the allocation length, kept equal to kInquiryLength so the reply buffer fits exactly.
constexpr uint8_t kInquiry[6] = {0x12, 0, 0, 0, 96, 0};
constexpr size_t kInquiryLength = 96;

uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// Drops trailing blanks and NULs only, so a padded field such as "SIM BRIDGE      " comes back as
// "SIM BRIDGE".
std::string Trimmed(const uint8_t* p, size_t n) {
  std::string text(reinterpret_cast<const char*>(p), n);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// FNV-1a over (lba, sector bytes) of every sector that is not all zeros.
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
void Mix(uint64_t& h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
}

}  // namespace

std::vector<uint8_t> Inspector::Flash(Product& product) {
  return product.WithBridge([](EmulatedBridge& b) { return b.flash().memory(); });
}

std::vector<uint8_t> Inspector::ConfigMemory(Product& product) {
  return product.WithBridge([](EmulatedBridge& b) { return b.configMemory(); });
}

std::vector<uint8_t> Inspector::BootedFirmware(Product& product) {
  return product.WithBridge([](EmulatedBridge& b) { return b.BootedImage(); });
}

DeviceIdentity Inspector::Presented(Product& product) {
  DeviceIdentity identity = product.PresentedIdentity();
  std::array<uint8_t, kInquiryLength> reply{};
  const CommandResult r = product.WithBridge([&](EmulatedBridge& b) {
    return b.Execute(kInquiry, sizeof kInquiry, true, reply.data(), static_cast<uint32_t>(reply.size()));
  });
  // Revision text ends at byte 35, so a reply shorter than 36 bytes leaves the identity's own
  // texts untouched.
  if (r.status == 0 && r.transferred >= 36) {
    identity.inquiryVendor = Trimmed(reply.data() + 8, 8);
    identity.inquiryProduct = Trimmed(reply.data() + 16, 16);
    identity.inquiryRevision = Trimmed(reply.data() + 32, 4);
  }
  return identity;
}

bool Inspector::ReadSectors(Product& product, uint64_t lba, uint64_t count, std::vector<uint8_t>* out) {
  return product.WithBridge([&](EmulatedBridge& b) {
    DiskImage& disk = b.disk();
    if (!disk.present()) return false;
    // The buffer is zero-filled to count times the sector size, e.g. 2 sectors of 512 bytes give
    // 1024 bytes.
    out->assign(count * disk.sectorSize(), 0);
    return disk.Read(lba, count, out->data());
  });
}

DiskView Inspector::Disk(Product& product) {
  DiskView view;
  product.WithBridge([&](EmulatedBridge& b) {
    const DiskImage& disk = b.disk();
    view.present = disk.present();
    view.imagePath = disk.path();
    view.sectorSize = disk.sectorSize();
    view.sectors = disk.sectors();
    return 0;
  });
  if (!view.present) return view;
  std::vector<uint8_t> sector;
  if (!ReadSectors(product, 0, 1, &sector)) return view;
  view.bootSignature = sector[510] == 0x55 && sector[511] == 0xAA;
  if (!view.bootSignature) return view;
  for (int i = 0; i < 4; ++i) {
    // Entries start at byte 446, 16 bytes each: type at byte 4, little-endian start LBA at 8 and
    // length at 12.
    const uint8_t* e = sector.data() + 446 + 16 * i;
    // Type 0 marks an unused slot, so a table with one entry in slot 3 yields a single partition.
    if (e[4] == 0) continue;
    view.partitions.push_back({.type = e[4], .start = Le32(e + 8), .sectors = Le32(e + 12)});
  }
  if (view.partitions.empty()) return view;
  std::vector<uint8_t> boot;
  if (!ReadSectors(product, view.partitions[0].start, 1, &boot)) return view;
  if (boot[510] != 0x55 || boot[511] != 0xAA) return view;
  // FAT32 puts its type string at 82 and its label at 71; FAT12 and FAT16 put them at 54 and 43.
  if (std::equal(boot.begin() + 82, boot.begin() + 87, "FAT32")) {
    view.fatVolume = true;
    view.fatLabel = Trimmed(boot.data() + 71, 11);
  } else if (std::equal(boot.begin() + 54, boot.begin() + 57, "FAT")) {
    view.fatVolume = true;
    view.fatLabel = Trimmed(boot.data() + 43, 11);
  }
  return view;
}

uint64_t Inspector::DiskDigest(Product& product, uint64_t first, uint64_t end) {
  std::string path;
  uint32_t size = 512;
  uint64_t visible = 0;
  product.WithBridge([&](EmulatedBridge& b) {
    path = b.disk().present() ? b.disk().path() : std::string();
    size = b.disk().sectorSize();
    visible = b.disk().sectors();
    return 0;
  });
  uint64_t h = kFnvBasis;
  if (path.empty()) return h;
  if (end == 0) end = visible;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open returns 0, not the basis, so it differs from an absent disk's digest.
  if (fd < 0) return 0;
  // Only the extents that hold data are read: a sparse image's holes are zeros.
  const off_t stop = static_cast<off_t>(end * size);
  off_t at = static_cast<off_t>(first * size);
  std::vector<uint8_t> buffer(size);
  while (at < stop) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 || data >= stop) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > stop) hole = stop;
    // An extent may start mid-sector, so the scan aligns down: data at byte 1300 with 512-byte
    // sectors starts at 1024.
    for (off_t s = data - data % size; s < hole; s += size) {
      // A short read ends only this extent; the scan resumes at the hole.
      if (::pread(fd, buffer.data(), size, s) != static_cast<ssize_t>(size)) break;
      // Skipping zero sectors makes a written zero sector hash like an unwritten one.
      if (std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0; })) continue;
      const uint64_t lba = static_cast<uint64_t>(s) / size;
      // The LBA goes in ahead of the bytes, so the same data at another sector changes the digest.
      Mix(h, reinterpret_cast<const uint8_t*>(&lba), sizeof lba);
      Mix(h, buffer.data(), size);
    }
    at = hole;
  }
  ::close(fd);
  return h;
}

}  // namespace sim
