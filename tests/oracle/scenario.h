// One random production scenario, made from its seed alone: the bench
// (products, chip families, disks), the settings (steps, identity, serial
// numbers), the events (pulls and plugs at station times) and the faults
// (device commands, flash cells, disk writes, a full volume).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/bench_config.h"
#include "sim/product.h"
#include "sim/product_truth.h"

namespace oracle {

// A small deterministic generator (splitmix64): the same seed, the same
// scenario on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, n).
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& items) { return items[Below(static_cast<uint32_t>(items.size()))]; }

 private:
  uint64_t state_;
};

struct ProductFaults {
  std::vector<sim::Fault> commands;
};

struct Steps {
  bool firmware = false, identity = false, reset = false;
  bool partition = false, format = false, readWrite = false, copy = false, compare = false;
};

struct Scenario {
  uint64_t seed = 0;
  sim::BenchConfig bench;
  std::vector<ProductFaults> faults;          // by product
  std::vector<sim::SystemFault> systemFaults;
  Steps steps;
  std::string firmware;                       // the firmware file's bytes; empty: none fits the batch
  std::string vid, pid, stringA, stringB, stringC, serial, label;
  bool serialIncrements = true;
  bool identityAtDisk = false;                // the identity goes to the disk when the bridge has no EEPROM
  int passes = 1;
  // One line saying what it is made of, for the failure report.
  std::string Summary() const;
  // Every product's faults, pulls and plugs, one line each.
  std::string Details() const;
};

Scenario MakeScenario(uint64_t seed);

// What a disk held before the pass: this mark in sector 0 (no boot
// signature) and in a middle sector.
inline constexpr uint64_t kUserSentinel = 0x5553455244415441ull;  // "USERDATA"
// The disk-resident firmware area lies in the last sectors of a disk.
inline constexpr uint64_t kResidentAreaSectors = 4096;

// The day every scenario's passes run on: 2024-01-31 10:00 local.
inline constexpr int64_t kPassDayUnixMs = 1706695200000;

// A serial the station may write: hexadecimal digits, at least one.
bool IsHexSerial(const std::string& text);

// The scenario's bench with every disk image in `folder`; null with *error
// when it cannot be built.
std::shared_ptr<sim::Bench> MakeBench(const Scenario& sc, const std::filesystem::path& folder, std::string* error);

// A digest of what a product's disk holds short of the resident area.
uint64_t UserDataDigest(sim::Product& product);

// What is wrong with the volume a Format Pass claims: empty when the first
// partition holds a FAT volume with `label` that fsck.fat accepts. `scratch`
// is a folder the volume may be extracted into.
std::string FormatFault(const sim::DiskView& disk, const std::string& label, const std::filesystem::path& scratch);

// Lays the scenario onto its built bench and program folder: the user data
// on every disk, the armed faults, the log folder and the software image.
// Answers each disk's digest short of the resident area.
std::vector<uint64_t> PrepareBench(const Scenario& sc, sim::Bench& bench, const std::filesystem::path& folder);

// The chips whose identity the bench decodes from what the station wrote:
// only for these can the product's presented identity be held against the
// settings.
bool IdentityDecoded(uint8_t chipType);

}  // namespace oracle
