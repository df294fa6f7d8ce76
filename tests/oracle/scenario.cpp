/*
 * Turns a seed into a full production scenario and lays it onto a simulated bench. MakeScenario
 * draws every choice from one Random in a fixed order, so adding, removing or reordering a draw
 * changes every later value for the same seed. The helpers above it make serials, words, firmware
 * bytes and command faults from that same generator. MakeBench builds the bench with its disk
 * images in a folder, PrepareBench marks the disks and arms the faults, and UserDataDigest and
 * FormatFault let a program runner check the disks afterwards.
 */
#include "tests/oracle/scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "disk/tests/tool_check.h"
#include "sim/disk_image.h"
#include "sim/emulated_bridge.h"
#include "sim/product_truth.h"

namespace oracle {
namespace {

// Batches the window lets run together, and some it warns about: chips of
// one model; the older families beside a page chip (which has no flash of
// its own and takes the EEPROM type list with it); disk-resident identity
// bridges without an EEPROM.
const std::vector<std::vector<uint8_t>> kUniformChips = {{25}, {9}, {13}, {20}, {27}, {7}, {8}, {11}};
const std::vector<uint8_t> kPageBase = {13, 20, 27};
const std::vector<uint8_t> kPageChips = {30, 31, 32, 33};

// Opcodes the station sends: block reads and writes, capacity, the ATA
// tunnel, INQUIRY, the vendor commands and the buffer commands.
const std::vector<std::vector<uint8_t>> kFaultPrefixes = {
    {}, {0x28}, {0x2A}, {0x25}, {0x9E}, {0xA1}, {0x85}, {0x12}, {0xDF}, {0xFF}, {0xE0}, {0x3B}, {0x3C}, {0xC3},
};

// Draws one uppercase hexadecimal digit per position, so the result always has exactly `digits`
// characters.
std::string Hex(Random& r, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < digits; ++i) text += kDigits[r.Below(16)];
  return text;
}

// The length is drawn first, from 1 to max, so a word is never empty.
std::string Word(Random& r, size_t max) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  const size_t n = 1 + r.Below(static_cast<uint32_t>(max));
  for (size_t i = 0; i < n; ++i) text += kLetters[r.Below(36)];
  return text;
}

// A xorshift sequence that keeps the low byte of each state; a zero seed would stay zero forever,
// which is why callers pass seed | 1.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& b : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<char>(seed);
  }
  return bytes;
}

// A firmware file each of these models takes: the QVS887 image with its
// model tag, the ChipType 9 bare image with its signature at its start.
std::string FirmwareFor(uint8_t chipType, uint32_t seed) {
  // For any other chip the result is empty, and MakeScenario then never chooses the firmware step.
  if (chipType == 25) {
    std::string bytes = Pattern(0x10600, seed | 1);
    bytes[4] = '\x88';
    bytes[5] = '\x70';
    return bytes;
  }
  if (chipType == 9) {
    std::string bytes = Pattern(0x5000, seed | 1);
    const char mark[7] = {'\x55', '\xAA', '\xAA', '\x55', '6', '6', '2'};
    // Overwrites the first seven pseudo-random bytes with the signature and keeps the image at
    // 0x5000 bytes.
    bytes.replace(0, 7, mark, 7);
    return bytes;
  }
  return {};
}

sim::Fault RandomFault(Random& r) {
  static const std::vector<sim::Fault::Kind> kinds = {
      sim::Fault::Kind::CheckCondition, sim::Fault::Kind::RequestFails, sim::Fault::Kind::Delay,
      sim::Fault::Kind::ShortTransfer,  sim::Fault::Kind::Zeros,        sim::Fault::Kind::CorruptData,
      sim::Fault::Kind::Vanish,
  };
  sim::Fault f;
  f.kind = r.Pick(kinds);
  f.cdbPrefix = r.Pick(kFaultPrefixes);
  // Half the faults skip 0 to 3 matching commands and the rest skip 0 to 119, so some fire early
  // in a pass and some late.
  f.skip = static_cast<int>(r.Below(r.Chance(50) ? 4 : 120));
  // A quarter of faults get count -1 and the rest count 1.
  f.count = r.Chance(25) ? -1 : 1;
  f.delayMs = 120000;  // past every time-out the station sets
  // A byte offset below 512, and a mask with exactly one bit set.
  f.offset = r.Below(512);
  f.xorMask = static_cast<uint8_t>(1u << r.Below(8));
  return f;
}

}  // namespace

// The page chips 30 to 33 fall outside this set, so a batch holding one never has its presented
// identity checked.
bool IdentityDecoded(uint8_t chipType) {
  return (chipType >= 1 && chipType <= 28) || chipType == 29 || chipType == 34;
}

Scenario MakeScenario(uint64_t seed) {
  Scenario s;
  s.seed = seed;
  Random r(seed);

  // The bench.
  std::vector<uint8_t> chips;
  // Most benches have 1 to 4 products; three in ten can have up to 16.
  const uint32_t count = r.Chance(70) ? 1 + r.Below(4) : 1 + r.Below(16);
  const uint32_t batch = r.Below(10);
  if (batch < 6) {
    // Each entry of kUniformChips holds a single chip, so [0] takes that model for the whole
    // batch.
    const uint8_t chip = r.Pick(kUniformChips)[0];
    chips.assign(count, chip);
  } else if (batch < 9) {
    for (uint32_t i = 0; i < count; ++i) chips.push_back(r.Pick(kPageBase));
    // One random slot becomes a page chip; with count 1, the lone base chip is replaced.
    chips[r.Below(count)] = r.Pick(kPageChips);
    // Adds a base chip beside the page chip, so a mixed batch always has at least two products.
    if (count == 1) chips.push_back(r.Pick(kPageBase));
  } else {
    for (uint32_t i = 0; i < count; ++i) chips.push_back(r.Chance(50) ? 25 : 27);
  }
  // Sector size, disk size and the EEPROM choice are drawn once and shared by every product. For
  // example, 512 MiB with 4096-byte sectors gives 131072 sectors.
  const bool bigSectors = r.Chance(25);
  const uint64_t bytes = (r.Chance(50) ? 512ull : 1024ull) << 20;
  const bool noEeprom = r.Chance(40);
  for (size_t i = 0; i < chips.size(); ++i) {
    sim::ProductConfig p;
    p.name = "p" + std::to_string(i);
    p.chipType = chips[i];
    char serial[32];
    // The index is zero-padded to ten digits, so product 3 gets 5C0000000003.
    std::snprintf(serial, sizeof serial, "5C%010zu", i);
    p.usbSerial = serial;
    p.disk.serial = "DSK" + std::to_string(i);
    p.disk.sectorSize = bigSectors ? 4096 : 512;
    p.disk.sectors = bytes / p.disk.sectorSize;
    p.resetDelayMs = 1500;
    if ((p.chipType == 7 || p.chipType == 8) && noEeprom) p.configEepromPresent = false;
    if (r.Chance(25)) {
      // A worn flash cell where firmware goes: at its start, its end, or
      // anywhere between.
      const uint32_t base = p.chipType == 9 ? 0x1000 : 0;
      const uint32_t where = r.Below(3);
      // Case 0 puts the weak cell in the first 0x100 bytes, case 1 in the last 0x100 bytes of a
      // 0x5000 window, and case 2 anywhere in it. For chip 9 with case 1 and a draw of 0x20, the
      // address is 0x1000 + 0x4F20 = 0x5F20.
      p.flash.weakAddress = base + (where == 0 ? r.Below(0x100) : where == 1 ? 0x4F00 + r.Below(0x100) : r.Below(0x5000));
      p.flash.weakMask = static_cast<uint8_t>(1u << r.Below(8));
    }
    if (r.Chance(10)) {
      // A pull between 500 and 90499 ms, and half the time a plug from 1000 to 30999 ms after it.
      p.pullAtMs.push_back(500 + r.Below(90000));
      if (r.Chance(50)) p.plugAtMs.push_back(p.pullAtMs.back() + 1000 + r.Below(30000));
    }
    s.bench.products.push_back(p);
    ProductFaults faults;
    if (r.Chance(50)) faults.commands.push_back(RandomFault(r));
    // Pushed for every product, even when it holds no fault, so faults stays index-parallel with
    // bench.products as PrepareBench expects.
    s.faults.push_back(faults);
  }
  if (r.Chance(8)) {
    sim::SystemFault f;
    f.op = r.Chance(70) ? sim::SystemOp::Write : sim::SystemOp::Format;
    f.target = r.Pick(s.bench.products).name;
    f.skip = static_cast<int>(r.Below(20));
    f.count = r.Chance(30) ? -1 : 1;
    s.systemFaults.push_back(f);
  }

  // The settings.
  bool oneModel = true;
  for (uint8_t c : chips) oneModel = oneModel && c == chips[0];
  // Firmware is made only when every chip is one model; for models other than 25 and 9 it is still
  // empty, which keeps the firmware step off at the next draw.
  s.firmware = oneModel ? FirmwareFor(chips[0], static_cast<uint32_t>(seed)) : std::string();
  Steps& st = s.steps;
  st.firmware = !s.firmware.empty() && r.Chance(60);
  st.identity = r.Chance(70);
  st.reset = r.Chance(70);
  st.partition = r.Chance(60);
  // Formatting is far more likely when partitioning is chosen; compare is only ever chosen
  // together with copy.
  st.format = st.partition ? r.Chance(80) : r.Chance(20);
  st.readWrite = r.Chance(35);
  st.copy = r.Chance(40);
  st.compare = st.copy && r.Chance(70);
  s.identityAtDisk = r.Chance(50);
  s.vid = Hex(r, 4);
  s.pid = Hex(r, 4);
  s.stringA = Word(r, 8);
  s.stringB = Word(r, 8);
  s.label = Word(r, 8);
  s.stringC = Word(r, 8);
  const uint32_t serialKind = r.Below(20);
  // One scenario in twenty gets a serial with a space and a slash, which IsHexSerial rejects.
  if (serialKind == 0) {
    s.serial = "12 Z/9";
  } else if (serialKind < 4) {
    // Twelve hexadecimal characters: ten F's, one random digit, then a final F.
    s.serial = "FFFFFFFFFF" + Hex(r, 1) + "F";  // near the largest
  } else {
    // Five zeros and a seven-digit number from 1000000 to 8999999; a draw of 234 gives
    // 000001000234.
    s.serial = "00000" + std::to_string(1000000 + r.Below(8000000));
  }
  s.serialIncrements = r.Chance(80);
  s.passes = r.Chance(75) ? 1 : 2;
  return s;
}

std::string Scenario::Summary() const {
  std::string text = "chips=";
  for (const auto& p : bench.products) text += std::to_string(p.chipType) + ",";
  // Drops the trailing comma. This needs at least one product, which MakeScenario always makes.
  text.pop_back();
  // Only product 0 is shown, because MakeScenario gives every product the same sector size.
  text += " sector=" + std::to_string(bench.products[0].disk.sectorSize);
  text += std::string(" steps=") + (steps.firmware ? "F" : "") + (steps.identity ? "E" : "") +
          (steps.reset ? "R" : "") + (steps.partition ? "P" : "") + (steps.format ? "M" : "") +
          (steps.readWrite ? "W" : "") + (steps.copy ? "C" : "") + (steps.compare ? "V" : "");
  text += " serial=\"" + serial + "\" passes=" + std::to_string(passes);
  int faults = 0;
  for (const auto& f : this->faults) faults += static_cast<int>(f.commands.size());
  // Command faults and system faults are counted apart, as in faults=2+1.
  text += " faults=" + std::to_string(faults) + "+" + std::to_string(systemFaults.size());
  return text;
}

std::string Scenario::Details() const {
  static constexpr const char* kKinds[] = {"check", "fails", "vanish", "delay", "corrupt", "short", "zeros"};
  static constexpr const char* kOps[] = {"start", "exit", "hang", "lock", "unlock", "dismount", "read",
                                         "write", "verify", "layout", "label", "format"};
  std::string text;
  for (size_t i = 0; i < bench.products.size(); ++i) {
    const sim::ProductConfig& p = bench.products[i];
    text += "  " + p.name + " chip " + std::to_string(p.chipType);
    if (!p.configEepromPresent) text += " no-eeprom";
    if (p.flash.weakMask) text += " weak@" + std::to_string(p.flash.weakAddress);
    for (uint32_t at : p.pullAtMs) text += " pull@" + std::to_string(at);
    for (uint32_t at : p.plugAtMs) text += " plug@" + std::to_string(at);
    for (const sim::Fault& f : faults[i].commands) {
      char line[96];
      std::snprintf(line, sizeof line, " %s(op %02X skip %d count %d)", kKinds[static_cast<int>(f.kind)],
                    f.cdbPrefix.empty() ? 0xFFu : f.cdbPrefix[0], f.skip, f.count);
      text += line;
    }
    text += "\n";
  }
  for (const sim::SystemFault& f : systemFaults)
    text += std::string("  system ") + kOps[static_cast<int>(f.op)] + " on " + f.target + " skip " +
            std::to_string(f.skip) + " count " + std::to_string(f.count) + "\n";
  return text;
}

bool IsHexSerial(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::shared_ptr<sim::Bench> MakeBench(const Scenario& sc, const std::filesystem::path& folder, std::string* error) {
  // A copy, so the scenario stays unchanged and each run points its disk images into its own
  // folder.
  sim::BenchConfig config = sc.bench;
  for (size_t i = 0; i < config.products.size(); ++i)
    config.products[i].disk.imagePath = (folder / ("disk" + std::to_string(i) + ".img")).string();
  try {
    return std::make_shared<sim::Bench>(config);
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

uint64_t UserDataDigest(sim::Product& product) {
  const uint64_t visible = product.config().disk.sectors;
  // Disks larger than the resident area are hashed short of their last 4096 sectors; a 512 MiB
  // disk with 512-byte sectors has 1048576 sectors, so 1044480 are hashed. Smaller disks are
  // hashed whole.
  return sim::Inspector::DiskDigest(product, 0, visible > kResidentAreaSectors ? visible - kResidentAreaSectors : visible);
}

std::string FormatFault(const sim::DiskView& disk, const std::string& label, const std::filesystem::path& scratch) {
  // Checks run in order, and the first failure is returned: a missing volume, then the wrong
  // label, then fsck.
  if (!disk.fatVolume || disk.partitions.empty()) return "no FAT volume on the first partition";
  if (disk.fatLabel != label) return "label \"" + disk.fatLabel + "\" not \"" + label + "\"";
  const std::string volume = (scratch / "volume.img").string();
  const sim::PartitionEntry& part = disk.partitions[0];
  std::string fault;
  // Partition bounds are in sectors and are turned into bytes. When extraction fails, fault stays
  // empty and the volume passes unchecked.
  if (disk::testing::ExtractSparse(disk.imagePath, part.start * disk.sectorSize, part.sectors * disk.sectorSize, volume)) {
    const auto fsck = disk::testing::RunTool("fsck.fat -n " + disk::testing::ShellQuote(volume));
    if (fsck.exitCode != 0) fault = "fsck.fat: " + fsck.output.substr(0, 160);
    std::filesystem::remove(volume);
  }
  return fault;
}

std::vector<uint64_t> PrepareBench(const Scenario& sc, sim::Bench& bench, const std::filesystem::path& folder) {
  std::vector<uint64_t> digests;
  for (size_t i = 0; i < bench.size(); ++i) {
    sim::Product& p = bench.product(i);
    p.WithBridge([](sim::EmulatedBridge& b) {
      std::vector<uint8_t> sector(b.disk().sectorSize(), 0);
      // Marks sector 0 and the middle sector before the digest is taken, so the digest includes
      // the marks and a later rewrite of either sector changes it.
      std::memcpy(sector.data(), &kUserSentinel, sizeof kUserSentinel);
      if (b.disk().present()) {
        (void)b.disk().Write(0, 1, sector.data());
        (void)b.disk().Write(b.disk().sectors() / 2, 1, sector.data());
      }
      return 0;
    });
    digests.push_back(UserDataDigest(p));
    // Faults are armed only after the marks are written and the digest is taken, so they cannot
    // disturb either.
    for (const sim::Fault& f : sc.faults[i].commands) p.AddFault(f);
  }
  for (const sim::SystemFault& f : sc.systemFaults) bench.AddSystemFault(f);
  std::filesystem::create_directories(folder / "log");
  std::filesystem::create_directories(folder / "image" / "Drivers");
  // The image size follows the seed; seed 12345 gives 22345 bytes.
  std::ofstream(folder / "image" / "Setup.exe", std::ios::binary) << std::string(20000 + sc.seed % 5000, 'S');
  std::ofstream(folder / "image" / "Drivers" / "drv.sys", std::ios::binary) << std::string(3000, '\x7f');
  return digests;
}

}  // namespace oracle
