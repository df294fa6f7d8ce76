// Verification against mutations: every family programmed by its own flow,
// then one byte changed at a time. A changed byte of firmware code (found in
// the bench's flash by its neighbours, and changed there, and in the file)
// must fail the check, at the first, the last and a few bytes inside each
// compared region; a changed file byte in a region the check skips must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/chip_identification.h"
#include "bridge/firmware_verification.h"
#include "station/tests/flow_sweep.h"

namespace station {
namespace {

using testing::Bytes;
using testing::Family;
using Range = bridge::ByteRange;

struct Regions {
  std::vector<Range> compared;  // firmware code the check must cover
  std::vector<Range> skipped;   // areas the check leaves out
};

// In file offsets. A ChipType 9 image without a header block of its own is
// written behind the device's header block, so every one of its bytes is
// code; with its own header block its first 0x90 bytes are configuration.
Regions RegionsOf(const Family& f) {
  const uint32_t end = f.imageSize - 1;
  switch (f.chipType) {
    case 9:
      if (!f.headerBlock) return {{{0, end}}, {}};
      [[fallthrough]];
    case 11: case 12: case 13:
      return {{{0x90, end}}, {{0, 0x8F}}};
    case 19: case 20:
      return {{{0, 0xBFFD}}, {{0xBFFE, 0xBFFF}}};
    case 21: case 22: case 23: case 24:  // one bank: the second is not read
      return {{{0, 0x1FF}, {0xA00, 0x1FFFB}}, {{0x200, 0x9FF}, {0x1FFFC, 0x1FFFF}, {0x20000, 0x3FFFF}}};
    case 25: case 26:
      if (f.largeLayout) return {{{0, 0x1FF}, {0x400, 0xC3FF}, {0xC600, 0x105FF}}, {{0x200, 0x3FF}, {0xC400, 0xC5FF}}};
      return {{{0, 0x1FF}, {0x400, 0xC3FF}}, {{0x200, 0x3FF}, {0xC400, 0xC5FF}}};
    case 27: case 28:
      return {{{0, 0x1FF}, {0x400, 0x103FF}}, {{0x200, 0x3FF}, {0x10400, 0x105FF}}};
    default:
      return {{{0, end}}, {}};
  }
}

// First, last and three bytes inside.
std::vector<uint32_t> Probes(const Range& r) {
  const uint32_t span = r.last - r.first;
  std::vector<uint32_t> at = {r.first, r.first + span / 4, r.first + span / 2, r.first + 3 * (span / 4), r.last};
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

constexpr size_t kWindow = 16;

// Where the flash holds file byte `offset`: its neighbours inside `r`
// looked up in the flash.
long FlashAddressOf(const Bytes& flash, const Bytes& file, const Range& r, uint32_t offset) {
  const uint32_t last = std::min<uint32_t>(r.last, static_cast<uint32_t>(file.size()) - 1);
  const uint32_t from = std::max<uint32_t>(r.first, offset + kWindow > last + 1 ? last + 1 - kWindow : offset);
  const uint32_t to = std::min<uint32_t>(from + kWindow, last + 1);
  const auto found = std::search(flash.begin(), flash.end(), file.begin() + from, file.begin() + to);
  if (found == flash.end()) return -1;
  return static_cast<long>(found - flash.begin()) + (offset - from);
}

class VerifyMutationSweep : public ::testing::TestWithParam<Family> {};

TEST_P(VerifyMutationSweep, CodeChangesFailAndSkippedAreasDoNot) {
  const Family& f = GetParam();
  testing::SweepBench bench(testing::FamilyProduct(f));
  const Bytes image = testing::FamilyImage(f);
  ASSERT_EQ(testing::ProgramFamily(bench, f, image, testing::PassRevision(bench)), 1) << "the clean update";
  // The check runs on a product that booted what it holds.
  (void)bridge::ResetBridge(bench.path());
  platform::Sleep(3000);
  bench.Refresh();
  const int revision = bridge::RevisionOf(bridge::IdentifyChipTypeAndRevision(bench.path()));
  testing::ScratchFile file(std::string("mutation-") + f.name, image);
  const auto verify = [&] {
    return bridge::VerifyFirmwareWithFile(bench.path(), file.path(), f.chipType, revision, false);
  };
  ASSERT_EQ(verify(), 1) << "the programmed image";

  const Bytes flash = bench.State().flash;
  const Regions regions = RegionsOf(f);
  for (const Range& r : regions.compared) {
    for (const uint32_t offset : Probes(r)) {
      const long address = FlashAddressOf(flash, image, r, offset);
      EXPECT_GE(address, 0) << "file byte 0x" << std::hex << offset << " is nowhere in the flash";
      if (address >= 0) {
        const auto flip = [&] {
          bench.product().WithBridge([&](sim::EmulatedBridge& b) { b.flash().memory()[static_cast<size_t>(address)] ^= 0x5A; });
        };
        flip();
        EXPECT_EQ(verify(), 0) << "flash 0x" << std::hex << address << " (file byte 0x" << offset
                               << ") changed, and the check passed";
        flip();
      }
      Bytes other = image;
      other[offset] ^= 0x5A;
      file.Write(other);
      EXPECT_EQ(verify(), 0) << "file byte 0x" << std::hex << offset << " changed, and the check passed";
      file.Write(image);
    }
  }
  for (const Range& r : regions.skipped) {
    for (const uint32_t offset : Probes(r)) {
      Bytes other = image;
      other[offset] ^= 0x5A;
      file.Write(other);
      EXPECT_EQ(verify(), 1) << "file byte 0x" << std::hex << offset << " is skipped, yet failed the check";
    }
  }
  file.Write(image);
  EXPECT_EQ(verify(), 1) << "the programmed image, after the mutations";
}

INSTANTIATE_TEST_SUITE_P(Families, VerifyMutationSweep, ::testing::ValuesIn(testing::Families()),
                         testing::CaseName);

}  // namespace
}  // namespace station
