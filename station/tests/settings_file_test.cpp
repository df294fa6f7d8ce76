/*
 * Checks how settings are loaded into block_ and options_ and saved back to INI files. Each load
 * test feeds INI text through the fixture's LoadFresh or Load, then checks the stored fields, the
 * messages in sink_, and the ordered control effects in the LoadResult. Save tests write through
 * SaveSettingsToIni and then do one of three things: compare the output byte for byte with files
 * from TestData, read single keys back with IniFile, or reload the output and compare every field
 * through the SettingsKeys table. CheckValues drives a table of raw values for one key, while
 * Find, Position and Render read effects and fields. Some cases need two loads in a row in one
 * fixture, because a value set by the first load must outlast the second.
 */
#include "station/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/ini_file.h"
#include "station/tests/settings_fixture.h"

namespace station {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Slurp;
using testing::Spit;
using testing::TestData;

using SettingsLoad = testing::SettingsFileTest;
using SettingsSave = testing::SettingsFileTest;

// Returns nullptr when no effect matches, so the tests that dereference the result take the
// effect's presence as given.
const ControlEffect* Find(const LoadResult& r, std::string_view control, Effect effect) {
  const ControlEffect* found = nullptr;
  for (const ControlEffect& e : r.effects)
    if (e.control == control && e.effect == effect) found = &e;  // the last one counts
  return found;
}

// Any field as text, a text field with all its bytes.
std::string Render(const FieldRef& field) {
  // Visits the FieldRef variant with one generic lambda. A char span becomes a string of every
  // byte in the span, terminator and bytes after it included, so two renders differ whenever any
  // byte of the field does. Floats are printed with %a, so the exact bits are compared without
  // decimal rounding. Every other field type is an integer pointer printed with std::to_string.
  return std::visit(
      [](auto p) -> std::string {
        if constexpr (std::is_same_v<decltype(p), std::span<char>>) return std::string(p.begin(), p.end());
        else if constexpr (std::is_same_v<decltype(p), float*>) {
          char text[32];
          std::snprintf(text, sizeof text, "%a", static_cast<double>(*p));
          return text;
        }
        else return std::to_string(*p);
      },
      field);
}

// Unlike Find, returns the first matching index. When nothing matches it records a failure but
// returns 0, so the test goes on and reports its other checks.
size_t Position(const LoadResult& r, std::string_view control, Effect effect) {
  for (size_t i = 0; i < r.effects.size(); ++i)
    if (r.effects[i].control == control && r.effects[i].effect == effect) return i;
  ADD_FAILURE() << "no effect on " << control;
  return 0;
}

// Walks the whole key table. Every section/name pair must be new; insert().second is false for a
// duplicate. A key has a negative writeRank exactly when its write form is kNone. The ranks of the
// written keys, once sorted, must be 0, 1, …, 83: the check against the index at each position
// proves there is no gap or repeat among the 84.
TEST(SettingsKeys, WritingOrderCoversEveryWrittenKeyOnce) {
  std::vector<int> ranks;
  std::set<std::string> names;
  for (const SettingsKey& key : SettingsKeys()) {
    EXPECT_TRUE(names.insert(std::string(key.section) + "/" + std::string(key.name)).second)
        << key.name;
    EXPECT_EQ(key.write == WriteForm::kNone, key.writeRank < 0) << key.name;
    if (key.writeRank >= 0) ranks.push_back(key.writeRank);
  }
  std::sort(ranks.begin(), ranks.end());
  ASSERT_EQ(ranks.size(), 84u);
  for (size_t i = 0; i < ranks.size(); ++i) EXPECT_EQ(ranks[i], static_cast<int>(i));
}

// --- One table per value type -----------------------------------------------

struct ValueCase {
  // Fed verbatim after "key=", so quotes and spaces in it reach the parser as written.
  const char* value;  // nullptr: the key is missing
  const char* expected;
};

// Loads `key=value` into `section` and gives the stored field as text.
template <typename Read>
void CheckValues(testing::SettingsFileTest& t, const char* section, const char* key,
                 std::initializer_list<ValueCase> cases, Read read) {
  // Every case is a separate LoadFresh. The section header is always written, so a nullptr value
  // tests a missing key inside an existing section.
  for (const ValueCase& c : cases) {
    std::string text = std::string("[") + section + "]\r\n";
    if (c.value) text += std::string(key) + "=" + c.value + "\r\n";
    t.LoadFresh(text);
    EXPECT_EQ(read(), c.expected) << key << "=" << (c.value ? c.value : "(missing)");
  }
}

// The default is 7 for a missing, empty or unparsable value. Hex with 0x, a leading plus,
// surrounding single or double quotes and surrounding spaces are accepted. Negative hex and values
// that do not fit 32 bits (4294967296 is 2^32) fall back to the default rather than wrapping.
TEST_F(SettingsLoad, IntegerValues) {
  CheckValues(*this, "setting", "WRLoop",
              {{nullptr, "7"},
               {"", "7"},
               {"abc", "7"},
               {"0x10", "16"},
               {"0x", "7"},
               {"+5", "5"},
               {"-0x10", "7"},
               {"-3", "-3"},
               {"4294967296", "7"},
               {"0x1FFFFFFFF", "7"},
               {"'12'", "12"},
               {"\"0x20\"", "32"},
               {"  9  ", "9"}},
              [&] { return std::to_string(block_.WRLoop); });
}

// A missing key gives "USB Disk", but an empty value gives an empty field: the default applies
// only when the key is absent. Quotes are stripped while spaces inside them stay, and
// numeric-looking text is stored unchanged.
TEST_F(SettingsLoad, TextValues) {
  const std::string tooLong(100, 'L');
  CheckValues(*this, "QVEXECUTE", "DiskLabel",
              {{nullptr, "USB Disk"},
               {"", ""},
               {"abc", "abc"},
               {"0x10", "0x10"},
               {"0x", "0x"},
               {"+5", "+5"},
               {"-0x10", "-0x10"},
               {tooLong.c_str(), std::string(79, 'L').c_str()},  // and its terminator
               {"' two  words '", " two  words "},
               {"\"My Disk\"", "My Disk"},
               {"''", ""}},
              [&] { return std::string(FieldText(block_.DiskLabel)); });
}

// The value is read back with %.3f so float representation noise does not matter. Hex, negative
// hex and 1e39, which is beyond float range, all give the default 1.0, while "+5" and a quoted "2"
// are parsed.
TEST_F(SettingsLoad, FloatValues) {
  CheckValues(*this, "setting", "PerfShift",
              {{nullptr, "1.000"},
               {"", "1.000"},
               {"abc", "1.000"},
               {"0x10", "1.000"},
               {"0x", "1.000"},
               {"+5", "5.000"},
               {"-0x10", "1.000"},
               {"0.875", "0.875"},
               {"1e39", "1.000"},
               {"'1.5'", "1.500"},
               {"\"2\"", "2.000"}},
              [&] {
                char text[32];
                std::snprintf(text, sizeof text, "%.3f", static_cast<double>(block_.PerfShift));
                return std::string(text);
              });
}

// FreeSpace is parsed as a floating value and truncated toward zero: 12.9 gives 12 and -12.9 gives
// -12. 1.5e10 comes out exact, and 1e30, out of range, gives 0.
TEST_F(SettingsLoad, DecimalTextValuesNeverEndTheLoad) {
  // An empty or malformed FreeSpace takes 0 like any other key, and the keys
  // after it are still read.
  CheckValues(*this, "QVEXECUTE", "FreeSpace",
              {{nullptr, "0"},
               {"", "0"},
               {"abc", "0"},
               {"0x10", "0"},
               {"0x", "0"},
               {"+5", "5"},
               {"-0x10", "0"},
               {"12.9", "12"},
               {"-12.9", "-12"},
               {"1.5e10", "15000000000"},
               {"1e30", "0"},
               {"'123'", "123"},
               {"\"9007199254740992\"", "9007199254740992"}},
              [&] { return std::to_string(block_.FreeSpace); });

  // Each is kept for the window to report and for a save to write back as
  // the file had it.
  const LoadResult result = LoadFresh("[QVEXECUTE]\r\nFreeSpace=lots\r\nFreeSpaceRange=\r\nEnPartition=1\r\n"
                                      "[QVEEPROM]\r\nVenderID=ABCD\r\n");
  // FreeSpace and FreeSpaceRange cannot be read and fall to 0, yet EnPartition after them is still
  // stored as 1. VenderID is a text key, so "ABCD" is stored rather than listed as unread.
  EXPECT_EQ(block_.FreeSpace, 0);
  EXPECT_EQ(block_.FreeSpaceRange, 0);
  EXPECT_EQ(block_.EnPartition, 1);
  EXPECT_EQ(FieldText(block_.VenderID), "ABCD");
  // Each unread value keeps its section, key and raw text, in file order; an empty raw value is
  // listed too.
  ASSERT_EQ(result.unreadValues, (std::vector<UnreadValue>{{"QVEXECUTE", "FreeSpace", "lots"},
                                                           {"QVEXECUTE", "FreeSpaceRange", ""}}));
  EXPECT_EQ(ConversionError(result.unreadValues[0]), "'lots' is not a valid floating point value");
  // Given the unread list, the save writes their raw text back instead of the zeros now in the
  // block.
  ASSERT_EQ(SaveSettingsToIni(kSettingsFileName, block_, options_, result.unreadValues), 1);
  const platform::IniFile saved(Path(kSettingsFileName));
  EXPECT_EQ(saved.Read("QVEXECUTE", "FreeSpace"), "lots");
  EXPECT_EQ(saved.Read("QVEXECUTE", "FreeSpaceRange"), "");
  EXPECT_EQ(saved.Read("QVEXECUTE", "EnPartition"), "1");
  // A readable value leaves the list empty, so nothing from the earlier load is carried over.
  EXPECT_THAT(LoadFresh("[QVEXECUTE]\r\nFreeSpace=12\r\n").unreadValues, ::testing::IsEmpty());
}

// --- Rules of the load ---------------------------------------------------------

TEST_F(SettingsLoad, ClampsAndRules) {
  LoadFresh(
      "[setting]\r\nRWDataSize=0\r\nMPAutorun=-5\r\nMPDevCount=-1\r\nEPPPowerGPIODelay=-3\r\n"
      "EPPPowerOnDelay=-4\r\nEPPPowerOffDelay=-2000000000\r\n"
      "[QVEXECUTE]\r\nDiskFormat=7\r\nFmtSecPerClus=1024\r\n"
      "[QVEEPROM]\r\nStringAInc=5\r\nMapToHDName=-1\r\nTableType=1\r\nFlashType=300\r\n");
  // RWDataSize 0 is raised to 2. Negative counts and delays are clamped to 0, except
  // EPPPowerOnDelay, which keeps -4. DiskFormat 7 is not an allowed choice and becomes 0.
  // FmtSecPerClus 1024 is reset to 0, while the cluster choice is still marked shown. StringAInc 5
  // and MapToHDName -1 are both stored as 1, TableType 1 is stored as 3, and a missing SCSITimeout
  // gives 10.
  EXPECT_EQ(block_.RWDataSize, 2);
  EXPECT_EQ(options_.MPAutorun, 0);
  EXPECT_EQ(options_.MPDevCount, 0);
  EXPECT_EQ(block_.EPPPowerGPIODelay, 0);
  EXPECT_EQ(block_.EPPPowerOnDelay, -4);  // a count of tries, not a pause
  EXPECT_EQ(block_.EPPPowerOffDelay, 0);
  EXPECT_EQ(block_.DiskFormat, 0);
  EXPECT_EQ(block_.FmtSecPerClus, 0);
  EXPECT_EQ(block_.ClusterChoiceShown, 1);
  EXPECT_EQ(options_.ClusterChoice, 1);
  EXPECT_EQ(block_.StringAInc, 1);
  EXPECT_EQ(block_.MapToHDName, 1);
  EXPECT_EQ(block_.TableType, 3);
  EXPECT_EQ(options_.FlashType, 44);  // the low byte of 300
  EXPECT_EQ(options_.EnQVS871StandbyTime, 1);  // its default when missing
  EXPECT_EQ(options_.SCSITimeout, 10);
}

// An 8-bit key keeps the low byte of its value; the file-system choice is
// then checked against the list.
TEST_F(SettingsLoad, AnEightBitKeyKeepsTheLowByteOfItsValue) {
  // Worked values: 300 − 256 = 44, 999 − 3·256 = 231, -1 gives 255, -128 gives 128, 256 gives 0,
  // and -129 gives 127.
  CheckValues(*this, "QVEEPROM", "FlashType",
              {{"231", "231"},
               {"255", "255"},
               {"-1", "255"},  // as the save writes 255
               {"-128", "128"},
               {"300", "44"},
               {"999", "231"},
               {"256", "0"},
               {"-129", "127"}},
              [&] { return std::to_string(options_.FlashType); });
  // DiskFormat takes the low byte first, then the allowed list: 257 → 1, 258 → 2, -254 + 256 → 2,
  // while 259 → 3 and -1 → 255 both fail the list and become 0.
  CheckValues(*this, "QVEXECUTE", "DiskFormat",
              {{"257", "1"}, {"258", "2"}, {"-254", "2"}, {"259", "0"}, {"3", "0"}, {"-1", "0"}},
              [&] { return std::to_string(block_.DiskFormat); });
}

TEST_F(SettingsLoad, ANegativeTimeOutTakesTheDefault) {
  // Zero is kept as a valid timeout; only negative values, down to INT32_MIN, take the default 10.
  CheckValues(*this, "setting", "SCSITimeout",
              {{"25", "25"}, {"0", "0"}, {"-1", "10"}, {"-2147483648", "10"}},
              [&] { return std::to_string(options_.SCSITimeout); });
}

TEST_F(SettingsLoad, ClusterChoice) {
  // With DiskFormat=1 a cluster size of 4096 is reset to 0, but the choice stays shown because the
  // key was present.
  LoadFresh("[QVEXECUTE]\r\nFmtSecPerClus=4096\r\nDiskFormat=1\r\n");
  EXPECT_EQ(block_.FmtSecPerClus, 0);
  EXPECT_EQ(block_.ClusterChoiceShown, 1);

  // Under the default disk format the same 4096 is kept, and the combo shows index 2 and is
  // visible.
  LoadResult r = LoadFresh("[QVEXECUTE]\r\nFmtSecPerClus=4096\r\n");
  EXPECT_EQ(block_.FmtSecPerClus, 4096);
  EXPECT_EQ(Find(r, "FmtSecPerClusCbox", Effect::kItemIndex)->value, 2);
  EXPECT_EQ(Find(r, "FmtSecPerClusCbox", Effect::kVisible)->value, 1);

  // With no FmtSecPerClus key the size is 0, the choice is hidden, and the save then writes -1 for
  // the key rather than 0.
  r = LoadFresh("[QVEXECUTE]\r\n");
  EXPECT_EQ(block_.FmtSecPerClus, 0);
  EXPECT_EQ(block_.ClusterChoiceShown, 0);
  EXPECT_EQ(options_.ClusterChoice, 0);
  EXPECT_EQ(Find(r, "FmtSecPerClusCbox", Effect::kVisible)->value, 0);
  ASSERT_EQ(SaveSettingsToIni("saved.ini", block_, options_), 1);
  EXPECT_EQ(platform::IniFile(Path("saved.ini")).ReadInteger("QVEXECUTE", "FmtSecPerClus", 0), -1);
}

TEST_F(SettingsLoad, BarcodeModeStopsAutorun) {
  // Barcode mode forces MPAutorun to 0, captions the execute button "BarCode", disables String3
  // auto increment, and limits String3Edit to BarcodeLength characters.
  LoadResult r = LoadFresh("[setting]\r\nEnBarcodeMode=1\r\nMPAutorun=1\r\n"
                           "[QVEEPROM]\r\nBarcodeLength=12\r\n");
  EXPECT_EQ(options_.MPAutorun, 0);
  EXPECT_EQ(Find(r, "ExecuteBtn", Effect::kCaption)->text, "BarCode");
  EXPECT_EQ(Find(r, "Str3AutoInc", Effect::kEnabled)->value, 0);
  EXPECT_EQ(Find(r, "String3Edit", Effect::kMaxLength)->value, 12);

  // Without barcode mode a nonzero MPAutorun captions the button "AUTO" and zero gives "START". No
  // max-length effect is emitted in that case, hence the nullptr.
  r = LoadFresh("[setting]\r\nMPAutorun=3\r\n");
  EXPECT_EQ(Find(r, "ExecuteBtn", Effect::kCaption)->text, "AUTO");
  EXPECT_EQ(Find(r, "String3Edit", Effect::kMaxLength), nullptr);
  r = LoadFresh("[setting]\r\n");
  EXPECT_EQ(Find(r, "ExecuteBtn", Effect::kCaption)->text, "START");
}

// Any nonzero StrBFromHDSN is stored as 1, and the checkbox is both visible and checked exactly
// when the stored value is 1.
TEST_F(SettingsLoad, DiskSerialBoxIsShownAndCheckedAsItsValue) {
  struct Case {
    const char* value;
    int32_t shownAndChecked;
  } const cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"5", 1}};
  for (const Case& c : cases) {
    std::string text = "[QVEEPROM]\r\n";
    if (c.value) text += std::string("StrBFromHDSN=") + c.value + "\r\n";
    const LoadResult r = LoadFresh(text);
    EXPECT_EQ(block_.StrBFromHDSN, c.shownAndChecked) << (c.value ? c.value : "(missing)");
    EXPECT_EQ(Find(r, "StrBFromDiskSNChk", Effect::kVisible)->value, c.shownAndChecked);
    EXPECT_EQ(Find(r, "StrBFromDiskSNChk", Effect::kChecked)->value, c.shownAndChecked);
  }
}

TEST_F(SettingsLoad, AFileCanSetTheLockButNotClearIt) {
  WriteIni("[setting]\r\nMPVersion=1\r\n", "locked.ini");
  WriteIni("[setting]\r\nMPVersion=0\r\n", "open.ini");
  // The second load reads MPVersion=0, yet 1 stays stored and RDCheck stays visible: a file can
  // raise the lock but never lower it.
  Load("locked.ini");
  const LoadResult r = Load("open.ini");
  EXPECT_EQ(block_.MPVersion, 1);
  EXPECT_EQ(Find(r, "RDCheck", Effect::kVisible)->value, 1);
}

TEST_F(SettingsLoad, EppModeFlagSurvivesALaterLoad) {
  WriteIni("[setting]\r\nEnEPPTypeC=1\r\n", "epp.ini");
  WriteIni("[setting]\r\nEnEPPTypeC=0\r\n", "plain.ini");
  // KeepEppDevice set by one load survives a file with EnEPPTypeC=0, while the Timer_EPP effect
  // follows the current file and is disabled.
  Load("epp.ini");
  EXPECT_EQ(options_.KeepEppDevice, 1);
  const LoadResult r = Load("plain.ini");
  EXPECT_EQ(options_.KeepEppDevice, 1);
  EXPECT_EQ(Find(r, "Timer_EPP", Effect::kEnabled)->value, 0);
}

TEST_F(SettingsLoad, ProductModelQvRoundTrips) {
  // The plain "QV" model keeps the model panel hidden and is saved back as the same text. Any
  // other model shows the panel with the model as its caption.
  LoadResult r = LoadFresh("[setting]\r\nProductModel=QV\r\n");
  EXPECT_EQ(FieldText(block_.ProductModel), "QV");
  EXPECT_EQ(Find(r, "ProdModalPanel", Effect::kVisible)->value, 0);
  ASSERT_EQ(SaveSettingsToIni(kSettingsFileName, block_, options_), 1);
  EXPECT_EQ(platform::IniFile(Path(kSettingsFileName)).Read("setting", "ProductModel"), "QV");

  r = LoadFresh("[setting]\r\nProductModel=QV4164x-B\r\n");
  EXPECT_EQ(Find(r, "ProdModalPanel", Effect::kVisible)->value, 1);
  EXPECT_EQ(Find(r, "ProdModalPanel", Effect::kCaption)->text, "QV4164x-B");
}

// --- Messages --------------------------------------------------------------

TEST_F(SettingsLoad, AMissingFileIsReportedAndNoKeyIsRead) {
  // A missing settings file gives a single error box naming the full path and reads no key, so
  // block fields stay zeroed and options keep their defaults. Only the yield counter effect is
  // emitted.
  const LoadResult r = Load("absent.ini");
  EXPECT_EQ(r.settingsRead, 0);
  const auto boxes = sink_.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please make sure the file " + Path("absent.ini") + " exist!\n");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].flags, platform::kMbIconError);
  EXPECT_EQ(block_.RWDataSize, 0);
  EXPECT_EQ(FieldText(block_.DiskLabel), "");
  EXPECT_EQ(options_.SCSITimeout, 10);
  ASSERT_EQ(r.effects.size(), 1u);  // the yield counters only
  EXPECT_EQ(r.effects[0].control, "YieldEdit");
}

// A pipe would hold the load for ever, a device or a huge file would fill
// memory: such a settings or yield file is reported and read as none.
TEST_F(SettingsLoad, ASettingsOrYieldFileThatIsNoRegularFileOfItsSizeIsNotRead) {
  // Each case builds one kind of bad file. For the pipe and device cases, mkfifo and symlink need
  // the path to be free. The large file is header plus 1 << 20 filler bytes, so it is past the
  // 1048576-byte limit.
  const std::string ini = Path(kSettingsFileName), yield = Path("log/QV4164x.log");
  const struct {
    const char* name;
    std::function<void()> make;
    std::string box;
  } cases[] = {
      {"a pipe", [&] { ::mkfifo(ini.c_str(), 0600); }, "Unable to read " + ini + ": it is not a regular file"},
      {"a device", [&] { ::symlink("/dev/zero", ini.c_str()); }, "Unable to read " + ini + ": it is not a regular file"},
      {"too large", [&] { Spit(ini, "[setting]\r\nRWDataSize=5\r\n" + std::string(1 << 20, ';')); },
       "Unable to read " + ini + ": it is larger than 1048576 bytes"},
      {"a pipe as the yield file",
       [&] {
         Spit(ini, "[setting]\r\nWriteFileName=pattern.txt\r\nRWDataSize=5\r\n");
         std::filesystem::create_directories(Path("log"));
         ::mkfifo(yield.c_str(), 0600);
       },
       "Unable to read " + yield + ": it is not a regular file"},
  };
  // Gives the yield case a test file that exists, so the first message is the yield error rather
  // than a missing-file message.
  Spit(Path("pattern.txt"), "00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes both files before each case so the previous case's pipe, link or file cannot shape
    // this one.
    std::filesystem::remove(ini);
    std::filesystem::remove(yield);
    c.make();
    // Resets block and options by hand, because each case calls Load rather than LoadFresh.
    block_ = ZeroedSettingsBlock();
    options_ = StationOptions();
    const LoadResult r = Load();
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().front(), c.box);
    // Only the yield case has a message that does not name the settings file. There the settings
    // are read and RWDataSize is 5; every other case reads nothing.
    const bool settingsRead = c.box.find(ini) == std::string::npos;
    EXPECT_EQ(r.settingsRead, settingsRead ? 1 : 0);
    EXPECT_EQ(block_.RWDataSize, settingsRead ? 5 : 0);
  }
}

TEST_F(SettingsLoad, TestFileMessages) {
  const std::string folderOnly = folder_ + "/";
  // An empty WriteFileName gives two messages in order. The second shows the folder path with a
  // trailing slash, since the empty name is joined to it.
  LoadFresh("[setting]\r\nWriteFileName=\r\n");
  EXPECT_THAT(Messages(), ElementsAre("Please set write file name in the INI file",
                                      "Unable to find the test file : " + folderOnly));

  // A relative name, with or without folders, lies below the program folder.
  std::filesystem::create_directory(Path("data"));
  Spit(Path("data/pattern.txt"), "00 11\r\n");
  // The relative name is stored as the full path under the program folder, and no message is sent
  // because that file exists.
  LoadFresh("[setting]\r\nWriteFileName=data/pattern.txt\r\n");
  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_EQ(FieldText(block_.WriteFileName), Path("data/pattern.txt"));

  // An absolute name is stored as given even when it cannot be found, and the message box is
  // captioned "Error".
  LoadFresh("[setting]\r\nWriteFileName=/nowhere/pattern.txt\r\n");
  EXPECT_THAT(Messages(), ElementsAre("Unable to find the test file : /nowhere/pattern.txt"));
  EXPECT_EQ(FieldText(block_.WriteFileName), "/nowhere/pattern.txt");
  EXPECT_EQ(sink_.boxes()[0].caption, "Error");
}

// A test file name longer than its field is cut to 159 characters and its
// terminator; a text key is cut alike.
TEST_F(SettingsLoad, TextsLongerThanTheirFieldAreCut) {
  // 150 characters fit the field alone, but once the folder is prefixed the path is cut to its
  // first 159 characters, both in the message and in the field.
  const std::string name(150, 'p');  // fits alone, not with the folder
  const std::string cut = Path(name).substr(0, 159);
  LoadFresh("[setting]\r\nWriteFileName=" + name + "\r\n");
  EXPECT_THAT(Messages(), ElementsAre("Unable to find the test file : " + cut));
  EXPECT_EQ(FieldText(block_.WriteFileName), cut);

  // A leading slash plus 159 characters is 160 in all. The stored text keeps 159, and byte 159
  // holds the terminator.
  const std::string exact = "/" + std::string(159, 'e');  // the field's width
  LoadFresh("[setting]\r\nWriteFileName=" + exact + "\r\n");
  EXPECT_EQ(FieldText(block_.WriteFileName), exact.substr(0, 159));
  EXPECT_EQ(block_.WriteFileName[159], '\0');

  // The ten-character VenderID keeps nine characters, while the nine-character ProductID fits
  // unchanged.
  LoadFresh("[QVEEPROM]\r\nVenderID=0123456789\r\nProductID=012345678\r\n");
  EXPECT_EQ(FieldText(block_.VenderID), "012345678");
  EXPECT_EQ(FieldText(block_.ProductID), "012345678");
}

TEST_F(SettingsLoad, ALogFolderThatCannotBeMadeEndsTheLoad) {
  // A regular file named log blocks creating the log folder.
  Spit(Path("log"), "a file where the folder should be");
  // The load then ends with this error before any key is stored, so RWDataSize stays 0 and
  // settingsRead is 0.
  const LoadResult r = LoadFresh("[setting]\r\nRWDataSize=5\r\n");
  EXPECT_EQ(r.error, "Cannot create log directory.");
  EXPECT_THAT(Messages(), ElementsAre("Cannot create log directory."));
  EXPECT_EQ(block_.RWDataSize, 0);
  EXPECT_EQ(r.settingsRead, 0);
}

// --- The yield file ------------------------------------------------------------

// Every pass keeps its count in the yield file, so a load reads the file,
// values edited into it included; only counters whose last write failed
// are newer than the file: they are stored first, or, while they still
// cannot be, kept with the message that says so.
TEST_F(SettingsLoad, LoadIniReadsTheYieldFileUnlessItsLastWriteFailed) {
  const std::string file = Path("log/QV4164x.log");
  std::filesystem::create_directory(Path("log"));
  Spit(file, "[TestRecord]\r\nTotalTestCount=7\r\nNumberOfPass=5\r\n");
  WriteIni("[setting]\r\n");
  // Counts come from the yield file, and the yield edit shows passes / total.
  LoadResult r = Load();
  EXPECT_EQ(block_.TotalTestCount, 7);
  EXPECT_EQ(block_.NumberOfPass, 5);
  EXPECT_EQ(Find(r, "YieldEdit", Effect::kText)->text, "5 / 7");

  block_.TotalTestCount = 9;  // counted and kept by a pass
  block_.NumberOfPass = 3;
  Spit(file, "[TestRecord]\r\nTotalTestCount=20\r\nNumberOfPass=10\r\n");  // then edited
  // With no failed write pending, the edited file wins over the counts held in memory, and no "not
  // kept" message is sent.
  r = Load();
  EXPECT_EQ(block_.TotalTestCount, 20);
  EXPECT_EQ(block_.NumberOfPass, 10);
  EXPECT_EQ(Find(r, "YieldEdit", Effect::kText)->text, "10 / 20");
  const std::string told = WithPath(kYieldNotKept, file);
  EXPECT_THAT(Messages(), Not(Contains(told)));

  // A write that failed: the counters in memory stay, and the operator is told.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  block_.TotalTestCount = 21;
  options_.YieldUnkept = 1;
  Load();
  EXPECT_EQ(block_.TotalTestCount, 21);
  EXPECT_EQ(options_.YieldUnkept, 1);
  EXPECT_THAT(Messages(), Contains(told));

  // Once the file takes them they are stored, and read back.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Once the file is writable, the pending counters are written first and the flag clears.
  // NumberOfPass is 10 from the earlier load, so the file now holds 21 and 10.
  Load();
  EXPECT_EQ(options_.YieldUnkept, 0);
  EXPECT_EQ(block_.TotalTestCount, 21);
  const platform::IniFile yield(file);
  EXPECT_EQ(yield.ReadInteger("TestRecord", "TotalTestCount", 0), 21);
  EXPECT_EQ(yield.ReadInteger("TestRecord", "NumberOfPass", 0), 10);
}

// --- Control effects ------------------------------------------------------------

TEST_F(SettingsLoad, ControlEffectsComeInTheWindowsOrder) {
  const LoadResult r = LoadFresh(
      "[setting]\r\nProductModel=X\r\n"
      "[QVEXECUTE]\r\nCapacity=250\r\nEnFreeSpaceCheck=1\r\nFreeSpace=1000\r\nEnFormat=1\r\n"
      "EnPartition=0\r\nEnFWUpdate=1\r\nEnFWCheck=1\r\n"
      "[QVEEPROM]\r\nMapToHDName=1\r\nStringA=ORVANTA QV4164x Bridge  X\r\n");
  const Effect kChk = Effect::kChecked;
  // Boxes tied together by their handlers: the later one set wins.
  EXPECT_LT(Position(r, "PartitionCheckBox", kChk), Position(r, "FormatCheckBox", kChk));
  EXPECT_LT(Position(r, "FWUpdateCheckBox", kChk), Position(r, "FWCheckBox", kChk));
  const size_t sequence[] = {
      Position(r, "YieldEdit", Effect::kText),
      Position(r, "ProdModalPanel", Effect::kCaption),
      Position(r, "ExecuteBtn", Effect::kCaption),
      Position(r, "CapChkCmbx", Effect::kItemIndex),
      Position(r, "cbCloneProduct", Effect::kClickHandler),
      Position(r, "FmtSecPerClusCbox", Effect::kVisible),
      Position(r, "bAdvCompareChk", kChk),
      Position(r, "EEPROMType", Effect::kItemIndex),
      Position(r, "StrA2DiskStrChk", kChk),
      Position(r, "ManuProdSosctlchk", Effect::kClickHandler),
      Position(r, "EEPROMType", Effect::kChangeHandler),
      Position(r, "VendorIDEdit", Effect::kText),
      Position(r, "VendorStrEdit", Effect::kText),
      Position(r, "EEVerifyGroup", Effect::kVisible),
      Position(r, "enU31Gen2CheckBox", kChk),
  };
  // The listed effects must appear in the order listed, and enU31Gen2CheckBox must be the very
  // last effect of all.
  EXPECT_TRUE(std::is_sorted(std::begin(sequence), std::end(sequence)));
  EXPECT_EQ(r.effects.back().control, "enU31Gen2CheckBox");
  // Capacity 250 selects combo index 5, while 300 in the second load is not in the list and gives
  // -1.
  EXPECT_EQ(Find(r, "CapChkCmbx", Effect::kItemIndex)->value, 5);
  EXPECT_EQ(Find(r, "FreeSpaceEdit", Effect::kText)->text, "1000");
  // With MapToHDName set, StringA is split: its first 8 characters go to VendorStrEdit, the next
  // 16 to ProdStrEdit, the rest is dropped, and StringAEdit gets no text.
  EXPECT_EQ(Find(r, "VendorStrEdit", Effect::kText)->text, "ORVANTA ");
  EXPECT_EQ(Find(r, "ProdStrEdit", Effect::kText)->text, "QV4164x Bridge  ");
  EXPECT_EQ(Find(r, "StringAEdit", Effect::kText), nullptr);
  EXPECT_EQ(options_.FreeSpaceCheck, 1);

  // Without EnFreeSpaceCheck, the free space edit shows "Don't Care" even though FreeSpace is set.
  // Without MapToHDName, StringAEdit gets its own text and maxSNEdit is hidden.
  const LoadResult plain = LoadFresh("[QVEXECUTE]\r\nCapacity=300\r\nFreeSpace=1000\r\n");
  EXPECT_EQ(Find(plain, "CapChkCmbx", Effect::kItemIndex)->value, -1);
  EXPECT_EQ(Find(plain, "FreeSpaceEdit", Effect::kText)->text, "Don't Care");
  EXPECT_EQ(Find(plain, "StringAEdit", Effect::kText)->text, "Orvanta");
  EXPECT_EQ(Find(plain, "maxSNEdit", Effect::kVisible)->value, 0);
}

// --- The save ----------------------------------------------------------------------

TEST_F(SettingsSave, ANewFileHasTheWritingOrder) {
  LoadFresh("[setting]\r\nWriteFileName=/opt/kestrova/pattern.txt\r\n");
  // The new file is compared byte for byte with a stored file, so the key order set by writeRank,
  // the line endings and the number formats are all fixed.
  ASSERT_EQ(SaveSettingsToIni("new.ini", block_, options_), 1);
  EXPECT_EQ(Slurp(Path("new.ini")), Slurp(TestData("new_file.ini")));
}

TEST_F(SettingsSave, KeepsForeignLinesCommentsAndKeyOrderByteForByte) {
  // Lines, comments and keys the table does not know must come out of the save exactly as the
  // stored expected file has them.
  Spit(Path(kSettingsFileName), Slurp(TestData("foreign.ini")));
  Load();
  EXPECT_EQ(options_.MPAutorun, 0);
  EXPECT_EQ(FieldText(block_.DiskLabel), "My Disk");
  EXPECT_EQ(FieldText(block_.StringA), "spaced");
  EXPECT_EQ(block_.FreeSpace, 1500000000);
  ASSERT_EQ(SaveSettingsToIni(kSettingsFileName, block_, options_), 1);
  EXPECT_EQ(Slurp(Path(kSettingsFileName)), Slurp(TestData("foreign_saved.ini")));
}

TEST_F(SettingsSave, PathsAndReadOnlyFiles) {
  LoadFresh("[setting]\r\n");
  // Relative: below the program folder, whatever the working directory.
  ASSERT_EQ(SaveSettingsToIni("sub.ini", block_, options_), 1);
  EXPECT_TRUE(std::filesystem::exists(Path("sub.ini")));
  // Absolute: as given, with or without a drive-like part.
  const std::string absolute = Path("abs.ini");
  ASSERT_EQ(SaveSettingsToIni(absolute, block_, options_), 1);
  EXPECT_TRUE(std::filesystem::exists(absolute));

  WriteIni("[setting]\r\nWRLoop=3\r\n", "ro.ini");
  ASSERT_EQ(::chmod(Path("ro.ini").c_str(), 0444), 0);
  EXPECT_TRUE(platform::IsReadOnlyFile(Path("ro.ini")));
  // Cleared so the only message checked is the one from the failing save.
  sink_.clear();
  // Saving to a read-only file returns 0, reports the path, and leaves the file's bytes untouched.
  EXPECT_EQ(SaveSettingsToIni("ro.ini", block_, options_), 0);
  EXPECT_THAT(Messages(), ElementsAre("Unable to write to " + Path("ro.ini")));
  EXPECT_EQ(Slurp(Path("ro.ini")), "[setting]\r\nWRLoop=3\r\n");
}

// Every key both written and read comes back with its value.
TEST_F(SettingsSave, ASavedFileLoadsBackTheSameValues) {
  LoadFresh(
      "[setting]\r\nUSBWritePerformance=31\r\nUSBReadPerformance=62\r\nShowRWPerf=1\r\n"
      "WriteFileName=/opt/p.txt\r\nProductModel=M-1\r\nWRLoop=3\r\nRWDataSize=64\r\n"
      "EEPROMOnly=1\r\nSupportODD=1\r\nCheckMaxSn=1\r\nMPVersion=2\r\nMPSafeRemove=1\r\n"
      "MPEEPROMToLog=1\r\nPerfShift=0.9\r\nMPPassLabel=2\r\nMPAutorun=4\r\n"
      "EnKey0SafeRemove=1\r\nMPResetWait=45\r\nMPSnAToZ=1\r\nMPPortReset=1\r\nEnEPPTypeC=1\r\n"
      "[QVEXECUTE]\r\nCapacityCustomize=77\r\nCapacity=1\r\nEnFreeSpaceCheck=1\r\n"
      "FreeSpace=123456789012\r\nFreeSpaceRange=1000000\r\nEnPartition=1\r\n"
      "EnCloneProduct=1\r\nEnFormat=1\r\nEnRWTest=1\r\nEnEEPROMUpdate=1\r\nEnFWUpdate=1\r\n"
      "EnSWCopy=1\r\nEnVenderCheck=1\r\nEnUSB30Check=1\r\nEnUSB31Gen2Check=1\r\nEnFWCheck=1\r\n"
      "EnFolderCompare=1\r\nbAdvenceCompare=1\r\nDiskLabel=Lbl\r\nDiskFormat=2\r\n"
      "FmtSecPerClus=32768\r\nFwFileName=/opt/fw.bin\r\nSwImgPath=/opt/img\r\nSwDstFolder=Dst\r\n"
      "[QVEEPROM]\r\nVenderID=1D6B\r\nProductID=0105\r\nStringA=Maker\r\nStringB=Prod\r\n"
      "String3=00FF\r\nStringC=Cee\r\nStringAInc=1\r\nStringBInc=1\r\nString3Inc=1\r\n"
      "StandbyTimer=9\r\nProductRevsion=0102\r\nODDSize=650\r\nFlashType=-1\r\nEEPROMRetry=4\r\n"
      "MapToHDName=1\r\nStrBFromHDSN=1\r\nStringMaxSn=FFFF\r\nQVB819WDHDD=1\r\n"
      "EnOver2TBMulLun=1\r\nEnMultiSec=1\r\nQV843PWMode=1\r\nQVB819REU=1\r\n"
      "EnManuProdStrSourceCtl=1\r\nEnInquiryStrSourceCtl=1\r\nEnQVS871StandbyTime=0\r\n"
      "EnSNfromHDDSN=1\r\nBarcodeLength=20\r\n"
      "[QVEEPROMVERIFY]\r\nVenderID=AAAA\r\nProductID=BBBB\r\nStringA=VA\r\nStringB=VB\r\n"
      "DiskName=DN\r\nVolumeLabel=VL\r\nHDDFwRev=FW1\r\nEnCheckDiskName=1\r\n"
      "EnCheckVolLabel=1\r\nEnCheckHDDFwRev=1\r\n");
  const SettingsBlock first = block_;
  const StationOptions firstOptions = options_;
  // -1 is stored as its low byte 255. PerfShift can be compared exactly because it is parsed from
  // the same text each time.
  EXPECT_EQ(firstOptions.FlashType, 255);
  EXPECT_EQ(first.PerfShift, 0.9f);
  ASSERT_EQ(SaveSettingsToIni("copy.ini", block_, options_), 1);

  // Clears everything before reading the copy, so every value checked must come from the saved
  // file.
  block_ = ZeroedSettingsBlock();
  options_ = StationOptions();
  Load("copy.ini");
  // Field by field, through the table, so that no key is left out.
  for (const SettingsKey& key : SettingsKeys()) {
    // Skips keys that are never written or carry no value, since those cannot make the round trip.
    if (key.write == WriteForm::kNone || key.type == ValueType::kNone) continue;
    SettingsBlock a = first;
    StationOptions ao = firstOptions;
    EXPECT_EQ(Render(key.field(block_, options_)), Render(key.field(a, ao)))
        << key.section << "/" << key.name;
  }
  // OptionBlock is also compared as raw bytes, which covers bytes of it that no key names.
  EXPECT_EQ(std::memcmp(&first.OptionBlock, &block_.OptionBlock, sizeof first.OptionBlock), 0);
}

TEST_F(SettingsSave, TheCallersRecordIsNotTouched) {
  LoadFresh("[setting]\r\n");
  const SettingsBlock before = block_;
  ASSERT_EQ(SaveSettingsToIni("x.ini", block_, options_), 1);
  // Compares the whole record as raw bytes, so the save must change no byte of the caller's block,
  // not even scratch or padding.
  EXPECT_EQ(std::memcmp(&before, &block_, sizeof before), 0);
}

// --- The second program's files -----------------------------------------------------

TEST_F(SettingsLoad, ReadsAFileWrittenByTheSecondProgram) {
  Spit(Path(kSettingsFileName), Slurp(TestData("second_program.ini")));
  Load();
  EXPECT_EQ(FieldText(block_.ProductModel), "QV4164x-B");
  // The file's values arrive through this program's own key rules; for example, StringA keeps its
  // 8-character vendor part even though its product part is empty.
  EXPECT_EQ(block_.PerfShift, 1.1f);
  EXPECT_EQ(options_.SCSITimeout, 25);
  EXPECT_EQ(options_.MPAutorun, 2);
  EXPECT_EQ(block_.FreeSpace, 2000000000);
  EXPECT_EQ(FieldText(block_.DiskLabel), " Backup ");
  EXPECT_EQ(block_.DiskFormat, 2);
  EXPECT_EQ(block_.FmtSecPerClus, 32768);
  EXPECT_EQ(FieldText(block_.StringA), "Acme    ");  // vendor part padded, product empty
  EXPECT_EQ(FieldText(block_.StringB), "Box 3");
  EXPECT_EQ(FieldText(block_.StringC), " Cfg");
  EXPECT_EQ(FieldText(block_.String3), "00A0");
  EXPECT_EQ(FieldText(block_.VerifyStringA), "Acme    ");
  EXPECT_EQ(FieldText(block_.DiskName), "ACME BOX");
  EXPECT_EQ(FieldText(block_.VolumeLabel), " Backup ");
  EXPECT_EQ(FieldText(block_.HDDFwRev), "  1.0 ");
  EXPECT_EQ(block_.EEPROMRetry, 3);
  EXPECT_EQ(block_.WRLoop, 7);          // not in its key set: the default
  EXPECT_EQ(FieldText(block_.ProductRevsion), "0000");

  // Our save keeps the second program's own keys.
  ASSERT_EQ(SaveSettingsToIni(kSettingsFileName, block_, options_), 1);
  const platform::IniFile saved(Path(kSettingsFileName));
  EXPECT_EQ(saved.Read("setting", "EnCapacityErrorRange"), "12");
  EXPECT_EQ(saved.Read("QVEXECUTE", "nPartitionTblFmt"), "1");
  EXPECT_EQ(saved.Read("QVEEPROMVERIFY", "EnCheckVID"), "1");
  EXPECT_EQ(saved.Read("setting", "SCSITimeout"), "25");
}

}  // namespace
}  // namespace station
