/*
 * Runs the production steps for one port on its own thread, writing each step's status and the
 * progress into that port's shared record and posting an update after changes. Run goes through
 * erase-only or verify, the speed and firmware checks, the clone or standard update, relink,
 * rescan, standby timer, UFS and the disk steps, and every path finishes in End. One fail_ flag
 * carries failure between steps: most steps do nothing once it is set, and End turns it into the
 * port's result. Library calls that several ports must not make at once are held under the shared
 * locks.
 */
#include "sdkstation/sdk_port_worker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/block_commands.h"
#include "bridge/port_table.h"
#include "bridge/vendor_commands.h"
#include "disk/folder_compare.h"
#include "disk/format_routes.h"
#include "disk/os_version_tests.h"
#include "platform/clock.h"
#include "sdkstation/device_checks.h"
#include "sdkstation/device_relink.h"
#include "sdkstation/device_sdk.h"
#include "sdkstation/disk_checks.h"
#include "station/software_copy.h"

namespace sdkstation {
namespace {

using bridge::kStepFail;
using bridge::kStepOff;
using bridge::kStepPass;
using bridge::kStepRunning;
using bridge::kStepSkipped;
using bridge::kStepUnmatched;

// Drive-letter waits: up to 101 queries a second apart, about 101 s, after a fallback partition
// and before the read/write test. When only the volume label is checked, 11 queries half a second
// apart are made, about 5.5 s.
constexpr int kLetterQueries = 101;
constexpr int kLabelLetterQueries = 11;
constexpr uint32_t kLabelLetterPauseMs = 500;
constexpr uint32_t kLetterPauseMs = 1000;
constexpr uint32_t kAfterEraseMs = 500;
constexpr uint32_t kAfterRescanMs = 1000;
constexpr int kFlushTries = 5;
constexpr int kEndFlushes = 3;
constexpr int kCopyFlushes = 3;
constexpr int kEndPromptCloses = 101;
constexpr uint32_t kEndPromptPauseMs = 2;
constexpr int kFormatPromptSteps = 60;
constexpr int kFormatPromptCredit = 5;
constexpr uint32_t kFormatPromptPauseMs = 50;
// On a link at Gen1 speed or faster, the main read/write test uses at least 256. A first test of
// size 2 always runs before it.
constexpr int kMinimumFastTestSize = 256;
constexpr int kFirstRwTestSize = 2;

class SdkPortWorker {
 public:
  // The label buffer is one byte longer than the most that is copied, so the label stays
  // terminated even when the settings field uses all its bytes. The standby timer starts from the
  // settings and is replaced only when a firmware-only clone reads the product's own value.
  explicit SdkPortWorker(SdkWorkerJob& job)
      : job_(job),
        s_(job.settings),
        pass_(*job.run->pass),
        locks_(*job.run->locks),
        record_(pass_.ports[static_cast<size_t>(job.port)]),
        stages_(job.run->meeting, locks_.RelinkStageLock),
        standbyTimer_(s_.StandbyTimer) {
    std::memcpy(label_.data(), s_.DiskLabel, std::min(sizeof s_.DiskLabel, label_.size() - 1));
  }

  void Run();

 private:
  const char* path() const { return record_.devicePath; }
  const DeviceSdkTable& sdk() const { return DeviceSdk(); }
  void Post() {
    if (job_.postPortUpdate) job_.postPortUpdate();
  }
  void AddProgress(int32_t amount) { record_.progress = record_.progress + amount; }
  // Bundles what the relink helpers need, including this port's m_UpdateSN entry, which the
  // hand-over filled before any worker started.
  RelinkContext Relink() {
    return {pass_.ports, job_.port, s_, locks_, job_.run->meeting, stages_,
            pass_.m_UpdateSN[static_cast<size_t>(job_.port)].data()};
  }
  bool Clone() const { return s_.EnCloneProduct != 0; }
  bool Firmware() const { return s_.EnFWUpdate != 0; }
  bool Identity() const { return s_.EnEEPROMUpdate != 0; }
  bool Qvs87x() const { return record_.qvs87x != 0; }
  // Sets whichever of the firmware and identity statuses the update runs.
  void UpdateStatuses(int32_t status) {
    if (Firmware()) record_.firmwareStatus = status;
    if (Identity()) record_.identityStatus = status;
  }

  // The drive letter as the library maps it now; the field is emptied
  // first, so a failed query never leaves an earlier letter behind.
  bool QueryLetter() {
    std::memset(record_.driveLetter, 0, sizeof record_.driveLetter);
    std::array<char, qvfw::kLetterCapacity + 1> letter{};
    if (sdk().QV_GetMappingLetter(path(), letter.data()) == 0) return false;
    // Copies one byte less than the field, so the letter stays terminated. The query buffer was
    // zeroed and is one byte beyond the library's capacity.
    std::memcpy(record_.driveLetter, letter.data(), sizeof record_.driveLetter - 1);
    return record_.driveLetter[0] != '\0';
  }
  // With pauseFirst, each query comes after a pause, so the first pause always happens. Otherwise
  // it queries at once and pauses only after a miss. Either way it gives up after the given number
  // of queries.
  bool WaitForLetter(int queries, uint32_t pauseMs, bool pauseFirst) {
    for (int i = 0; i < queries; ++i) {
      if (pauseFirst) platform::Sleep(pauseMs);
      if (QueryLetter()) return true;
      if (!pauseFirst) platform::Sleep(pauseMs);
    }
    return false;
  }
  // Built from the letter at call time: letter E and a destination folder Data give E:\Data.
  // Callers use it only once the letter is non-empty.
  std::string Destination() const {
    return std::string(record_.driveLetter) + ":\\" + std::string(FieldText(s_.SwDstFolder));
  }
  // The end step flushes the drive's cache before the cache sync; the copy
  // step syncs first. Neither result is looked at.
  void EndFlushes() {
    (void)bridge::FlushCacheExt(path());
    (void)FlushDiskCache(path());
  }
  void CopyFlushes() {
    (void)FlushDiskCache(path());
    (void)bridge::FlushCacheExt(path());
  }

  bool EraseOnly();
  void Verify();
  bool SpeedCheck(int32_t minimumCode);
  void FirmwareCheck();
  void CloneUpdate();
  void StandardUpdate();
  void RelinkStep();
  void Rescan();
  void CloneStandbyTimer();
  void Ufs();
  void DiskSteps();
  bool OneCallRoutes();
  void FallbackRoutes();
  void ReadWriteTest();
  void SoftwareCopy();
  void FolderCompare();
  void End();

  SdkWorkerJob& job_;
  const SdkSettingsBlock& s_;
  SdkPassState& pass_;
  SdkLocks& locks_;
  SdkPortRecord& record_;
  StageCounter stages_;
  bool fail_ = false;
  int32_t standbyTimer_;
  std::array<char, 81> label_{};
  std::vector<uint8_t> preserve_;
};

// The record is reset and posted at 5% before anything slow begins, so no status from an earlier
// pass remains.
void SdkPortWorker::Run() {
  // Step 1.
  record_.progress = 5;
  record_.finalResult = 0;
  Post();
  record_.ClearStatuses();
  record_.ufsWriteProtect = 0;
  record_.ufsEnabled = 0;
  record_.verifyFlags = 0;
  std::memset(record_.driveLetter, 0, sizeof record_.driveLetter);

  // Erase-only and erase-for-debug runs skip every other step.
  if (s_.EraseFlashForDebug || s_.EraseFlashOnly) {
    fail_ = !EraseOnly();
    return End();
  }
  Verify();
  // A failed speed check ends the worker at once, skipping even the firmware check and the update.
  if (s_.EnUSB30Check && !SpeedCheck(qvfw::kSpeedGen1)) return End();
  if (s_.EnUSB31Gen2Check && !SpeedCheck(qvfw::kSpeedGen2)) return End();
  if (s_.EnFWCheck) FirmwareCheck();
  // A running code mode of 0 fails the port; the guards below then skip the update.
  if (record_.RunningCodeMode == 0) fail_ = true;
  // An identity that never reached the library cannot be written.
  if (!fail_ && Identity() && !pass_.identityHandedOver[static_cast<size_t>(job_.port)]) {
    record_.identityStatus = kStepFail;
    fail_ = true;
  }
  if (!fail_ && Clone() && (Firmware() || Identity())) CloneUpdate();
  if (!fail_ && !Clone()) StandardUpdate();
  // A failure so far goes to the end, past the UFS step too: nothing after
  // the update runs on a port that failed it (or never had a running
  // firmware).
  if (fail_) {
    // The port is counted as skipped for the shared stage counter before End counts whatever
    // stages remain.
    stages_.Count(kStageSkipped);
    return End();
  }
  RelinkStep();
  Rescan();
  CloneStandbyTimer();
  Ufs();
  DiskSteps();
  End();
}

// Step 2.
bool SdkPortWorker::EraseOnly() {
  record_.firmwareStatus = kStepRunning;
  Post();
  bool ok = false;
  // A failed erase counts the erase stage directly. A successful one passes kStageErase to the
  // re-find instead.
  if (sdk().QV_SerialFlashErase(path()) == 0) {
    stages_.Count(kStageErase);
  } else {
    platform::Sleep(kAfterEraseMs);
    ok = ResetAndRefindDevice(Relink(), kStageErase);
  }
  record_.firmwareStatus = ok ? kStepPass : kStepFail;
  return ok;
}

// Step 3.
void SdkPortWorker::Verify() {
  if (s_.EnVenderCheck && !fail_) {
    record_.verifyStatus = kStepRunning;
    int32_t flags = 0;
    // Reads a 16-bit ID and compares it as four upper-case hex digits, so an ID of 0x1a2b matches
    // only the text 1A2B. A failed read counts as a mismatch.
    const auto idMatches = [this](auto entry, const char* expected) {
      uint16_t id = 0;
      if (entry(path(), &id) == 0) return false;
      char text[8];
      std::snprintf(text, sizeof text, "%04X", id);
      return std::string_view(text) == expected;
    };
    // A failed read, or any difference including case, is a mismatch.
    const auto textMatches = [this](auto entry, const char* expected) {
      std::array<char, qvfw::kTextCapacity + 1> text{};
      return entry(path(), text.data()) != 0 && std::string_view(text.data()) == expected;
    };
    const std::string vid(FieldText(s_.VerifyVenderID));
    const std::string pid(FieldText(s_.VerifyProductID));
    const std::string manufacturer(FieldText(s_.VerifyStringA));
    const std::string product(FieldText(s_.VerifyStringB));
    // VID and PID share one flag, so the flags cannot tell which of the two failed.
    if (s_.EnCheckVID && !idMatches(sdk().QV_GetVIDfromOS, vid.c_str())) flags |= bridge::kVerifyVidPid;
    if (s_.EnCheckPID && !idMatches(sdk().QV_GetPIDfromOS, pid.c_str())) flags |= bridge::kVerifyVidPid;
    if (s_.EnCheckManufString && !textMatches(sdk().QV_GetManuStrfromOS, manufacturer.c_str()))
      flags |= bridge::kVerifyManufacturer;
    if (s_.EnCheckUSBProdString && !textMatches(sdk().QV_GetProdStrfromOS, product.c_str()))
      flags |= bridge::kVerifyProduct;
    if (s_.EnCheckDiskName && !VerifyInquiryString(path(), std::string(FieldText(s_.DiskName)).c_str()))
      flags |= bridge::kVerifyDiskName;
    if (s_.EnCheckHDDFwRev && !VerifyDiskFwRev(path(), std::string(FieldText(s_.HDDFwRev)).c_str()))
      flags |= bridge::kVerifyDiskFirmware;
    // Only the label check needs a drive letter. No letter sets its own flag, and because
    // QueryLetter emptied the field, the label compare is then skipped.
    if (s_.EnCheckVolLabel) {
      if (!WaitForLetter(kLabelLetterQueries, kLabelLetterPauseMs, false)) flags |= bridge::kVerifyNoDriveLetter;
      if (record_.driveLetter[0] != '\0') {
        char label[256] = {};
        int kind = 0;
        (void)bridge::GetVolumeFileSystem(record_.driveLetter[0], label, &kind);
        if (std::string_view(label) != FieldText(s_.VolumeLabel)) flags |= bridge::kVerifyVolumeLabel;
      }
    }
    record_.verifyFlags = flags;
    // Every mismatch found is recorded, not just the first, and any flag fails the check.
    fail_ = flags != 0;
    record_.verifyStatus = fail_ ? kStepFail : kStepPass;
  }
  Post();
}

// Steps 4 and 5: false ends the worker.
bool SdkPortWorker::SpeedCheck(int32_t minimumCode) {
  record_.usbSpeedCheckStatus = kStepRunning;
  int speed = 0;
  (void)sdk().QV_GetUSBSpeed(path(), &speed);
  if (speed < minimumCode) {
    // Returns without posting; End posts the final state.
    record_.usbSpeedCheckStatus = kStepFail;
    fail_ = true;
    return false;
  }
  record_.usbSpeedCheckStatus = kStepPass;
  Post();
  return true;
}

// Step 6.
void SdkPortWorker::FirmwareCheck() {
  record_.firmwareCheckStatus = kStepRunning;
  const std::string file(FieldText(s_.FwFileName));
  const bool ok = sdk().QV_CheckChipFW(path(), file.c_str()) != 0;
  record_.firmwareCheckStatus = ok ? kStepPass : kStepFail;
  // Run still continues after a mismatch, but the guards after it skip the update.
  if (!ok) fail_ = true;
  Post();
}

// Step 8.
void SdkPortWorker::CloneUpdate() {
  UpdateStatuses(kStepRunning);
  Post();
  // Zeroed to the library's size on each call. For identity-only clones it carries the customized
  // settings from the preserve call to the clone update.
  preserve_.assign(qvfw::kPreserveBufferSize, 0);
  const int bufferSize = static_cast<int>(preserve_.size());
  bool ok = true;
  // A firmware-only clone keeps its settings in the device and reads the standby timer back for
  // step 13. An identity-only clone copies its settings out into preserve_. With both selected,
  // nothing is preserved here.
  if (Firmware() && !Identity()) {
    ok = sdk().QV_87xPreserveCustomizedSetting(path()) != 0 &&
         sdk().QV_Get87xStandbyTimerbySCSICmd(path(), &standbyTimer_) != 0;
  } else if (Identity() && !Firmware()) {
    ok = sdk().QV_87xPreserveCustomizedSettingEx(path(), preserve_.data(), bufferSize) != 0;
  }
  if (!ok) {
    UpdateStatuses(kStepFail);
    fail_ = true;
    return;
  }

  // Internal-code mode needs no erase, so only the erase stage is counted. Otherwise the device is
  // erased only when it can be found again by its hub, and is then reset and re-found.
  if (record_.RunningCodeMode == qvfw::kModeInternalCode) {
    stages_.Count(kStageErase);
  } else if (!CanRefindByHub(path(), s_)) {
    // Erased, a product that cannot be found again would be left blank.
    stages_.Count(kStageErase);
    fail_ = true;
  } else if (sdk().QV_SerialFlashErase(path()) == 0) {
    stages_.Count(kStageErase);
    fail_ = true;
  } else {
    platform::Sleep(kAfterEraseMs);
    fail_ = !ResetAndRefindDevice(Relink(), kStageErase);
  }
  // A failure in the erase stage shows on the relink status as well as on the update statuses.
  if (fail_) {
    record_.relinkStatus = kStepFail;
    UpdateStatuses(kStepFail);
    return;
  }

  if (Firmware() && !Identity()) {
    ok = sdk().QV_87x_Clone_FWUpdateProgrammingNoCustomizedSetting(path()) != 0;
  } else if (Firmware()) {
    std::lock_guard lock(locks_.FirmwareProgramLock);
    ok = sdk().QV_87x_Clone_FWUpdateProgrammingEX(path()) != 0;
  } else {
    ok = false;
    // EEPROMRetry counts retries: with 2, the update is tried up to 3 times, and a negative value
    // still gives one try.
    for (int attempt = 0; attempt <= std::max(s_.EEPROMRetry, 0) && !ok; ++attempt)
      ok = sdk().QV_87x_Clone_UpdateCustomizedSetting(path(), preserve_.data(), bufferSize) != 0;
  }
  if (!ok) {
    UpdateStatuses(kStepFail);
    fail_ = true;
  }
}

// Step 9.
void SdkPortWorker::StandardUpdate() {
  // A non-87x device still in internal-code mode first gets its table index, a manufacturing
  // update and a re-find by that index. An index of -1, or any failure, stops the update.
  if (record_.RunningCodeMode == qvfw::kModeInternalCode && !Qvs87x()) {
    const int tableIndex = sdk().QV_GetCustomizedSettingTableIndex(path());
    fail_ = tableIndex == -1 || sdk().QV_UpdateMFGOnly(path()) == 0 || !RefindDevice(Relink(), tableIndex);
    if (fail_) {
      UpdateStatuses(kStepFail);
      return;
    }
  }
  bool ok = true;
  // With neither firmware nor identity selected, ok stays true and nothing is written.
  if (Firmware() && !Identity()) {
    record_.firmwareStatus = kStepRunning;
    Post();
    ok = sdk().QV_FWUpdateProgrammingNoCustomizedSetting(path()) != 0;
    record_.firmwareStatus = ok ? kStepPass : kStepFail;
  } else if (Firmware()) {
    UpdateStatuses(kStepRunning);
    Post();
    {
      std::lock_guard lock(locks_.FirmwareProgramLock);
      ok = sdk().QV_FWUpdateProgrammingEX(path()) != 0;
    }
    UpdateStatuses(ok ? kStepPass : kStepFail);
  } else if (Identity()) {
    record_.identityStatus = kStepRunning;
    Post();
    ok = false;
    for (int attempt = 0; attempt <= std::max(s_.EEPROMRetry, 0) && !ok; ++attempt)
      ok = sdk().QV_UpdateCustomizedSetting(path()) != 0;
    record_.identityStatus = ok ? kStepPass : kStepFail;
  }
  if (!ok) fail_ = true;
}

// Step 11.
void SdkPortWorker::RelinkStep() {
  // Non-clone runs add their 10% here, and clone runs add theirs in step 13, so every port that
  // reaches step 11 gets the 10 once.
  if (!Clone()) AddProgress(10);
  Post();
  bool ok = true;
  // Clone runs always relink after the update; other runs relink only with MPPortReset. The stage
  // passed is firmware when firmware was written, and identity when only identity was.
  if (Clone() && Identity()) {
    ok = QV_RelinkEx(Relink(), kStageFirmware, true);
    if (!ok) record_.identityStatus = kStepFail;
  } else if (Clone() && Firmware()) {
    ok = ResetAndRefindDevice(Relink(), kStageFirmware);
    if (!ok) record_.firmwareStatus = kStepFail;
  } else if (s_.MPPortReset && Firmware()) {
    ok = QV_RelinkEx(Relink(), kStageFirmware, Identity());
  } else if (s_.MPPortReset && Identity()) {
    ok = QV_RelinkEx(Relink(), kStageIdentity, true);
  } else {
    // Without a relink the status is skipped and fail_ is left as it is.
    record_.relinkStatus = kStepSkipped;
    return;
  }
  record_.relinkStatus = ok ? kStepPass : kStepFail;
  if (!ok) fail_ = true;
}

// Step 12.
void SdkPortWorker::Rescan() {
  // Only when no port reset was made, and for a device that is neither in firmware mode nor 87x:
  // the disk rescan runs under RescanLock, followed by a 1 s pause.
  if (!fail_ && !s_.MPPortReset && record_.RunningCodeMode != qvfw::kModeFirmware && !Qvs87x()) {
    (void)QV_RescanDisk(locks_.RescanLock);
    platform::Sleep(kAfterRescanMs);
  }
  Post();
}

// Step 13.
void SdkPortWorker::CloneStandbyTimer() {
  if (!fail_ && Clone() && (Firmware() || Identity())) {
    // For a firmware-only clone this writes back the timer read in step 8. Otherwise it writes the
    // settings' StandbyTimer, which standbyTimer_ was given at construction.
    const bool ok = sdk().QV_Update87xStandbyTimer(path(), standbyTimer_) != 0;
    // This outcome overwrites the update statuses, so a clone's firmware or identity status passes
    // only when this write succeeds.
    UpdateStatuses(ok ? kStepPass : kStepFail);
    if (!ok) fail_ = true;
  }
  if (Clone()) AddProgress(10);
  Post();
}

// Step 14, after the relink whatever it gave; a port whose update failed
// went to the end and only counts this stage there.
void SdkPortWorker::Ufs() {
  const UfsOutcome ufs = EnableUfsLun(Relink());
  if (ufs.enabled) record_.ufsEnabled = 1;
  // A failed relink may have left the product off the bus: it cannot pass.
  // A unit that merely stays disabled is left to the disk steps.
  if (ufs.relinkFailed) fail_ = true;
  // Only a UFS unit is asked about write protection. A failed query fails nothing, but reported
  // protection fails the port and flags it for the end-of-pass notice.
  if (ufs.ufs) {
    int writeProtected = 0;
    if (sdk().QV_CheckWriteProtect(path(), &writeProtected) != 0 && writeProtected != 0) {
      record_.ufsWriteProtect = 1;
      fail_ = true;
    }
  }
  Post();
}

// Step 15.
void SdkPortWorker::DiskSteps() {
  const bool partition = s_.EnPartition != 0;
  const bool format = s_.EnFormat != 0;
  // QV_FormatUnit runs once before any partition or format route. Its failure marks the partition
  // status when partitioning is selected, and the format status otherwise.
  if (!fail_ && (partition || format)) {
    SharedWord<int32_t>& status = partition ? record_.partitionStatus : record_.formatStatus;
    status = kStepRunning;
    Post();
    if (sdk().QV_FormatUnit(path()) == 0) {
      status = kStepFail;
      fail_ = true;
    }
  }
  // The fallback runs only when nothing failed and the one-call routes did not succeed. Otherwise
  // the whole 60% for the disk work is added here, the same as the fallback's 25 plus 35.
  const bool done = !fail_ && OneCallRoutes();
  if (!fail_ && !done && (partition || format)) {
    FallbackRoutes();
  } else {
    AddProgress(60);
    Post();
  }
  // These three steps run even after a failure, because each checks fail_ itself. The read/write
  // step still adds its 10%.
  ReadWriteTest();
  SoftwareCopy();
  FolderCompare();
}

// The one-call partition and format routes; true when one of them did it.
bool SdkPortWorker::OneCallRoutes() {
  const bool partition = s_.EnPartition != 0;
  const bool format = s_.EnFormat != 0;
  const char* label = label_.data();
  const int table = s_.nPartitionTblFmt;
  const int fs = s_.DiskFormat;
  const int unit = s_.AllocationUnitSize;
  const int quick = s_.EnQuickFormat;
  bool done = false;
  if (partition && !format) {
    record_.partitionStatus = kStepRunning;
    Post();
    done = sdk().QV_Partition_LBA(path(), table, table, 1) != 0;
    // A failed route leaves the status at running, and FallbackRoutes then sets it.
    if (done) record_.partitionStatus = kStepPass;
  } else if (format && !partition) {
    record_.formatStatus = kStepRunning;
    Post();
    // NTFS skips the LBA route. Each later route is tried only while the earlier ones failed: LBA,
    // then FormatCOM, then WindowsAPI.
    if (fs != qvfw::kFileSystemNtfs) done = sdk().QV_Format_LBA(path(), label, fs, unit, quick, 1) != 0;
    if (!done) done = sdk().QV_Format_FormatCOM(path(), label, fs, unit, quick, 0) != 0;
    if (!done) done = sdk().QV_Format_WindowsAPI(path(), label, fs, unit, quick, 0) != 0;
    if (done) record_.formatStatus = kStepPass;
  } else if (partition && format) {
    record_.partitionStatus = kStepRunning;
    record_.formatStatus = kStepRunning;
    Post();
    if (fs != qvfw::kFileSystemNtfs)
      done = sdk().QV_Partition_LBA_Format_LBA(path(), table, label, fs, unit, quick, table, 1) != 0;
    if (!done)
      done = sdk().QV_Partition_LBA_Format_FormatCOM(path(), table, label, fs, unit, quick, table, 1, 0) != 0;
    if (!done)
      done = sdk().QV_Partition_LBA_Format_WindowsAPI(path(), table, label, fs, unit, quick, table, 1, 0) != 0;
    if (done) {
      record_.partitionStatus = kStepPass;
      record_.formatStatus = kStepPass;
    }
  }
  return done;
}

void SdkPortWorker::FallbackRoutes() {
  // The label buffer is refilled from the settings, and its last byte stays zero.
  std::memcpy(label_.data(), s_.DiskLabel, std::min(sizeof s_.DiskLabel, label_.size() - 1));
  if (s_.EnPartition) {
    record_.partitionStatus = kStepRunning;
    Post();
    int ok = 0;
    {
      std::lock_guard lock(locks_.PartitionLock);
      ok = sdk().QV_DiskPartition(path(), s_.nPartitionTblFmt, s_.nPartitionTblFmt);
    }
    // A partition passes only when the library reports success and a drive letter appears within
    // about 101 s. The letter stays in the record for the format and the later steps.
    if (ok && WaitForLetter(kLetterQueries, kLetterPauseMs, true)) {
      record_.partitionStatus = kStepPass;
    } else {
      record_.partitionStatus = kStepFail;
      fail_ = true;
    }
  }
  AddProgress(25);
  Post();
  // A failed partition fails the selected format without trying it.
  if (fail_ && s_.EnFormat) record_.formatStatus = kStepFail;
  if (!fail_ && s_.EnFormat) {
    // With no letter yet, one rescan and one query are tried, and the format runs whatever that
    // query gives.
    if (record_.driveLetter[0] == '\0') {
      (void)QV_RescanDisk(locks_.RescanLock);
      (void)QueryLetter();
    }
    record_.formatStatus = kStepRunning;
    Post();
    int ok = 0;
    {
      std::lock_guard lock(locks_.FormatLock);
      ok = sdk().QV_DiskFormat(path(), s_.DiskFormat, label_.data(), s_.FmtSecPerClus);
    }
    if (ok) {
      const uint64_t free = bridge::GetDriveFreeSpace(path());
      record_.freeBytes = free;
      // A format that works but leaves free space outside the range is marked unmatched, which
      // fails the port.
      if (s_.EnFreeSpaceCheck && !CheckFreeSpaceRange(path(), s_.FreeSpace, s_.FreeSpaceRange)) {
        record_.formatStatus = kStepUnmatched;
        fail_ = true;
      } else {
        record_.formatStatus = kStepPass;
      }
      // Close the system's format prompts that a new partition brings up.
      for (int steps = kFormatPromptSteps; s_.EnPartition && steps > 0; --steps) {
        // Each closed prompt uses 5 steps on top of the loop's own. If every round closes one, the
        // loop ends after 10 rounds; if none are found, it runs 60 rounds of 50 ms, about 3 s.
        if (disk::CloseFormatPrompt()) steps -= kFormatPromptCredit;
        platform::Sleep(kFormatPromptPauseMs);
      }
    } else {
      record_.formatStatus = kStepFail;
      fail_ = true;
    }
    AddProgress(35);
    Post();
  }
}

// Step 15.5.
void SdkPortWorker::ReadWriteTest() {
  if (!fail_ && s_.EnRWTest) {
    record_.readWriteStatus = kStepRunning;
    Post();
    // Without a drive letter there is no volume to test: the step fails.
    int32_t status = kStepFail;
    if (WaitForLetter(kLetterQueries, kLetterPauseMs, true)) {
      float read = 0;
      float write = 0;
      bool ok = false;
      {
        std::lock_guard lock(locks_.RWTestLock);
        // A short test of size 2 with no pattern runs first. Only if it passes is the speed read
        // and the main test run with the pass's first pattern page, again under the lock.
        ok = sdk().QV_DiskRWTest(path(), &read, &write, kFirstRwTestSize, nullptr) != 0;
      }
      if (ok) {
        int speed = 0;
        (void)sdk().QV_GetUSBSpeed(path(), &speed);
        // At Gen1 speed or faster, a configured size of 64 becomes 256 while 1024 stays 1024. A
        // slower link, or a failed speed query, uses the configured size as it is.
        const int size = speed >= qvfw::kSpeedGen1 ? std::max(s_.RWDataSize, kMinimumFastTestSize) : s_.RWDataSize;
        read = 0;
        write = 0;
        std::lock_guard lock(locks_.RWTestLock);
        ok = sdk().QV_DiskRWTest(path(), &read, &write, size, job_.run->pattern) != 0;
      }
      // Both flushes every round; the rounds end once either was taken.
      for (int i = 0; i < kFlushTries; ++i) {
        const bool synchronized = FlushDiskCache(path()) != 0;
        const bool flushed = bridge::FlushCacheExt(path()) != 0;
        if (synchronized || flushed) break;
      }
      if (ok) {
        // Speeds are scaled by PerfShift both for the record and for the limit check: a read of
        // 20.0 with a shift of 1.5 is stored and checked as 30.
        record_.readSpeed = read * s_.PerfShift;
        record_.writeSpeed = write * s_.PerfShift;
        record_.freeBytes = bridge::GetDriveFreeSpace(path());
        status = kStepPass;
        // Out-of-range free space gives unmatched, which still fails the port. The speed limits
        // below can turn either result into a fail.
        if (s_.EnFreeSpaceCheck && !CheckFreeSpaceRange(path(), s_.FreeSpace, s_.FreeSpaceRange)) status = kStepUnmatched;
        // The limits apply only when both are set.
        const bool limits = s_.USBReadPerformance > 0 && s_.USBWritePerformance > 0;
        // Both scaled speeds must reach their limits; one speed short of its limit fails the step.
        if (limits && !(read * s_.PerfShift >= static_cast<float>(s_.USBReadPerformance) &&
                        write * s_.PerfShift >= static_cast<float>(s_.USBWritePerformance)))
          status = kStepFail;
      }
    }
    record_.readWriteStatus = status;
    if (status != kStepPass) fail_ = true;
  }
  AddProgress(10);
  Post();
}

// Step 15.6.
void SdkPortWorker::SoftwareCopy() {
  if (s_.EnSWCopy && !fail_) {
    // The letter can be empty when no earlier step found it. Only one query is made here, with no
    // wait.
    if (record_.driveLetter[0] == '\0') (void)QueryLetter();
    const std::string destination = Destination();
    record_.softwareCopyStatus = kStepRunning;
    Post();
    if (record_.driveLetter[0] != '\0' &&
        station::CopySoftwareImage(FieldText(s_.SwImgPath), destination)) {
      record_.softwareCopyStatus = kStepPass;
      for (int i = 0; i < kCopyFlushes; ++i) CopyFlushes();
    } else {
      record_.softwareCopyStatus = kStepFail;
      fail_ = true;
    }
    AddProgress(5);
    Post();
  }
}

// Step 15.7.
void SdkPortWorker::FolderCompare() {
  // Runs only when the job marks folder comparison usable. The expected folder and file counts
  // come from the settings block, which the pass filled before the workers started.
  if (s_.EnFolderCompare && job_.folderCompareUsable && !fail_) {
    const std::string source = station::CompareSource(FieldText(s_.SwImgPath));
    record_.folderCompareStatus = kStepRunning;
    disk::FolderCounts counts{s_.FolderCount, s_.FileCount};
    const bool ok = record_.driveLetter[0] != '\0' &&
                    disk::VerifyCopiedFolder(source.c_str(), Destination().c_str(), s_.bAdvenceCompare, counts);
    record_.folderCompareStatus = ok ? kStepPass : kStepFail;
    if (!ok) fail_ = true;
    AddProgress(5);
    Post();
  }
}

// Step 16: every path ends here.
void SdkPortWorker::End() {
  // Counts every stage this port has not reached, whichever path led here.
  stages_.CountRemaining();
  // On these Windows versions, a format prompt is closed once; with partitioning selected, it is
  // closed 100 more times, 2 ms apart.
  if (disk::IsWindows7Through81() || disk::IsWindows8Or81() || disk::IsWindows10()) {
    (void)disk::CloseFormatPrompt();
    for (int i = 1; s_.EnPartition && i < kEndPromptCloses; ++i) {
      platform::Sleep(kEndPromptPauseMs);
      (void)disk::CloseFormatPrompt();
    }
  }
  // Three rounds of flush then sync run whatever the result.
  for (int i = 0; i < kEndFlushes; ++i) EndFlushes();
  // Both result fields get the same value, and the 100% progress is posted last.
  const int32_t result = fail_ ? kStepFail : kStepPass;
  record_.result = result;
  record_.finalResult = result;
  record_.progress = 100;
  Post();
}

}  // namespace

// The job lives until Run returns; the worker keeps references to it and to its settings copy.
uint32_t PortWorkerThread(std::unique_ptr<SdkWorkerJob> job) {
  SdkPortWorker(*job).Run();
  return 0;
}

}  // namespace sdkstation
