/*
 * Decides whether a run may start by going through the checks in a fixed order and stopping at the
 * first refusal, which shows its own message. The result says whether the run may go on and
 * whether the serial-number field should take the focus.
 */
#include "sdkstation/run_settings_check.h"

#include "platform/message_box.h"
#include "platform/text.h"
#include "qvfw/qvfw_api.h"
#include "sdkstation/device_sdk.h"
#include "sdkstation/sdk_pass_state.h"
#include "sdkstation/sdk_production_pass.h"
#include "station/serial_numbers.h"
#include "station/software_copy.h"

namespace sdkstation {

RunCheck CheckRunSettings(const SdkSettingsBlock& s, const RunCheckInput& in) {
  RunCheck check;
  // When no step at all is selected, nothing is checked or shown and mayRun stays false.
  const bool anyStep = in.eraseFlashChecked || s.EnPartition || s.EnFormat || s.EnRWTest || s.EnEEPROMUpdate ||
                       s.EnFWUpdate || s.EnVenderCheck || s.EnUSB30Check || s.EnUSB31Gen2Check || s.EnSWCopy ||
                       s.EnFWCheck || s.EnFolderCompare || in.eraseFlashForDebugChecked;
  if (!anyStep) return check;
  for (const int32_t mode : in.runningModes) {
    // A device not in firmware mode refuses the run when exactly one of the identity and firmware
    // updates is selected. Selecting both, or neither, passes this check.
    if (mode != qvfw::kModeFirmware && (s.EnEEPROMUpdate != 0) != (s.EnFWUpdate != 0)) {
      platform::ShowMessage(kFlashNullMessage);
      return check;
    }
  }
  if (s.EnEEPROMUpdate && in.serialNumber.empty()) {
    (void)platform::MessageBox(kBlankSerialMessage, "Warning", platform::kMbOk | platform::kMbIconWarning);
    check.focusSerialNumber = true;
    return check;
  }
  // A serial number that is written into devices or advanced after the pass
  // holds only the characters a serial may.
  if ((s.EnEEPROMUpdate || in.serialAdvances) && !station::IsSerialText(in.serialNumber, in.serialAToZ)) {
    platform::ShowMessage(station::kSerialContentError);
    check.focusSerialNumber = true;
    return check;
  }
  if (s.EnSWCopy && !station::IsFolder(std::string(platform::FolderPart(in.softwareImagePath)))) {
    platform::ShowMessage(kSoftwareImagePathInvalid);
    return check;
  }
  if ((s.EnFWUpdate || s.EnFWCheck) && FieldText(s.FwFileName).empty()) {
    (void)platform::MessageBox(kFirmwareFileMessage, "Warning", platform::kMbOk);
    return check;
  }
  // Without a firmware update the run may go. With one, the library must confirm that the edit's
  // firmware file suits the first device in its list.
  if (!s.EnFWUpdate || DeviceSdk().QV_CheckLoadBinFileMatch(in.firstDevicePath.c_str(), in.firmwareFile.c_str())) {
    check.mayRun = true;
    return check;
  }
  platform::ShowMessage(kFirmwareNotForAllChips);
  return check;
}

}  // namespace sdkstation
