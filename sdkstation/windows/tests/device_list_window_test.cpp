// The device list as the second program's window shows it: the speed
// panel, the controls a QVS87x product disables, START and the automatic
// start, and the free space learned from a device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "sdkstation/windows/tests/sdk_window_fixture.h"
#include "sim/product.h"
#include "station/tests/configparser_reader.h"
#include "station/windows/control_events.h"
#include "station/windows/port_views.h"

namespace sdkstation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using station::testing::Ini;

// Colours are written with blue in the high byte and red in the low byte, the order
// station::BgrColor takes them in before the test compares them with a widget's palette.
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x008000;

class SdkDeviceListWindow : public testing::SdkWindowTest {
 public:
  // Reads the WindowText role of the named widget's palette, which is the colour the window's
  // speed panel and removal button are checked by here.
  QColor TextColor(const char* name) const { return Find<QWidget>(name)->palette().color(QPalette::WindowText); }
  // Reads the image index kept under kPortNodeImageRole on the tree's top-level item at `slot`
  // (0-based); the tests below expect 1 beside a QVS87x product and 0 for an empty slot.
  int NodeImage(int slot) const {
    return Find<QTreeWidget>("TreeView1")->topLevelItem(slot)->data(0, station::kPortNodeImageRole).toInt();
  }
};

// Builds bench text with one product per speed, named p0, p1 and so on, all with the same chip;
// {"superplus", "high"} gives sections p0 at superplus and p1 at high.
std::string ProductsAt(const std::vector<const char*>& speeds, int chip = 25) {
  std::string text;
  for (size_t i = 0; i < speeds.size(); ++i)
    text += "[product p" + std::to_string(i) + "]\nchip = " + std::to_string(chip) + "\nspeed = " + speeds[i] + "\n";
  return text;
}

TEST_F(SdkDeviceListWindow, TheSpeedPanelShowsTheSlowestDevice) {
  struct Case {
    std::vector<const char*> speeds;
    const char* text;
    uint32_t color;
  };
  // Each case pairs a fast device with a second one, and the panel follows the slower: superplus
  // with super shows Gen 1 in blue, superplus with high shows USB 2.0 in red.
  const Case cases[] = {
      {{"superplus", "super"}, "USB 3.1 Gen 1", kBlue},
      {{"superplus", "superplus"}, "USB 3.1 Gen 2", kBlue},
      {{"superplus", "high"}, "USB 2.0", kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bench(ProductsAt(c.speeds));
    WriteIni(Ini(""));
    Start();
    EXPECT_TRUE(Shown("USB3Panel"));
    EXPECT_EQ(Find<QLabel>("USB3Panel")->text().toStdString(), c.text);
    EXPECT_EQ(TextColor("USB3Panel"), station::BgrColor(c.color));
    Close();
  }
  // Not one speed known: never a faster panel than USB 2.0.
  Bench(ProductsAt({"superplus"}));
  WriteIni(Ini(""));
  TMainForm& form = Start();
  // The replaced speed query answers 0 for every device, so EnumUSBDevice learns no speed at all
  // and the panel falls back to the USB 2.0 text and colour.
  DeviceSdk().QV_GetUSBSpeed = [](const char*, int*) { return 0; };
  form.EnumUSBDevice();
  EXPECT_EQ(Find<QLabel>("USB3Panel")->text().toStdString(), "USB 2.0");
  EXPECT_EQ(TextColor("USB3Panel"), station::BgrColor(kRed));
}

TEST_F(SdkDeviceListWindow, NothingAttached) {
  WriteIni(Ini(""));
  TMainForm& form = Start();
  EXPECT_EQ(form.DeviceCount(), 0);
  EXPECT_FALSE(Enabled("ExecuteBtn"));
  EXPECT_FALSE(Shown("USB3Panel"));
  EXPECT_EQ(TextColor("SafeRmBtn"), station::BgrColor(kGreen));
  // All 16 tree slots are checked, not just the first, so a stray image on any empty slot fails.
  for (int slot = 0; slot < 16; ++slot) EXPECT_EQ(NodeImage(slot), 0);
  // The counter is cleared first so the assertion sees only the update posted by the refresh
  // click, not those of start-up.
  portUpdates_.count = 0;
  Button("RefreshBtn")->click();
  Pump();
  EXPECT_EQ(portUpdates_.count, 1);
}

TEST_F(SdkDeviceListWindow, AQvs87xProductDisablesTheDiskControlsAndItsRemovalEnablesThem) {
  // The chip 21 product sits in slot 0 and the chip 25 one in slot 1, so both slots carry the
  // QVS87x image while a chip 21 device is attached.
  Bench("[product series]\nchip = 21\n[product other]\nchip = 25\n");
  WriteIni(Ini(""));
  Start();
  const char* const controls[] = {"PartitionCheckBox", "FormatCheckBox",    "FmtTypeComboBox", "FmtSecPerClusCbox",
                                  "VolumeLabeledEdit", "RWTestCheckBox",    "vfVolumnLabelEdit", "vfVolLabelChk",
                                  "vfHDDFWRevEdit",    "vfHDDFWRevChk",     "SWCopyChkBox",    "enFolderCPChk",
                                  "bAdvCompareChk",    "SwImgPathEdit",     "DstISOEdit",      "CapacityUserDefEdit",
                                  "CapChkCmbx"};
  for (const char* control : controls) EXPECT_FALSE(Enabled(control)) << control;
  EXPECT_TRUE(Shown("ManuProdSosctlchk"));
  EXPECT_TRUE(Shown("InquirySosctlchk"));
  EXPECT_EQ(NodeImage(0), 1);
  EXPECT_EQ(NodeImage(1), 1);

  // Removing slot 0's product leaves only the chip 25 device, so the refresh must enable every
  // disk control again and clear the second slot's image.
  bench_->product(0).Unplug();
  Button("RefreshBtn")->click();
  for (const char* control : controls) EXPECT_TRUE(Enabled(control)) << control;
  EXPECT_FALSE(Shown("ManuProdSosctlchk"));
  EXPECT_EQ(NodeImage(1), 0);
}

TEST_F(SdkDeviceListWindow, StartAndTheAutomaticStart) {
  struct Case {
    const char* what;
    std::string bench;
    std::string setting;
    bool start;
    bool autoStartReady;
    std::vector<std::string> messages;
  };
  // START is enabled only for one model without an automatic start; mixed chips give the model
  // message, and auto-run or bar-code mode leave START off but the automatic start ready.
  const Case cases[] = {
      {"one model", testing::Products(25, 2), "", true, false, {}},
      {"two models", testing::Products(25, 1) + "[product x]\nchip = 21\n", "", false, false,
       {"Multiple devices must be of the same Chip model!"}},
      {"auto-run", testing::Products(25, 2), "MPAutorun=1", false, true, {}},
      {"bar-code", testing::Products(25, 2), "EnBarcodeMode=1", false, true, {}},
      {"nothing attached", "", "MPAutorun=1", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench(c.bench);
    WriteIni(Ini(c.setting));
    boxes_.clear();
    TMainForm& form = Start();
    EXPECT_EQ(Enabled("ExecuteBtn"), c.start);
    EXPECT_EQ(form.AutoStartReady(), c.autoStartReady);
    EXPECT_EQ(Messages(), c.messages);
    // Nothing may start while a run is active.
    form.SetRunActive(true);
    // With a run active, the device-mix check must keep START disabled whatever the bench holds.
    form.CheckDeviceMix(-1);
    EXPECT_FALSE(Enabled("ExecuteBtn"));
    portUpdates_.count = 0;
    form.EnumUSBDevice();
    Pump();
    // During a run a bench with devices posts no row update; an empty bench still posts one.
    EXPECT_EQ(portUpdates_.count, c.bench.empty() ? 1 : 0);  // the rows wait for the pass
    form.SetRunActive(false);
    Close();
  }
}

// A FreeSpace of 0 takes the first device's free space for the checks; Save
// INI and the save at exit keep the value the checks use, as the first
// program does with the key both share.
TEST_F(SdkDeviceListWindow, AFreeSpaceLearnedFromADeviceIsUsedAndSaved) {
  Bench("[product a]\nchip = 25\nvolume.free = 2G\n");
  // FreeSpace=0 asks for the first device's free space: 2G on the bench, so 2LL << 30 = 2147483648
  // bytes.
  WriteIni(Ini("", "[QVEXECUTE]\r\nFreeSpace=0\r\nEnFreeSpaceCheck=1\r\n"));
  TMainForm& form = Start();
  form.show();
  EXPECT_EQ(form.Settings().FreeSpace, 2LL << 30);
  // The queued answer is the path the save dialog returns, so Save INI writes saved.ini.
  files_.recorded.QueueAnswer(Path("saved.ini"));
  QTest::mouseClick(Button("INISaveBtn"), Qt::LeftButton);
  EXPECT_EQ(platform::IniFile(Path("saved.ini")).Read("QVEXECUTE", "FreeSpace"), "2147483648");
  Close();  // the exit saves saved.ini, and the copy under the bare name
  for (const char* file : {"saved.ini", "config/kestrova/Windows/Kestrova.ini"}) {
    // Each file is parsed by Python's configparser, so the saved value must be readable by a
    // standard INI reader, not only by IniFile.
    const station::testing::IniEntries python = station::testing::ReadIniWithPython(Path(file), folder_);
    EXPECT_EQ((python.at({"QVEXECUTE", "FreeSpace"})), "2147483648") << file;
  }

  // A nonzero FreeSpace is kept as written and is not replaced by a device's free space.
  WriteIni(Ini("", "[QVEXECUTE]\r\nFreeSpace=5000\r\n"));
  EXPECT_EQ(Start().Settings().FreeSpace, 5000);
}

TEST_F(SdkDeviceListWindow, TheStandbyTimerEdit) {
  Bench(testing::Products(25, 1));
  // A StandbyTimer of -1 hides the timer edit; 20 shows it with that text.
  for (const auto& [timer, shown] : {std::pair{"-1", false}, std::pair{"20", true}}) {
    SCOPED_TRACE(timer);
    WriteIni(Ini("", std::string("[QVEEPROM]\r\nStandbyTimer=") + timer + "\r\n"));
    Start();
    EXPECT_EQ(Shown("TimerEdit"), shown);
    if (shown) {
      EXPECT_EQ(Edit("TimerEdit")->text().toStdString(), timer);
    }
    Close();
  }
}

}  // namespace
}  // namespace sdkstation
