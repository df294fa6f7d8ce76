// The "RD Version" lock: the settings groups stay disabled until the
// engineer's password is given.
#include <QInputDialog>
#include <QMetaObject>

#include <optional>

#include "station/windows/detail_form.h"
#include "station/windows/qt_dialog_sinks.h"
#include "station/windows/tests/window_fixture.h"

namespace station {
namespace {

using testing::Ini;
using testing::Products;
using testing::WindowTest;

// The controls the lock covers; GroupBox3 and CapChkCmbx each have one extra condition, tested
// below, and Panel5 stays open in bar-code mode.
constexpr const char* kLocked[] = {"INISaveBtn", "CapChkCmbx", "GroupBox1", "GroupBox2", "GroupBox3",
                                   "GroupBox4", "GroupBox5", "EEVerifyGroup", "Panel5"};

// firmwareGroup is kept apart from unlocked because with MPPellmarCustomer=1 the right answer
// unlocks everything but GroupBox3.
struct LockCase {
  const char* what;
  const char* setting;
  std::optional<std::string> answer;  // none: cancelled
  bool unlocked;
  bool firmwareGroup;  // GroupBox3 after the answer
};

TEST_F(WindowTest, PasswordUnlocksTheSettings) {
  // The accepted password depends on the customer setting, and the comparison is case-sensitive,
  // so the same word with a capital first letter is refused.
  const LockCase cases[] = {
      {"right password", "MPVersion=1", "quisten", true, true},
      {"other customer's password", "MPVersion=1", "brolvex", false, false},
      {"case counts", "MPVersion=1", "Quisten", false, false},
      {"cancelled", "MPVersion=1", std::nullopt, false, false},
      {"Pellmar: its password, F/W Update stays locked", "MPVersion=1\r\nMPPellmarCustomer=1", "brolvex", true,
       false},
      {"Pellmar: the other password", "MPVersion=1\r\nMPPellmarCustomer=1", "quisten", false, false},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh window per case, so each one reads only its own settings; clearing the recorded
    // requests makes the size check below count this case's prompt alone.
    form_.reset();
    input_.recorded.clear();
    WriteIni(Ini(c.setting));
    Start();
    for (const char* name : kLocked) EXPECT_FALSE(Enabled(name)) << name;
    // The answer is queued before the click because the checking click's handler asks for it at
    // once; an empty optional plays a cancelled box.
    input_.recorded.QueueAnswer(c.answer);
    QTest::mouseClick(Box("RDCheck"), Qt::LeftButton);
    Pump();
    const auto asked = input_.recorded.requests();
    // One checking click makes exactly one password request, whatever the answer.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Please Input the Password");
    EXPECT_EQ(asked[0].prompt, "Password");
    EXPECT_EQ(asked[0].initial, "");
    EXPECT_TRUE(asked[0].password);
    EXPECT_EQ(Box("RDCheck")->isChecked(), c.unlocked);
    for (const char* name : kLocked) {
      // GroupBox3 is skipped here since its state follows firmwareGroup, not unlocked.
      if (std::string(name) != "GroupBox3") {
        EXPECT_EQ(Enabled(name), c.unlocked) << name;
      }
    }
    EXPECT_EQ(Enabled("GroupBox3"), c.firmwareGroup);
    // Locking again needs no password.
    if (c.unlocked) {
      // Unchecking locks again straight away; the request count stays at one, proving no prompt
      // was shown.
      QTest::mouseClick(Box("RDCheck"), Qt::LeftButton);
      EXPECT_FALSE(Enabled("GroupBox1"));
      EXPECT_EQ(input_.recorded.requests().size(), 1u);
    }
  }
}

// Every click that checks the box asks again, however many answers were
// wrong before; only the right one unlocks, and the port's detail window
// opens only then.
TEST_F(WindowTest, EveryCheckingClickAsksForThePassword) {
  WriteIni(Ini("MPVersion=1"));
  Bench(Products(13, 1));
  TMainForm& form = Start();
  // The detail window lives on the stack, so it is detached from the form at the end, before it
  // goes out of scope.
  TDetailForm detail(&form);
  form.SetDetailForm(&detail);
  ASSERT_TRUE(form.Pass().ports.records[0].present);
  ClickPortNode(0);
  // Answers in order: wrong, right but wrongly cased, right; each click must add exactly one
  // request, and only the last unlocks.
  for (const char* answer : {"wrong", "Quisten", "quisten"}) {
    SCOPED_TRACE(answer);
    input_.recorded.QueueAnswer(std::string(answer));
    const size_t asked = input_.recorded.requests().size();
    QTest::mouseClick(Box("RDCheck"), Qt::LeftButton);
    Pump();
    EXPECT_EQ(input_.recorded.requests().size(), asked + 1);
    const bool right = std::string(answer) == "quisten";
    EXPECT_EQ(Box("RDCheck")->isChecked(), right);
    for (const char* name : kLocked) EXPECT_EQ(Enabled(name), right) << name;
    // The detail window opening is tied to the lock: it shows only after the right answer.
    QTest::mouseClick(Button("DblClickBtn"), Qt::LeftButton);
    EXPECT_EQ(detail.isVisible(), right);
  }
  form.SetDetailForm(nullptr);
}

// The real password box: asked for with its caption and prompt, every
// typed character shown as '*'; Enter gives the answer.
TEST_F(WindowTest, ThePasswordBoxMasksWithAsterisks) {
  WriteIni(Ini("MPVersion=1"));
  TMainForm& form = Start();
  form.show();
  // The scope routes password prompts to a real Qt input dialog for this test only.
  QtInputBoxSink dialogs;
  const platform::ScopedInputBoxSink scope(&dialogs);
  for (const char* typed : {"quisteN", "quisten"}) {
    SCOPED_TRACE(typed);
    QString caption, prompt, shown;
    // Queued, the lambda runs inside the modal dialog's own event loop, after the click below has
    // opened it, and types into its line edit.
    QMetaObject::invokeMethod(
        &form, [&] {
          auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
          ASSERT_NE(box, nullptr);
          caption = box->windowTitle();
          prompt = box->labelText();
          QLineEdit* edit = box->findChild<QLineEdit*>();
          QTest::keyClicks(edit, typed);
          shown = edit->displayText();
          QTest::keyClick(edit, Qt::Key_Return);
        },
        Qt::QueuedConnection);
    QTest::mouseClick(Box("RDCheck"), Qt::LeftButton);
    Pump();
    EXPECT_EQ(caption, "Please Input the Password");
    EXPECT_EQ(prompt, "Password");
    // Both typed words have seven characters, so seven asterisks show whether or not the answer is
    // right.
    EXPECT_EQ(shown, "*******");
    const bool right = std::string(typed) == "quisten";
    EXPECT_EQ(Box("RDCheck")->isChecked(), right);
    EXPECT_EQ(Enabled("GroupBox1"), right);
  }
}

// With MPVersion=0 the box is hidden and starts checked, leaving every locked control enabled.
TEST_F(WindowTest, NoLockWithoutMPVersion) {
  WriteIni(Ini("MPVersion=0"));
  Start();
  EXPECT_FALSE(Shown("RDCheck"));
  EXPECT_TRUE(Box("RDCheck")->isChecked());
  for (const char* name : kLocked) EXPECT_TRUE(Enabled(name)) << name;
  // Unchecking from code still reaches the handler, which checks it again without asking for a
  // password.
  Box("RDCheck")->setChecked(false);  // the handler checks it again
  EXPECT_TRUE(Box("RDCheck")->isChecked());
  EXPECT_TRUE(input_.recorded.requests().empty());
}

// Without MPVersion every click leaves "RD Version" checked, so the detail
// window opens whenever it is asked for.
TEST_F(WindowTest, WithoutMPVersionClicksLeaveRdVersionChecked) {
  WriteIni(Ini("MPVersion=0"));
  Bench(Products(13, 1));
  TMainForm& form = Start();
  TDetailForm detail(&form);
  form.SetDetailForm(&detail);
  form.show();
  // Walks to the first present slot; the bench holds one product, so the loop ends.
  int slot = 0;
  while (!form.Pass().ports.records[static_cast<size_t>(slot)].present) ++slot;
  ClickPortNode(slot);
  for (int click = 1; click <= 3; ++click) {
    SCOPED_TRACE(click);
    QTest::mouseClick(Box("RDCheck"), Qt::LeftButton);
    Pump();
    EXPECT_TRUE(Box("RDCheck")->isChecked());
    // Hidden before each click, so the visibility check proves this click opened it.
    detail.hide();
    QTest::mouseClick(Button("DblClickBtn"), Qt::LeftButton);
    EXPECT_TRUE(detail.isVisible());
  }
  for (const char* name : kLocked) EXPECT_TRUE(Enabled(name)) << name;
  EXPECT_TRUE(input_.recorded.requests().empty());
  form.SetDetailForm(nullptr);
}

TEST_F(WindowTest, BarcodeModeKeepsTheSerialEntryUnlocked) {
  WriteIni(Ini("MPVersion=1\r\nEnBarcodeMode=1"));
  Start();
  // Bar-code mode keeps GroupBox2 locked but leaves Panel5, the serial entry, open.
  EXPECT_FALSE(Enabled("GroupBox2"));
  EXPECT_TRUE(Enabled("Panel5"));
}

TEST_F(WindowTest, Qvs87xKeepsTheCapacityChoiceLockedAfterUnlocking) {
  for (const int chip : {13, 21}) {
    form_.reset();
    // Capacity=1 is set for both chips; only ChipType 21 keeps the capacity choice and its
    // user-defined edit disabled after unlocking.
    WriteIni(Ini("MPVersion=1", "[QVEXECUTE]\r\nCapacity=1\r\n"));
    Bench(Products(chip, 1));
    Start();
    input_.recorded.QueueAnswer("quisten");
    QTest::mouseClick(Box("RDCheck"), Qt::LeftButton);
    EXPECT_TRUE(Enabled("GroupBox1"));
    EXPECT_EQ(Enabled("CapChkCmbx"), chip != 21) << chip;
    EXPECT_EQ(Enabled("CapacityUserDefEdit"), chip != 21) << chip;
  }
}

}  // namespace
}  // namespace station
