/*
 * Fills a modeless dialog's read-only fields with the details of the port picked in the main
 * window. Open stores the drive letter and either refills a window that already shows or shows it,
 * and the show event then refills it. FormShow asks the device only while no pass or removal owns
 * the devices, and keeps per-port answers for the shows when it may not ask.
 */
#include "station/windows/detail_form.h"

#include <QLineEdit>

#include "station/device_details.h"
#include "station/windows/control_events.h"
#include "station/windows/main_form.h"
#include "ui_detailform.h"

namespace station {

TDetailForm::TDetailForm(TMainForm* mainForm, QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TDetailForm>()), mainForm_(mainForm) {
  ui->setupUi(this);
}

TDetailForm::~TDetailForm() = default;

void TDetailForm::Open(char driveLetter) {
  driveLetter_ = driveLetter;
  // A window that is already visible gets no new show event, so it is refilled here directly.
  if (isVisible()) FormShow();
  else show();
  raise();
  activateWindow();
}

void TDetailForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TDetailForm::FormShow() {
  if (mainForm_ == nullptr) return;
  // No device command while workers or the removal own the devices.
  const int slot = mainForm_->SelectedPort - 1;
  const bool ask = !mainForm_->DeviceWorkRuns();
  DeviceDetails d = CollectDeviceDetails(mainForm_->Pass().ports, slot, driveLetter_, ask);
  // SelectedPort is 0 before the first pick, which gives slot -1; that slot is still passed to the
  // collection but keeps no answers.
  if (slot >= 0 && slot < bridge::kPortCount) KeepDeviceAnswers(d, ask, answers_[static_cast<size_t>(slot)]);
  Ui::TDetailForm& u = *ui;
  const std::pair<QLineEdit*, const std::string*> fields[] = {
      {u.ChipIDEdit, &d.chipId},        {u.ModNumEdit, &d.diskName},         {u.String3Edit, &d.serialNumber},
      {u.VendorIDEdit, &d.vendorId},    {u.ProductIDEdit, &d.productId},     {u.HDCapEdit, &d.capacity},
      {u.DiskLetterEdit, &d.driveLetter}, {u.HDDFWRevEdit, &d.diskFirmware}, {u.FwVerEdit, &d.firmwareVersion},
      {u.SFlashTypeEdit, &d.flashType}, {u.StringAEdit, &d.manufacturer},    {u.StringBEdit, &d.product},
      {u.DeviceTypeEdit, &d.deviceType},
  };
  for (const auto& [edit, text] : fields) SetText(edit, *text);
  u.HDDFWRevEdit->setEnabled(d.diskFirmwareEnabled);
}

}  // namespace station
