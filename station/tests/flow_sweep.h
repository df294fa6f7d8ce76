// What the exhaustive sweeps share: one product per chip family on a bench
// of its own, on the manual station clock; the firmware image of each
// family; the flow that programs it; and the product's state read straight
// from the bench (flash, configuration memory, the whole disk), never
// through the station code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/df_flash_programming.h"
#include "bridge/ff04_flash_programming.h"
#include "bridge/vendor_commands.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "sim/bench.h"
#include "sim/disk_image.h"
#include "sim/spi_flash.h"
#include "station/settings_block.h"
#include "station/tests/worker_bench.h"
#include "station/update_flows.h"

namespace station::testing {

using Bytes = std::vector<uint8_t>;

// How a family's firmware reaches the product.
enum class Route : uint8_t {
  kFf04,      // the F/W step's FF 04 dispatcher (32 KB, the other flash family, the disk of 7)
  kChipFlow,  // the combined update's family flow
};

struct Family {
  const char* name;
  uint8_t chipType;
  Route route;
  uint32_t imageSize;
  bool headerBlock = false;  // ChipType 9: the image carries its own 4 KB header block
  bool largeLayout = false;  // ChipType 26 A1 in the large layout
};

inline void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

// One row per way a family is programmed and verified.
inline const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {"Qvs645", 1, Route::kFf04, 0x8000},
      {"Qvs649", 4, Route::kFf04, 0x8000},
      {"Qvs647A1", 15, Route::kFf04, 0x8000},
      {"Qvs647A3", 16, Route::kFf04, 0x8000},
      {"Qvs829", 18, Route::kFf04, 0x8000},
      {"Qvs662Bare", 9, Route::kChipFlow, 0x5000},
      {"Qvs662WithHeader", 9, Route::kChipFlow, 0x6000, true},
      {"Qvs665", 11, Route::kChipFlow, 0x10000},
      {"Qvs666", 12, Route::kChipFlow, 0x10000},
      {"Qvs857", 13, Route::kChipFlow, 0x10000},
      {"Qvs843", 19, Route::kChipFlow, 0xC000},
      {"Qvs879", 20, Route::kChipFlow, 0xC000},
      {"Qvs871", 21, Route::kChipFlow, 0x40000},
      {"Qvs875", 24, Route::kChipFlow, 0x40000},
      {"Qvs887", 25, Route::kChipFlow, 0xC600},
      {"Qvs884", 26, Route::kChipFlow, 0xC600},
      {"Qvs884Large", 26, Route::kChipFlow, 0x10600, false, true},
      {"Qvs891", 27, Route::kChipFlow, 0x10600},
      {"Qvs894", 28, Route::kChipFlow, 0x10600},
      {"Qvs646", 29, Route::kFf04, 0x8000},
      {"Qvs646B", 34, Route::kFf04, 0x8000},
  };
  return families;
}

inline std::string CaseName(const ::testing::TestParamInfo<Family>& info) { return info.param.name; }

// The family's image: bytes of its own, no maker signature "QV" anywhere
// (no configuration of its own), the ChipType 9 signature where the layout
// wants it, and the CRC the 48 KB DF families carry.
inline Bytes FamilyImage(const Family& f) {
  Bytes image = Pattern(f.imageSize, 0x5EED0000u + f.chipType * 7u + f.imageSize);
  for (size_t i = 0; i + 1 < image.size(); ++i)
    if (image[i] == 'Q' && image[i + 1] == 'V') image[i + 1] = 'W';
  if (f.chipType == 9) {
    const uint8_t mark[7] = {0x55, 0xAA, 0xAA, 0x55, '6', '6', '2'};
    std::copy(mark, mark + 7, image.begin() + (f.headerBlock ? bridge::kHeaderBlockSize : 0));
  }
  if (f.chipType == 19 || f.chipType == 20) {
    const uint16_t crc = bridge::Crc16Ccitt(image.data(), bridge::kCrcCoveredLength, 0);
    image[bridge::kCrcHigh] = static_cast<uint8_t>(crc >> 8);
    image[bridge::kCrcLow] = static_cast<uint8_t>(crc);
  }
  return image;
}

inline sim::ProductConfig FamilyProduct(const Family& f) {
  sim::ProductConfig config;
  config.name = std::string("sweep") + f.name;
  config.chipType = f.chipType;
  config.usbSerial = "SW" + std::to_string(f.chipType);
  config.disk.sectors = 0x2000;  // 4 MB: the whole disk is read back cheaply
  config.disk.reservedSectors = 0x1000;
  config.disk.serial = "SWDISK";
  config.resetDelayMs = 1500;
  if (f.largeLayout) {
    config.revisionDigit = '2';         // A1, which the station reads from the
    config.chipCodeInInquiry = false;  // chip information only without a chip code
    config.largeLayout = true;
  }
  return config;
}

// Everything the product holds, read from the bench.
struct DeviceState {
  Bytes flash;
  Bytes config;
  Bytes disk;
  bool operator==(const DeviceState&) const = default;
};

// The first place two states differ, for a failure message.
inline std::string FirstDifference(const DeviceState& got, const DeviceState& want) {
  const auto at = [](const char* what, const Bytes& a, const Bytes& b) -> std::string {
    if (a.size() != b.size()) return std::string(what) + " size differs";
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) {
        std::ostringstream os;
        os << what << " byte 0x" << std::hex << i << " is 0x" << int{a[i]} << ", not 0x" << int{b[i]};
        return os.str();
      }
    }
    return {};
  };
  for (const std::string& s : {at("flash", got.flash, want.flash), at("configuration memory", got.config, want.config),
                               at("disk", got.disk, want.disk)})
    if (!s.empty()) return s;
  return "nothing";
}

inline std::string Hex(const Bytes& bytes) {
  std::ostringstream os;
  for (const uint8_t b : bytes) os << (os.tellp() > 0 ? " " : "") << std::hex << (b < 16 ? "0" : "") << int{b};
  return os.str();
}

// One product on a bench of its own, its commands traced, on the manual
// station clock (sleeps and modelled device time cost nothing), message
// boxes answered and recorded.
class SweepBench {
 public:
  explicit SweepBench(const sim::ProductConfig& config)
      : bench_(std::make_shared<sim::Bench>(std::vector<sim::ProductConfig>{config})),
        installed_(bench_),
        boxes_(&recorder_),
        path_(bench_->product(0).path()) {
    product().EnableTrace(true);
  }
  sim::Product& product() { return bench_->product(0); }
  const char* path() const { return path_.c_str(); }
  // The path after a reset that renamed the product.
  void Refresh() { path_ = product().path(); }

  DeviceState State() {
    return product().WithBridge([](sim::EmulatedBridge& b) {
      DeviceState s;
      s.flash = b.flash().memory();
      s.config = b.configMemory();
      sim::DiskImage& disk = b.disk();
      s.disk.resize(disk.totalSectors() * disk.sectorSize());
      if (!s.disk.empty()) (void)disk.Read(0, disk.totalSectors(), s.disk.data());
      return s;
    });
  }
  void WriteDisk(uint64_t lba, const Bytes& sectors) {
    product().WithBridge([&](sim::EmulatedBridge& b) {
      return b.disk().Write(lba, sectors.size() / b.disk().sectorSize(), sectors.data());
    });
  }

 private:
  platform::ScopedManualClock manual_;
  std::shared_ptr<sim::Bench> bench_;
  platform::ScopedBackend installed_;
  RecordingBoxes recorder_;
  platform::ScopedMessageBoxSink boxes_;
  std::string path_;
};

// The revision the pass hands the workers: that of its first identification.
inline uint8_t PassRevision(SweepBench& bench) {
  return static_cast<uint8_t>(bridge::RevisionOf(bridge::IdentifyChipTypeAndRevision(bench.path())));
}

// Programs `image` (firmware and, on the combined route, the configuration)
// as the port worker's update steps do. 1 when the flow says it succeeded.
inline int ProgramFamily(SweepBench& bench, const Family& f, const Bytes& image, uint8_t revision) {
  const bridge::LoadedImage loaded{image.data(), static_cast<uint32_t>(image.size())};
  if (f.route == Route::kFf04)
    return bridge::UpdateFirmwareByChipType(bench.path(), f.chipType, bridge::FlashFamilyOf(255), loaded);
  ConfigImage config;
  SettingsBlock settings = ZeroedSettingsBlock();
  settings.StandbyTimer = -1;
  const StationOptions options;
  Bytes workingCopy(kWorkingCopySize, 0);
  std::copy(image.begin(), image.begin() + std::min<size_t>(image.size(), workingCopy.size()),
            workingCopy.begin());
  const UpdateTarget target{bench.path(), f.chipType, true, true, loaded};
  FlowInputs in{.config = config, .settings = settings, .options = options};
  in.revision = revision;
  in.workingCopy = workingCopy;
  in.hooks.relink = [&bench] {
    (void)bridge::ResetBridge(bench.path());
    platform::Sleep(3000);
    bench.Refresh();
    return bench.product().Online();
  };
  return RunUpdateFlow(target, in) == FlowResult::Done ? 1 : 0;
}

// A file in the scratch folder of this process, removed with the object.
class ScratchFile {
 public:
  ScratchFile(const std::string& name, const Bytes& bytes) : path_(ScratchPath(name).string()) {
    Write(bytes);
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  void Write(const Bytes& bytes) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace station::testing
