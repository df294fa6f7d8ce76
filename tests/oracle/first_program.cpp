#include "tests/oracle/first_program.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bridge/firmware_file_check.h"
#include "disk/tests/tool_check.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "platform/program_folder.h"
#include "sim/bench.h"
#include "sim/disk_image.h"
#include "sim/emulated_bridge.h"
#include "sim/firmware_download.h"
#include "sim/product_truth.h"
#include "station/device_list_scan.h"
#include "station/settings_collection.h"
#include "station/eeprom_layout.h"
#include "station/port_rows.h"
#include "station/production_pass.h"
#include "station/serial_numbers.h"
#include "station/settings_engine.h"
#include "station/station_messages.h"

namespace oracle {
namespace {

namespace fs = std::filesystem;
using disk::testing::RunTool;
using disk::testing::ShellQuote;

constexpr int32_t kFlagByte = 124;  // the window sets bit 3 of it in every layout but Type 1

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// The window's side of a pass, without a window: it waits on the queue and
// counts each final result, as the rebuild of the rows does.
class Host : public station::PassHost {
 public:
  Host(station::StationPass& s, const station::EepromLayout* layout, std::string vid, std::string pid)
      : s_(s), layout_(layout), vid_(std::move(vid)), pid_(std::move(pid)) {
    s_.queue->SetHandler(station::kWmPortUpdate, [this] {
      station::CountPortResults(s_.pass.ports, s_.settings, false, s_.pass.EppPassIndex);
    });
  }
  ~Host() override { s_.queue->SetHandler(station::kWmPortUpdate, nullptr); }
  void MarkNode(int, int) override {}
  void BeginWait() override {}
  // The type handler lays the chosen layout's defaults again, as the
  // window's does, and the id edits write their values into it anew.
  void RunEepromTypeHandler() override {
    ApplyLayout(s_.settings, layout_);
    (void)station::CollectIds(s_.settings, vid_, pid_);
  }
  station::PassControls Controls() override { return controls; }
  void WaitUntil(const std::function<bool()>& done) override {
    while (!done()) {
      s_.queue->Wait();
      s_.queue->Dispatch();
    }
  }
  void EndWait() override {}
  void ShowSerials() override {}
  void Refresh() override {}
  void ShowResult(bool) override {}
  void SafeRemoveAll() override {}

  static void ApplyLayout(station::SettingsBlock& s, const station::EepromLayout* layout) {
    if (!layout) return;
    s.TableType = layout->item + 1;
    station::ApplyLayoutOffsets(s, *layout, true);
    station::LoadLayoutDefaults(s.OptionBlock, *layout->defaults);
    if (layout->layoutIndex != station::kLayoutIndexType1)
      station::StoreByte(s.OptionBlock, kFlagByte, station::ByteAt(s.OptionBlock, kFlagByte) | 0x08);
  }

  station::PassControls controls;

 private:
  station::StationPass& s_;
  const station::EepromLayout* layout_;
  std::string vid_, pid_;
};

class AnswerFirst : public platform::MessageBoxSink {
 public:
  int Show(const std::string& text, const std::string& caption, uint32_t flags) override {
    std::lock_guard lock(mutex_);
    shown.push_back(caption + ": " + text);
    return platform::DefaultAnswer(flags);
  }
  std::mutex mutex_;
  std::vector<std::string> shown;
};

struct Row {
  std::string line;
  std::vector<std::string> cells;  // trimmed
};

std::vector<Row> NewRows(const std::string& before, const std::string& after) {
  std::vector<Row> rows;
  const std::string added = after.substr(std::min(before.size(), after.size()));
  for (const std::string& line : Split(added, '\n')) {
    if (line.rfind("No.", 0) == 0 || Trim(line).empty()) continue;
    Row row{line, {}};
    for (const std::string& cell : Split(line, '\t')) row.cells.push_back(Trim(cell));
    rows.push_back(row);
  }
  return rows;
}

// The status cells of a record, as the day log writes them: F/W, EEPROM,
// FW Check, ReLink, Part., Format, R/W, then SW Copy, FolderCompare, Result.
std::vector<std::string> StatusCells(const bridge::PortRecord& r) {
  const auto t = [](int32_t v) { return Trim(bridge::StatusText(v)); };
  return {t(r.firmwareStatus),  t(r.configurationStatus), t(r.firmwareCheckStatus), t(r.relinkStatus),
          t(r.partitionStatus), t(r.formatStatus),        t(r.readWriteStatus),     t(r.softwareCopyStatus),
          t(r.folderCompareStatus), t(r.result)};
}
std::vector<std::string> StatusCells(const Row& row) {
  const auto& c = row.cells;
  if (c.size() < 11) return {};
  const size_t n = c.size();
  return {c[n - 11], c[n - 10], c[n - 9], c[n - 8], c[n - 7], c[n - 6], c[n - 5], c[n - 3], c[n - 2], c[n - 1]};
}

std::string IniValue(const std::string& ini, const std::string& key) {
  for (const std::string& line : Split(ini, '\n')) {
    if (line.rfind(key + "=", 0) == 0) return Trim(line.substr(key.size() + 1));
  }
  return {};
}

class Run {
 public:
  explicit Run(const Scenario& sc) : sc_(sc) {}
  Findings Go();

 private:
  void Claim(const std::string& check, const std::string& detail) { findings_.push_back({check, detail}); }
  void CheckPass(int passIndex, const station::PassSummary& summary, const std::string& logBefore,
                 const std::string& logAfter, int32_t totalBefore, int32_t passBefore);
  void CheckTruth(int passIndex);
  sim::Product* ProductOf(const bridge::PortRecord& r);

  const Scenario& sc_;
  Findings findings_;
  fs::path folder_;
  std::shared_ptr<sim::Bench> bench_;
  std::unique_ptr<station::PassState> pass_ = std::make_unique<station::PassState>();
  station::SettingsBlock settings_ = station::ZeroedSettingsBlock();
  std::vector<bridge::PortRecord> lastRows_;
  std::vector<Row> lastLogged_;
  std::map<std::string, std::string> serialOwner_;  // given serial -> product
  std::vector<uint64_t> digests_;
};

sim::Product* Run::ProductOf(const bridge::PortRecord& r) {
  // The bench's products sit on one hub, each on its own port: the port
  // names it whatever identity it presents now.
  for (size_t i = 0; i < bench_->size(); ++i) {
    sim::Product& p = bench_->product(i);
    if (static_cast<int32_t>(p.hubPort()) == r.hubPort) return &p;
  }
  return nullptr;
}

Findings Run::Go() {
  char pattern[] = "/tmp/kestrova_oracle.XXXXXX";
  if (!::mkdtemp(pattern)) return {{"setup", "no scratch folder"}};
  folder_ = pattern;
  const platform::ScopedProgramFolder programFolder(folder_.string());
  AnswerFirst boxes;
  const platform::ScopedMessageBoxSink boxScope(&boxes);
  const platform::ScopedManualClock clock;
  platform::SetLocalTime(kPassDayUnixMs);

  std::string error;
  bench_ = MakeBench(sc_, folder_, &error);
  if (!bench_) return {{"setup", error}};
  {
    const platform::ScopedBackend backend(bench_);
    digests_ = PrepareBench(sc_, *bench_, folder_);
    std::ofstream(folder_ / station::kSettingsFileName, std::ios::binary) << "";
    const fs::path firmware = folder_ / "fw.bin";
    std::ofstream(firmware, std::ios::binary) << sc_.firmware;

    station::SettingsBlock& s = settings_;
    s.MPResetWait = 10;
    s.PerfShift = 1.0f;
    s.RWDataSize = 1;
    s.EEPROMRetry = 1;
    s.TableType = 3;
    s.EnFWUpdate = sc_.steps.firmware;
    s.EnEEPROMUpdate = sc_.steps.identity;
    s.MPPortReset = sc_.steps.reset;
    s.EnPartition = sc_.steps.partition;
    s.EnFormat = sc_.steps.format;
    s.EnRWTest = sc_.steps.readWrite;
    s.EnSWCopy = sc_.steps.copy;
    s.EnFolderCompare = sc_.steps.compare;
    s.DiskFormat = 1;
    station::SetFieldText(s.DiskLabel, sc_.label);
    station::SetFieldText(s.FwFileName, firmware.string());
    station::SetFieldText(s.SwDstFolder, "Software");
    station::SetFieldText(s.VenderID, sc_.vid);
    station::SetFieldText(s.ProductID, sc_.pid);
    station::SetFieldText(s.StringA, sc_.stringA);
    station::SetFieldText(s.StringB, sc_.stringB);
    station::SetFieldText(s.String3, sc_.serial);
    station::SetFieldText(s.StringC, sc_.stringC);
    s.String3Inc = sc_.serialIncrements ? 1 : 0;
    pass_->options.MPEEPROMAtHDD = sc_.identityAtDisk ? 1 : 0;

    // The refresh before START: the scan, the type list and its choice, the
    // firmware file check that may keep START from being pressed.
    station::DeviceMix mix;
    bridge::EppDeviceRecord epp;
    const station::DeviceScan scan = station::ScanDevices(*pass_, epp, mix, s, {});
    const station::EepromTypeList list =
        station::BuildEepromTypeList(station::kInterleaveNoQvs646, mix.Type3Allowed, 2);
    const station::EepromLayout* layout = station::FindEepromLayout(station::LayoutFamily::kStandard, list.selected);
    Host::ApplyLayout(s, layout);
    // START collects the ids into the layout's places.
    if (station::CollectIds(s, sc_.vid, sc_.pid) != station::CollectError::kNone) return {{"setup", "ids"}};
    if (s.EnFWUpdate && (scan.deviceCount == 0 ||
                         !bridge::CheckFirmwareFile(firmware.string().c_str(), pass_->FirstChipTypeRev, pass_->ports)))
      s.EnFWUpdate = 0;  // the window keeps START from being pressed with this file

    station::DayLog dayLog;
    dayLog.name = station::MakeDayLogName((folder_ / "log").string(), 2024, 1, 31);
    dayLog.number = 0;
    dayLog.path = dayLog.name.Path(0);
    platform::ManualResetEvent passEnd;
    station::PassMembers members;
    station::StationPass station{*pass_, s, mix, epp, dayLog, passEnd, std::make_shared<platform::MessageQueue>(),
                                 members, (folder_ / station::kSettingsFileName).string()};
    Host host(station, layout, sc_.vid, sc_.pid);
    const station::ControlState on{true, true, true};
    station::ControlSnapshot& c = host.controls.workers;
    if (s.EnPartition) c.PartitionCheckBox = on;
    if (s.EnFormat) c.FormatCheckBox = on;
    if (s.EnRWTest) c.RWTestCheckBox = on;
    if (s.EnSWCopy) c.SWCopyChkBox = on;
    if (s.EnFolderCompare) c.enFolderCPChk = on;
    c.FmtTypeComboBox = 1;  // FAT32
    host.controls.softwareImagePath = (folder_ / "image").string() + "\\*.*";
    if (layout) host.controls.identity.eepromLayoutIndex = layout->layoutIndex;

    // START refuses a serial that does not conform while it is to be written
    // (the window's check, on the text the collection takes): no pass runs.
    const bool startRefused = s.EnEEPROMUpdate && !station::IsSerialText(sc_.serial, false);
    for (int n = 0; n < sc_.passes && !startRefused; ++n) {
      const std::string before = Slurp(dayLog.path);
      const int32_t totalBefore = s.TotalTestCount, passBefore = s.NumberOfPass;
      const station::PassSummary summary = station::RunProductionPass(station, host);
      CheckPass(n, summary, before, Slurp(dayLog.path), totalBefore, passBefore);
    }
    for (size_t i = 0; i < bench_->size(); ++i) bench_->product(i).ClearFaults();
    bench_->ClearSystemFaults();
    CheckTruth(sc_.passes - 1);
  }
  bench_.reset();
  std::error_code ignored;
  if (!std::getenv("ORACLE_KEEP")) fs::remove_all(folder_, ignored);
  else std::printf("kept %s\n", folder_.c_str());
  return findings_;
}

void Run::CheckPass(int passIndex, const station::PassSummary& summary, const std::string& logBefore,
                    const std::string& logAfter, int32_t totalBefore, int32_t passBefore) {
  const std::string at = "pass " + std::to_string(passIndex + 1) + ": ";
  std::vector<bridge::PortRecord> rows;
  // A pass that ended before its workers still shows (and logs) its rows.
  if (summary.started > 0 || summary.logged) {
    for (const bridge::PortRecord& r : pass_->ports.records)
      if (r.present) rows.push_back(r);
  }
  lastRows_ = rows;
  lastLogged_.clear();
  const std::vector<Row> logged = NewRows(logBefore, logAfter);
  const Steps& st = sc_.steps;
  const station::SettingsBlock& s = settings_;

  // Each row's result: Pass only when every chosen step passed.
  for (const bridge::PortRecord& r : rows) {
    const std::string who = at + "product " + std::string(bridge::FieldText(r.usbSerial)) + ": ";
    if (r.result != 1) continue;
    const std::pair<bool, int32_t> chosen[] = {
        {s.EnFWUpdate != 0, r.firmwareStatus},  {st.identity, r.configurationStatus},
        {st.partition, r.partitionStatus},      {st.format, r.formatStatus},
        {st.readWrite, r.readWriteStatus},      {st.copy, r.softwareCopyStatus},
        {st.compare, r.folderCompareStatus},
    };
    for (const auto& [on, status] : chosen)
      if (on && status != bridge::kStepPass) Claim("row result", who + "Pass with a chosen step at " + bridge::StatusText(status));
    // A serial number that does not conform is never written.
    if (st.identity && r.configurationStatus == bridge::kStepPass && !IsHexSerial(std::string(bridge::FieldText(r.logSerial))))
      Claim("serial content", who + "EEPROM Pass with the serial \"" + std::string(bridge::FieldText(r.logSerial)) + "\"");
  }
  if (st.identity && !IsHexSerial(sc_.serial)) {
    for (const bridge::PortRecord& r : rows)
      if (r.configurationStatus == bridge::kStepPass)
        Claim("serial content", at + "identity written from the setting \"" + sc_.serial + "\"");
  }

  // The day log's rows against the window's rows.
  if (summary.logged || !rows.empty()) {
    if (logged.size() != rows.size()) {
      Claim("day log", at + std::to_string(rows.size()) + " rows shown, " + std::to_string(logged.size()) + " logged");
    } else {
      std::multiset<std::vector<std::string>> shown, kept;
      for (const auto& r : rows) shown.insert(StatusCells(r));
      for (const auto& r : logged) kept.insert(StatusCells(r));
      if (shown != kept) Claim("day log", at + "the logged status cells differ from the rows shown");
      lastLogged_ = logged;
    }
  }

  // The yield against the rows: a port counts once it has a result; a port
  // that got no worker (the serials stopped at the maximum before it) has a
  // row of "----" and no count.
  int32_t counted = 0, passed = 0;
  for (const auto& r : rows) {
    counted += r.result != 0 ? 1 : 0;
    passed += r.result == 1 ? 1 : 0;
  }
  if (s.TotalTestCount - totalBefore != counted || s.NumberOfPass - passBefore != passed)
    Claim("yield", at + "yield moved by " + std::to_string(s.TotalTestCount - totalBefore) + "/" +
                       std::to_string(s.NumberOfPass - passBefore) + ", rows " + std::to_string(rows.size()) + "/" +
                       std::to_string(passed));

  // No serial given to two products, across passes.
  for (const bridge::PortRecord& r : rows) {
    if (!st.identity || r.configurationStatus != bridge::kStepPass) continue;
    const std::string serial(bridge::FieldText(r.logSerial));
    const std::string who(bridge::FieldText(r.usbSerial));
    const auto [it, fresh] = serialOwner_.emplace(serial, who);
    if (!fresh && sc_.serialIncrements && it->second != who)
      Claim("serial counter", at + "serial " + serial + " given to " + it->second + " and " + who);
  }
  // The kept counter starts the next pass (or a restarted station) past every serial given.
  const std::string next = IniValue(Slurp(folder_ / station::kSettingsFileName), "String3");
  if (sc_.serialIncrements && IsHexSerial(next) && !serialOwner_.empty()) {
    const std::string highest = serialOwner_.rbegin()->first;
    if (IsHexSerial(highest) && next.size() == highest.size() && next <= highest)
      Claim("serial counter", at + "the settings file keeps " + next + " after " + highest + " was given");
  }
}

void Run::CheckTruth(int passIndex) {
  const std::string at = "pass " + std::to_string(passIndex + 1) + ": ";
  const Steps& st = sc_.steps;
  const station::SettingsBlock& s = settings_;
  for (const bridge::PortRecord& r : lastRows_) {
    sim::Product* p = ProductOf(r);
    const std::string who = at + "product " + std::string(bridge::FieldText(r.usbSerial)) + ": ";
    if (!p) continue;
    // A host that powers it up afresh sees what it now holds.
    p->PowerOff();
    p->PowerOn(0);
    const uint8_t chip = p->config().chipType;

    if (s.EnFWUpdate && r.firmwareStatus == bridge::kStepPass) {
      std::string file = sc_.firmware;
      std::vector<uint8_t> held;
      if (chip == 9) {
        const std::vector<uint8_t> flash = sim::Inspector::Flash(*p);
        // A bare image goes 4 KB up, behind the header block.
        if (flash.size() >= 0x1000 + file.size()) held.assign(flash.begin() + 0x1000, flash.begin() + 0x1000 + file.size());
      } else if (const sim::DownloadFamily* family = sim::FindDownloadFamily(chip)) {
        // The product code: the file's bytes up to its code length.
        held = sim::Inspector::BootedFirmware(*p);
        held.resize(std::min<size_t>(held.size(), family->codeLength));
        file.resize(std::min<size_t>(file.size(), family->codeLength));
      }
      if (!held.empty() || chip == 9 || (chip >= 21 && chip <= 28)) {
        size_t diff = 0;
        while (diff < held.size() && diff < file.size() && held[diff] == static_cast<uint8_t>(file[diff])) ++diff;
        if (held.size() != file.size() || diff != file.size()) {
          char text[96];
          std::snprintf(text, sizeof text, "F/W Pass, the flash differs from the file at file byte 0x%zX", diff);
          Claim("firmware", who + text);
        }
      }
    }

    const sim::DeviceIdentity id = sim::Inspector::Presented(*p);
    // A passed row whose identity was written logs an identity, never the
    // zeros of a read that failed: the serial it was given is in no log else.
    const size_t i = static_cast<size_t>(&r - lastRows_.data());
    if (st.identity && r.result == 1 && r.configurationStatus == bridge::kStepPass && i < lastLogged_.size() &&
        StatusCells(lastLogged_[i]) == StatusCells(r)) {
      const std::vector<std::string> fields = Split(lastLogged_[i].cells[3], '/');
      const bool zeros = fields.size() < 5 || Trim(fields[0]) == "0000" || Trim(fields[4]) == "0000" || Trim(fields[4]).empty();
      if (zeros)
        Claim("day log identity", who + "Pass row logged \"" + lastLogged_[i].cells[3] + "\", the product holds " +
                                      id.serial + ", given " + std::string(bridge::FieldText(r.logSerial)));
    }
    if (st.identity && r.configurationStatus == bridge::kStepPass && IdentityDecoded(chip)) {
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04X/%04X", id.vid, id.pid);
      const std::string want = sc_.vid + "/" + sc_.pid;
      const std::string serial(bridge::FieldText(r.logSerial));
      if (want != ids) Claim("identity", who + "EEPROM Pass, presents " + ids + " not " + want);
      if (id.serial != serial)
        Claim("identity", who + "EEPROM Pass, presents serial \"" + id.serial + "\" not \"" + serial + "\"");
      // The manufacturer string comes from string A or string C, as the
      // layout's source byte says; the product string is string B.
      if ((id.manufacturer != sc_.stringA && id.manufacturer != sc_.stringC) || id.product != sc_.stringB)
        Claim("identity", who + "EEPROM Pass, presents strings \"" + id.manufacturer + "\"/\"" + id.product +
                              "\" not \"" + sc_.stringA + "\" (or \"" + sc_.stringC + "\")/\"" + sc_.stringB + "\"");
    }

    const sim::DiskView disk = sim::Inspector::Disk(*p);
    if (st.partition && r.partitionStatus == bridge::kStepPass) {
      const auto sfdisk = RunTool("sfdisk --dump " + ShellQuote(disk.imagePath));
      if (!disk.bootSignature || disk.partitions.empty() || sfdisk.exitCode != 0)
        Claim("partition", who + "Part. Pass, sfdisk finds no table: " + sfdisk.output.substr(0, 120));
    }
    if (st.format && r.formatStatus == bridge::kStepPass) {
      const std::string fault = FormatFault(disk, sc_.label, folder_);
      if (!fault.empty()) Claim("format", who + "Format Pass, " + fault);
    }
    const char letter = r.driveLetter;
    for (const auto& [on, status, name] : {std::tuple{st.copy, int32_t{r.softwareCopyStatus}, "software copy"},
                                           std::tuple{st.compare, int32_t{r.folderCompareStatus}, "folder compare"}}) {
      if (!on || status != bridge::kStepPass) continue;
      // A volume no longer mounted (pulled, removed) has no file view to read.
      const std::string host = letter ? bench_->HostFolder(letter) : std::string();
      if (host.empty()) continue;
      const auto diff = RunTool("diff -r " + ShellQuote((folder_ / "image").string()) + " " + ShellQuote(host + "/Software"));
      if (host.empty() || diff.exitCode != 0) Claim(name, who + std::string(name) + " Pass, " + (host.empty() ? "no volume" : diff.output.substr(0, 160)));
    }

    // The disk outside what the chosen steps write is as it was: the read/
    // write test and the copy go through the volume's files, only the
    // partition and format steps write the disk's sectors.
    if (!st.partition && !st.format) {
      const size_t index = p->index();
      const uint64_t digest = UserDataDigest(*p);
      if (digest != digests_[index]) {
        std::vector<uint8_t> sector;
        const bool head = sim::Inspector::ReadSectors(*p, 0, 1, &sector) && std::memcmp(sector.data(), &kUserSentinel, 8) == 0;
        Claim("disk outside the steps", who + "no disk step chosen, yet the user sectors changed" +
                                            (head ? std::string() : std::string(" (sector 0 overwritten)")) +
                                            "; row F/W " + bridge::StatusText(r.firmwareStatus) + ", EEPROM " +
                                            bridge::StatusText(r.configurationStatus));
      }
    }
  }
}

}  // namespace

Findings RunFirstProgram(const Scenario& scenario) { return Run(scenario).Go(); }

}  // namespace oracle
