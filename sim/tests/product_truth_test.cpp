// The inspector reads what a product holds without touching it, and the
// faults that make a product hold or answer other bytes than asked.
#include "sim/product_truth.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/backend.h"
#include "sim/bench.h"
#include "sim/disk_image.h"
#include "sim/emulated_bridge.h"
#include "sim/spi_flash.h"

namespace {

// SCSI INQUIRY asking for 36 bytes in its allocation length byte; Inquiry below sets the same 36
// as the transfer length.
constexpr uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

sim::ProductConfig Product() {
  sim::ProductConfig p;
  p.name = "p";
  p.chipType = 25;
  p.inquiryVendor = "VENDOR";
  p.inquiryProduct = "PRODUCT";
  p.disk.sectors = 1 << 16;
  return p;
}

// Sends one INQUIRY through the product's command path. PassThrough updates DataTransferLength and
// ScsiStatus in the request, so both are read back after the call to report what was actually
// moved and answered.
bool Inquiry(sim::Product& p, uint8_t* data, uint32_t* moved, uint8_t* status) {
  platform::ScsiPassThroughDirect r{};
  r.Length = sizeof r;
  r.CdbLength = sizeof kInquiry;
  std::memcpy(r.Cdb, kInquiry, sizeof kInquiry);
  r.DataIn = platform::kScsiDataIn;
  r.DataTransferLength = 36;
  r.DataBuffer = data;
  r.TimeOutValue = 10;
  uint32_t error = 0;
  const bool ok = p.PassThrough(r, &error);
  *moved = r.DataTransferLength;
  *status = r.ScsiStatus;
  return ok;
}

TEST(Inspector, PresentedIdentityAndDiskWithoutFaultsOrTrace) {
  sim::Bench bench(std::vector<sim::ProductConfig>{Product()});
  sim::Product& p = bench.product(0);
  p.EnableTrace(true);
  // The fault is armed and tracing is on so that anything sent through the command path would both
  // fail and be recorded; the inspector calls below must do neither.
  sim::Fault always;
  always.count = -1;
  p.AddFault(always);  // every command the station sends fails

  const sim::DeviceIdentity id = sim::Inspector::Presented(p);
  EXPECT_EQ(id.inquiryVendor, "VENDOR");
  EXPECT_EQ(id.inquiryProduct, "PRODUCT");
  EXPECT_EQ(id.serial, p.config().usbSerial);

  const uint64_t blank = sim::Inspector::DiskDigest(p);
  // A FAT32 volume at 63 behind one partition entry.
  std::vector<uint8_t> mbr(512, 0), boot(512, 0);
  // Partition entry one starts at byte 446: type at +4, starting sector at +8 (63) and sector
  // count at +12 (0x40, so 64 sectors).
  mbr[446 + 4] = 0x0C;
  mbr[446 + 8] = 63;
  mbr[446 + 12] = 0x40;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // The boot sector holds the FAT32 type string at offset 82 and the padded volume label at 71;
  // Disk reports the label without its trailing spaces.
  std::memcpy(boot.data() + 82, "FAT32   ", 8);
  std::memcpy(boot.data() + 71, "KESTROVA   ", 11);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  p.WithBridge([&](sim::EmulatedBridge& b) { return b.disk().Write(0, 1, mbr.data()) && b.disk().Write(63, 1, boot.data()); });
  const sim::DiskView disk = sim::Inspector::Disk(p);
  ASSERT_EQ(disk.partitions.size(), 1u);
  EXPECT_EQ(disk.partitions[0].start, 63u);
  EXPECT_EQ(disk.partitions[0].sectors, 0x40u);
  EXPECT_TRUE(disk.fatVolume);
  EXPECT_EQ(disk.fatLabel, "KESTROVA");
  EXPECT_NE(sim::Inspector::DiskDigest(p), blank);
  EXPECT_EQ(sim::Inspector::DiskDigest(p, 64), blank);  // past what was written

  // Zeros written back read as the blank disk again.
  std::vector<uint8_t> zero(512, 0);
  p.WithBridge([&](sim::EmulatedBridge& b) { return b.disk().Write(0, 1, zero.data()) && b.disk().Write(63, 1, zero.data()); });
  EXPECT_EQ(sim::Inspector::DiskDigest(p), blank);
  // No fault fired and the trace stayed empty, so every inspector read bypassed the command path.
  EXPECT_EQ(p.FaultsFired(), 0);
  EXPECT_TRUE(sim::Inspector::Commands(p).empty());
}

TEST(ProductFaults, ShortTransferAndZerosAnswerGoodStatus) {
  sim::Bench bench(std::vector<sim::ProductConfig>{Product()});
  // The no-op deleter lets the backend share the stack-owned bench without deleting it when the
  // test ends.
  const platform::ScopedBackend installed(std::shared_ptr<sim::Bench>(&bench, [](sim::Bench*) {}));
  sim::Product& p = bench.product(0);
  uint8_t data[36];
  uint32_t moved = 0;
  uint8_t status = 0xFF;

  sim::Fault shortFault;
  shortFault.kind = sim::Fault::Kind::ShortTransfer;
  shortFault.offset = 10;
  p.AddFault(shortFault);
  // 0xEE marks bytes the product never wrote, so a short transfer leaves a visible untouched tail.
  std::memset(data, 0xEE, sizeof data);
  ASSERT_TRUE(Inquiry(p, data, &moved, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(moved, 10u);
  EXPECT_EQ(data[10], 0xEE);  // nothing past what was moved

  // Cleared first so the short-transfer fault does not also apply to the zeros case.
  p.ClearFaults();
  sim::Fault zeros;
  zeros.kind = sim::Fault::Kind::Zeros;
  p.AddFault(zeros);
  std::memset(data, 0xEE, sizeof data);
  ASSERT_TRUE(Inquiry(p, data, &moved, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::all_of(data, data + sizeof data, [](uint8_t v) { return v == 0; }));
}

TEST(ProductFaults, WornFlashCellHoldsOtherBitsThanProgrammed) {
  sim::FlashConfig config;
  config.weakAddress = 0x1020;
  config.weakMask = 0x04;
  sim::SpiFlash flash(config);
  const uint8_t bytes[2] = {0x00, 0x00};
  // The sector erase at 0x1000 brings the weak cell to 0xFF. Programming 0x00 then leaves the
  // masked bit 0x04 set, so the cell reads 0x04. Its neighbour at 0x1021 programs normally to
  // 0x00.
  flash.EraseByOpcode(0x20, 0x1000);
  flash.Program(0x1020, bytes, 2);
  EXPECT_EQ(flash.memory()[0x1020], 0x04);
  EXPECT_EQ(flash.memory()[0x1021], 0x00);
}

}  // namespace
