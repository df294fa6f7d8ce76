/*
 * Runs one scenario through the second station program against a simulated bench and collects
 * every claim that the bench contradicts. It sets up a scratch program folder, a message box sink,
 * a manual clock, a fixed local time and a backend, then builds the settings block from the
 * scenario's steps. START's settings check decides whether any pass runs. Each pass lists the
 * devices, hands over the identity, runs the production pass through a headless Host, and checks
 * the row results, serials and yield counters. After the last pass, each product is power-cycled
 * and its identity and disk are checked.
 */
#include "tests/oracle/sdk_program.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "platform/program_folder.h"
#include "qvfw/qvfw_api.h"
#include "sdkstation/device_listing.h"
#include "sdkstation/device_sdk.h"
#include "sdkstation/device_serials.h"
#include "sdkstation/identity_handover.h"
#include "sdkstation/run_settings_check.h"
#include "sdkstation/sdk_production_pass.h"
#include "sdkstation/sdk_settings_file.h"
#include "sdkstation/sdk_yield.h"
#include "sim/bench.h"
#include "sim/disk_image.h"
#include "sim/emulated_bridge.h"
#include "sim/product_truth.h"
#include "station/day_log.h"
#include "station/station_messages.h"

namespace oracle {
namespace {

namespace fs = std::filesystem;


// The pass's host hooks for a run with no window: only WaitUntil does work, and the rest do
// nothing.
class Host : public sdkstation::SdkPassHost {
 public:
  Host(platform::MessageQueue& queue, const sdkstation::SdkPassControls& controls) : queue_(queue), controls_(controls) {}
  void BeginWait(bool) override {}
  sdkstation::SdkPassControls Controls() override { return controls_; }
  // Pumps the queue until the pass reports done. The port updates the pass posts are only handled
  // here, so without this loop the counts would never be recounted during a pass.
  void WaitUntil(const std::function<bool()>& done) override {
    while (!done()) {
      queue_.Wait();
      queue_.Dispatch();
    }
  }
  void EndWait() override {}
  void ShowResult(bool) override {}
  void SafeRemoveAll(const std::vector<std::string>&) override {}

 private:
  platform::MessageQueue& queue_;
  sdkstation::SdkPassControls controls_;
};

class Boxes : public platform::MessageBoxSink {
 public:
  // Answers every box with the default for its flags, so no box ever waits for an operator.
  int Show(const std::string&, const std::string&, uint32_t flags) override { return platform::DefaultAnswer(flags); }
};

}  // namespace

Findings RunSdkProgram(const Scenario& sc) {
  Findings findings;
  const auto claim = [&](const std::string& check, const std::string& detail) { findings.push_back({check, detail}); };
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/kestrova_oracle_sdk.XXXXXX";
  if (!::mkdtemp(pattern)) return {{"setup", "no scratch folder"}};
  const fs::path folder = pattern;
  std::error_code ignored;
  // Copy errors are ignored; a missing library then shows up as the bind failure below.
  fs::copy_file(QVFW_LIBRARY, folder / "QVFWUpdateDll.so", ignored);
  const platform::ScopedProgramFolder programFolder(folder.string());
  Boxes boxes;
  const platform::ScopedMessageBoxSink boxScope(&boxes);
  const platform::ScopedManualClock clock;
  // Pins local time so that the day log name built below matches the day the passes run on.
  platform::SetLocalTime(kPassDayUnixMs);

  std::string error;
  std::shared_ptr<sim::Bench> bench = MakeBench(sc, folder, &error);
  if (!bench) return {{"setup", error}};
  {
    const platform::ScopedBackend backend(bench);
    const std::vector<uint64_t> digests = PrepareBench(sc, *bench, folder);
    std::ofstream(folder / "Kestrova.ini", std::ios::binary) << "";

    const platform::Module module = sdkstation::BindDeviceSdk();
    if (module == nullptr) return {{"setup", "the device library does not bind"}};
    auto pass = std::make_unique<sdkstation::SdkPassState>();
    // Starts from a zeroed block and sets only the fields this run needs.
    sdkstation::SdkSettingsBlock s = sdkstation::ZeroedSdkSettingsBlock();
    s.EnEEPROMUpdate = sc.steps.identity;
    s.MPPortReset = sc.steps.reset;
    s.MPResetWait = 10;
    s.EnPartition = sc.steps.partition;
    s.EnFormat = sc.steps.format;
    s.EnRWTest = sc.steps.readWrite;
    s.EnSWCopy = sc.steps.copy;
    s.EnFolderCompare = sc.steps.compare;
    s.DiskFormat = qvfw::kFileSystemFat32;
    s.AllocationUnitSize = 4096;
    s.EnQuickFormat = 1;
    s.RWDataSize = 1;
    s.PerfShift = 1;
    station::SetFieldText(s.DiskLabel, sc.label);
    station::SetFieldText(s.SwDstFolder, "Software");
    station::SetFieldText(s.SwImgPath, (folder / "image").string() + "\\*.*");

    station::DayLog log;
    log.name = station::MakeDayLogName((folder / "log").string(), 2024, 1, 31);
    log.number = 0;
    log.path = log.name.Path(0);
    sdkstation::SdkLocks locks;
    sdkstation::SdkRun run;
    station::PatternPages patterns;
    platform::ManualResetEvent passEvent(false);
    std::array<platform::Handle, sdkstation::kSdkPortCount> threads;
    threads.fill(platform::kInvalidHandle);
    const auto queue = std::make_shared<platform::MessageQueue>();
    sdkstation::DeviceList list;
    int32_t attached = 0;
    // A dispatched port update recounts the pass results into attached and the yield fields of s.
    queue->SetHandler(station::kWmPortUpdate, [&] { sdkstation::CountSdkResults(pass->ports, attached, s); });
    std::string serial = sc.serial;
    // Serial to the index of the first port that received it, kept across passes.
    std::map<std::string, std::string> given;
    // START's own check of the settings it is to run with: a refusal runs no pass.
    sdkstation::RunCheckInput startInput;
    startInput.serialNumber = serial;
    startInput.serialAdvances = sc.serialIncrements;
    startInput.softwareImagePath = (folder / "image").string() + "\\*.*";
    // A refusal skips every pass and leaves findings empty.
    const bool startRefused = !sdkstation::CheckRunSettings(s, startInput).mayRun;
    for (int n = 0; n < sc.passes && !startRefused; ++n) {
      const std::string at = "sdk pass " + std::to_string(n + 1) + ": ";
      int64_t freeSpace = 0;
      // Fills list and attached; the pass loop below reads only the first attached ports.
      static_cast<void>(sdkstation::ListAttachedDevices(list, pass->ports, attached, freeSpace));
      static_cast<void>(sdkstation::DeviceSdk().QV_InitialCustomizedSettingTable());
      sdkstation::IdentityControls identity;
      identity.updateVid = identity.updatePid = identity.updateDeviceString = true;
      identity.vendorId = sc.vid;
      identity.productId = sc.pid;
      identity.serialNumber = serial;
      identity.stringB = sc.stringB;
      identity.stringC = sc.stringC;
      identity.autoIncrement = sc.serialIncrements;
      sdkstation::HandOverIdentity(list, attached, identity, *pass);
      // Computed before the pass and handed to it as the serial to save, but only when it differs
      // from the current one.
      const std::string next = sdkstation::AdvanceSerialNumber(serial, attached, sc.serialIncrements);
      sdkstation::SdkPassControls controls;
      controls.softwareImagePath = (folder / "image").string() + "\\*.*";
      controls.folderCompareUsable = true;
      controls.log.vendorId = sc.vid;
      controls.log.productId = sc.pid;
      controls.log.serialNumber = serial;
      controls.log.stringB = sc.stringB;
      controls.log.stringC = sc.stringC;
      controls.log.autoIncrement = sc.serialIncrements;
      Host host(*queue, controls);
      // Yield before the pass, compared at the end with the rows actually counted.
      const int32_t totalBefore = s.TotalTestCount, passBefore = s.NumberOfPass;
      sdkstation::SdkStationPass station{*pass, locks, s, attached, log, passEvent, run, patterns,
                                         [queue] { queue->Post(station::kWmPortUpdate); }, threads,
                                         (folder / "Kestrova.ini").string(), next != serial ? next : std::string()};
      const sdkstation::SdkPassSummary summary = sdkstation::RunProductionPass(station, host);
      // Handles updates still queued after the pass, so the yield is final before it is compared.
      queue->Dispatch();
      const bool last = n + 1 == sc.passes;
      int32_t rows = 0, passed = 0;
      // No rows are counted when the pass started no port.
      for (int i = 0; i < attached && summary.started > 0; ++i) {
        const sdkstation::SdkPortRecord& r = pass->ports[static_cast<size_t>(i)];
        ++rows;
        passed += r.result == 1 ? 1 : 0;
        const std::string serialGiven(pass->m_UpdateSN[static_cast<size_t>(i)].data());
        const std::string who = at + "port " + std::to_string(i) + ": ";
        if (r.result == 1) {
          const std::pair<bool, int32_t> chosen[] = {
              {sc.steps.identity, r.identityStatus}, {sc.steps.partition, r.partitionStatus},
              {sc.steps.format, r.formatStatus},     {sc.steps.readWrite, r.readWriteStatus},
              {sc.steps.copy, r.softwareCopyStatus}, {sc.steps.compare, r.folderCompareStatus}};
          // A row reported as passed must show Pass for every step that was chosen.
          for (const auto& [on, status] : chosen)
            if (on && status != bridge::kStepPass) claim("row result", who + "Pass with a chosen step at " + bridge::StatusText(status));
        }
        if (sc.steps.identity && r.identityStatus == bridge::kStepPass) {
          if (!IsHexSerial(serialGiven)) claim("serial content", who + "identity Pass with the serial \"" + serialGiven + "\"");
          // emplace keeps the first port. A repeat is flagged only when serials increment and the
          // earlier holder was a different port index.
          const auto [it, fresh] = given.emplace(serialGiven, std::to_string(i));
          if (!fresh && sc.serialIncrements && it->second != std::to_string(i))
            claim("serial counter", who + "serial " + serialGiven + " given twice");
        }
        // The bench's own state is checked only after the last pass.
        if (!last) continue;
        // The truth after the last pass.
        sim::Product* p = nullptr;
        // One hub, one port per product: the port names it.
        for (size_t k = 0; k < bench->size(); ++k)
          if (static_cast<int32_t>(bench->product(k).hubPort()) == r.hubPort) p = &bench->product(k);
        if (!p) continue;
        const std::string whose = who + p->config().name + ": ";
        // Drops armed faults and power-cycles the product, so the inspector reads what it presents
        // after a reset, not a faulted reply.
        p->ClearFaults();
        p->PowerOff();
        p->PowerOn(0);
        if (sc.steps.identity && r.identityStatus == bridge::kStepPass && IdentityDecoded(p->config().chipType)) {
          const sim::DeviceIdentity id = sim::Inspector::Presented(*p);
          char ids[16];
          // Uppercase, zero-padded hexadecimal, the same form Hex gives the scenario's vid and
          // pid, so a plain string comparison works.
          std::snprintf(ids, sizeof ids, "%04X/%04X", id.vid, id.pid);
          if (sc.vid + "/" + sc.pid != ids) claim("identity", whose + "identity Pass, presents " + ids + " not " + sc.vid + "/" + sc.pid);
          if (id.serial != serialGiven) claim("identity", whose + "identity Pass, presents serial \"" + id.serial + "\" not \"" + serialGiven + "\"");
        }
        const sim::DiskView disk = sim::Inspector::Disk(*p);
        if (sc.steps.format && r.formatStatus == bridge::kStepPass) {
          const std::string fault = FormatFault(disk, sc.label, folder);
          if (!fault.empty())
            claim("format", whose + "Format Pass, " + fault + " (drive " + std::string(r.driveLetter) + ", relink " +
                                bridge::StatusText(r.relinkStatus) + ", copy " + bridge::StatusText(r.softwareCopyStatus) +
                                ", result " + std::to_string(r.result) + ")");
        }
        // Only the partition and format steps write the disk's sectors.
        if (!sc.steps.partition && !sc.steps.format) {
          // Compared with the digest PrepareBench took before any pass.
          if (UserDataDigest(*p) != digests[p->index()])
            claim("disk outside the steps", whose + "no disk step chosen, yet the user sectors changed");
        }
      }
      // Both yield counters must move by exactly the rows and passes counted above.
      if (s.TotalTestCount - totalBefore != rows || s.NumberOfPass - passBefore != passed)
        claim("yield", at + "yield moved by " + std::to_string(s.TotalTestCount - totalBefore) + "/" +
                           std::to_string(s.NumberOfPass - passBefore) + ", rows " + std::to_string(rows) + "/" + std::to_string(passed));
      // A pass that was not kept ends the run; otherwise the serial advances as START does.
      if (!summary.kept) break;
      serial = next;  // as START advances it after the pass
    }
    for (size_t i = 0; i < bench->size(); ++i) bench->product(i).ClearFaults();
    bench->ClearSystemFaults();
    (void)sdkstation::UnbindDeviceSdk(module);
  }
  // Released before removal, since the disk images live in the folder; setting ORACLE_KEEP leaves
  // the folder for inspection.
  bench.reset();
  if (!std::getenv("ORACLE_KEEP")) fs::remove_all(folder, ignored);
  return findings;
}

}  // namespace oracle
