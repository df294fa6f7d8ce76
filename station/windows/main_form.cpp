// The main window's start-up, its event bindings and the pieces every part
// of it uses (status bar, port nodes, yield, focus).
#include "station/windows/main_form.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QSocketNotifier>
#include <QStyle>
#include <QTreeWidgetItem>

#include <iterator>
#include <stdexcept>

#include "disk/os_version_tests.h"
#include "platform/local_time.h"
#include "platform/program_folder.h"
#include "station/windows/clock_timer.h"
#include "station/windows/control_events.h"
#include "station/windows/message_pump.h"
#include "station/windows/pass_form.h"
#include "station/windows/port_views.h"
#include "station/windows/settings_dialogs.h"
#include "ui_mainform.h"

namespace station {
namespace {

// Interval handed to the ClockTimer behind Timer_EPP, in milliseconds (10 s), which runs
// Timer_EPPTimer.
constexpr uint32_t kEppReminderMs = 10000;

}  // namespace

TMainForm::TMainForm(QWidget* owner)
    : QMainWindow(owner), queue_(std::make_shared<platform::MessageQueue>()), ui(std::make_unique<Ui::TMainForm>()) {
  ui->setupUi(this);
  // Before anything can show a box: its loop may draw the rows and the
  // progress that a refresh posted.
  SetUpStatusBar();
  // The wait panel gets this window's queue, so its frames are dispatched on this thread along
  // with the other posted messages.
  waitPanel_ = std::make_unique<WaitPanel>(ui->WaitPanel, ui->PaintBox1, ui->Image1, queue_);
  messages_ = new WindowMessagePump(this, [this](const platform::WindowMessage& m) { Dispatch(m); });
  // Posted messages reach this thread through the event loop: the queue's
  // descriptor wakes it, and each wake runs what is waiting.
  queueNotifier_ = new QSocketNotifier(queue_->WakeDescriptor(), QSocketNotifier::Read, this);
  connect(queueNotifier_, &QSocketNotifier::activated, this, [this] { queue_->Dispatch(); });
  // A port update read from the queue becomes a Qt event sent at once to this window, and event()
  // passes it on to Dispatch.
  queue_->SetHandler(kWmPortUpdate, [this] {
    QEvent update(static_cast<QEvent::Type>(kWmPortUpdate));
    QCoreApplication::sendEvent(this, &update);
  });
  // Every event of the application passes this window's eventFilter first, so keys typed anywhere
  // in it reach the key preview.
  qApp->installEventFilter(this);
  Timer_EPP = new ClockTimer(this, kEppReminderMs, [this] { Timer_EPPTimer(); });
  Timer_EPP->setObjectName("Timer_EPP");
  Timer_EPP->Start();
  AddPortNodes(ui->TreeView1, bridge::kPortCount);
  SetUpSettingsDialogs(OpenDialog1, SaveDialog1);
  SetPortListColumnWidths(ui->ListView1);
  BindEvents();

  win2000_ = disk::IsWindows2000();
  winVista_ = disk::IsWindowsVista();
  // exFAT joins the format choices only when the disk layer reports that it is offered.
  if (disk::IsExFatOffered()) ui->FmtTypeComboBox->addItem("exFAT");

  // The mode and the settings block are reset before the settings file is loaded, so values it
  // does not set start from zero.
  interleaveMode_ = kInterleaveNoQvs646;
  settings_ = ZeroedSettingsBlock();
  iniPath_ = DefaultIniPath();
  LoadSettingsFile(iniPath_);
  // Read after the load, because the option comes from the settings file.
  if (Options().MPPellmarCustomer != 0) setWindowTitle(windowTitle() + " for Pellmar On-board Customers");

  chipClassCode_ = 0;
  // With the Type-C option off, the first scan runs here, before the log and the RD Version lock;
  // with it on, it waits until after them.
  if (settings_.EnEPPTypeC == 0) RefreshDeviceList();

  // The pass event is created before the first pass can wait on it.
  PassEndEvent = std::make_unique<platform::ManualResetEvent>(false);
  dayLog_.rollOverSize = kDayLogRollOverSize;
  // A failed log folder ends construction, so no half-built window is left running.
  if (!EnsureLogFolder()) throw std::runtime_error("Cannot create log directory.");
  ChooseDayLog();
  RDCheckClick();
  if (settings_.EnEPPTypeC != 0) RefreshDeviceList();
  // No run counts as active when FormCreate starts.
  runActive_ = 0;
  FormCreate();
}

// Several controls share one handler: the edits and check boxes pass themselves as the sender,
// both start buttons run ExecuteBtnClick, and the button, list and tree double-clicks all run
// DblClickBtnClick.
void TMainForm::BindEvents() {
  Ui::TMainForm& u = *ui;
  OnClick(u.RefreshBtn, [this] { RefreshBtnClick(); });
  OnClick(u.INILoadBtn, [this] { INILoadBtnClick(); });
  OnClick(u.INISaveBtn, [this] { INISaveBtnClick(); });
  OnClick(u.LoadFWButton, [this] { LoadFWButtonClick(); });
  OnClick(u.ResetYieldBtn, [this] { ResetYieldBtnClick(); });
  OnClick(u.EEPROMCheckBox, [this] { EEPROM_Update_Checked(); });
  OnClick(u.FormatCheckBox, [this] { Format_Checked(); });
  OnChange(u.FmtTypeComboBox, [this] { FFsFmtChange(); });
  OnChange(u.VolumeLabeledEdit, [this] { FFsFmtChange(); });
  for (QCheckBox* box : {u.FWUpdateCheckBox, u.FWCheckBox}) OnClick(box, [this, box] { FWUpdateCheckBoxClick(box); });
  OnChange(u.Q646FlashComboBox, [this] { Q646FlashTypeChange(); });
  for (QLineEdit* edit : {u.StringAEdit, u.StringBEdit, u.String3Edit, u.VendorStrEdit, u.ProdStrEdit})
    OnChange(edit, [this, edit] { StringAEditChange(edit); });
  for (QLineEdit* edit : {u.VendorIDEdit, u.ProductIDEdit}) OnChange(edit, [this, edit] { VenderIDEditChange(edit); });
  for (QLineEdit* edit : {u.VendorIDEdit, u.ProductIDEdit, u.vfVIDEdit, u.vfPIDEdit, u.maxSNEdit})
    SetKeyHandler(edit, [this](char key) { return StringAEditKeyPress(key); });
  OnChange(u.EEPROMType, [this] { EEPROMTypeChange(); });
  // Evaluated when the click arrives, so this passes true when the click has just left the box
  // unchecked.
  OnClick(u.StrA2DiskStrChk, [this] { StrA2DiskStrChkClick(!ui->StrA2DiskStrChk->isChecked()); });
  OnClick(u.StrA2SNChk, [this] { StrA2SNChkClick(); });
  OnClick(u.StrBFromDiskSNChk, [this] { StrBFromDiskSNChkClick(); });
  OnChange(u.CapChkCmbx, [this] { CapChkCmbxChange(); });
  OnChange(u.TimerEdit, [this] { TimerEditChange(); });
  for (QLineEdit* edit : {u.TimerEdit, u.RevisionEdit, u.OddSizeEdit})
    SetKeyHandler(edit, [this](char key) { return TimerEditKeyPress(key); });
  OnChange(u.FmtSecPerClusCbox, [this] { FmtSecPerClusCboxChange(); });
  OnClick(u.EEPROMVerifyBox, [this] { EEPROMVerifyBoxClick(); });
  OnChange(u.StringCEdit, [this] { StringCEditChange(); });
  OnClick(u.cbCloneProduct, [this] { cbCloneProductClick(); });
  OnClick(u.InquirySosctlchk, [this] { InquirySosctlchkClick(); });
  OnClick(u.ManuProdSosctlchk, [this] { ManuProdSosctlchkClick(); });
  SetKeyHandler(u.CapacityUserDefEdit, [this](char key) { return CapacityUserDefEditKeyPress(key); });
  OnChange(u.CapacityUserDefEdit, [this] { CapacityUserDefEditChange(); });
  for (QCheckBox* box : {u.enU3CheckBox, u.enU31Gen2CheckBox}) OnClick(box, [this, box] { enU3CheckBoxClick(box); });
  OnClick(u.RDCheck, [this] { RDCheckClick(); });
  OnClick(u.TreeView1, [this] { TreeView1Click(); });
  OnClick(u.DblClickBtn, [this] { DblClickBtnClick(); });
  OnDblClick(u.ListView1, [this] { DblClickBtnClick(); });
  OnDblClick(u.TreeView1, [this] { DblClickBtnClick(); });
  OnClick(u.ExecuteBtn, [this] { ExecuteBtnClick(); });
  OnClick(u.btnStartTest2, [this] { ExecuteBtnClick(); });
  OnClick(u.BtnStopTest, [this] { BtnStopTestClick(); });
  SetKeyHandler(u.String3Edit, [this](char key) { return String3EditKeyPress(key); });
  // Pastes are checked whole, so a paste that is not a valid serial never reaches string A or the
  // serial edit.
  for (QLineEdit* edit : {u.StringAEdit, u.String3Edit})
    SetPasteCheck(edit, [this, edit](std::string_view text) { return SerialPasteAllowed(edit, text); });
  OnClick(u.SafeRmBtn, [this] { SafeRmBtnClick(); });
  OnClick(u.CloseBtn, [this] { CloseBtnClick(); });
}

void TMainForm::SetUpStatusBar() {
  // The bar's three panels are kept: text, the place of the progress bar, and the percentage; the
  // progress starts at 0.
  const StatusPanels panels = station::SetUpStatusBar(ui->StatusBar1, ui->ProgressBar1, ui->WaitPanel);
  statusPanel0_ = panels.text;
  statusPanel1_ = panels.progressPlace;
  statusPanel1_->installEventFilter(this);  // the bar follows it (StatusBar1DrawPanel)
  statusPanel2_ = panels.percent;
  passProgress_ = 0;
}

void TMainForm::ChooseDayLog() {
  const platform::LocalTime now = platform::GetLocalTime();
  // The log name comes from today's local date inside the program folder's log folder; the running
  // number found for it picks the file, so a later start on the same day continues the numbering.
  dayLog_.name = MakeDayLogName(platform::ResolveInProgramFolder(kLogFolderName), now.year, now.month, now.day);
  dayLog_.number = FindRunningNumber(dayLog_.name);
  dayLog_.path = dayLog_.name.Path(dayLog_.number);
}

// False while no result window has been set.
bool TMainForm::ResultWindowShows() const { return passForm_ && passForm_->isVisible(); }

void TMainForm::FocusStartOrRefresh() {
  // START takes the focus only when it is both visible and enabled; otherwise Refresh gets it.
  if (OwnVisible(ui->ExecuteBtn) && OwnEnabled(ui->ExecuteBtn)) ui->ExecuteBtn->setFocus();
  else ui->RefreshBtn->setFocus();
}

// Only posts; the drawing happens later on the interface thread through the queue's handler.
void TMainForm::PostPortUpdate() { queue_->Post(kWmPortUpdate); }

bool TMainForm::event(QEvent* e) {
  // A port update is answered by Dispatch alone and never reaches QMainWindow::event.
  if (e->type() == static_cast<QEvent::Type>(kWmPortUpdate))
    return Dispatch(platform::WindowMessage{.message = kWmPortUpdate, .wParam = 0, .broadcast = nullptr});
  // What a repaint would do, done when the window becomes active instead:
  // a paint must not move the focus or empty the serial entry.
  if (e->type() == QEvent::WindowActivate) FormPaint();
  return QMainWindow::event(e);
}

void TMainForm::SetNodeImage(int slot, int image) { SetPortNodeImage(ui->TreeView1, slot, image); }

void TMainForm::ShowYield() {
  // Shows passed over tested, for example "12 / 16" after 12 passes out of 16 tests.
  ui->YieldEdit->setText(QString("%1 / %2").arg(settings_.NumberOfPass).arg(settings_.TotalTestCount));
}

}  // namespace station
