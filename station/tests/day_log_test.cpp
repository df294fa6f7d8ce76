#include "station/day_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "station/tests/settings_fixture.h"

namespace station {
namespace {

// A program's own rule keeps its numbers while none of them is in the file
// yet; one that would repeat a number goes on after the file's highest.
TEST(DayLogTest, RowNumbersNeverRepeatInOneFile) {
  const std::string header(kDayLogHeader);
  const std::string rows = header + "000001\tx\r\n000002\tx\r\n000003\tx\r\n";
  const std::string typeC = "---EPP Fail------------\r\n000009\t2024/01/31\t---CC1 Firmware Update\r\n";
  struct Case {
    const char* name;
    std::string text;  // the file; none when empty
    int32_t first;
    int count;
    int32_t lowest;
    int32_t expected;
  };
  const Case cases[] = {
      {"no file", "", 1, 3, 1, 1},
      {"no file, below the lowest", "", -1, 3, 1, 1},
      {"the rule follows on", rows, 4, 3, 1, 4},
      {"the rule leaves a gap", rows, 10, 3, 1, 10},
      {"the first would repeat", rows, 3, 3, 0, 4},
      {"the last would repeat", rows, 0, 2, 0, 4},
      {"below the file's numbers (a yield reset)", header + "000005\tx\r\n000006\tx\r\n", 1, 3, 1, 1},
      {"below the lowest", rows, -1, 2, 1, 4},
      {"a Type-C block counts", rows + typeC, 8, 3, 1, 10},
      {"a header only", header, 0, 3, 0, 0},
  };
  const std::string folder = testing::MakeTempFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/20240131_000.txt";
    std::filesystem::remove(path);
    if (!c.text.empty()) std::ofstream(path, std::ios::binary) << c.text;
    EXPECT_EQ(FreeRowNumber(path, c.first, c.count, c.lowest), c.expected);
  }
  std::filesystem::remove_all(folder);
}

TEST(DayLogTest, RunningNumberIsTheLastBeforeTheFirstGap) {
  struct Case {
    std::vector<int> present;
    int fullNumber;  // a file of this number has reached the roll-over size; -1 none
    int expected;
  };
  const Case cases[] = {
      {{}, -1, 0},
      {{0}, -1, 0},
      {{0, 1, 3}, -1, 1},
      {{0, 1, 3}, 1, 2},
      {{1, 2}, -1, 0},  // no file 000: number 0
  };
  for (const Case& c : cases) {
    // A '%' in the folder must reach the file name as it is.
    const std::string folder = testing::MakeTempFolder() + "/log 100%d";
    std::filesystem::create_directories(folder);
    const DayLogName name = MakeDayLogName(folder, 2024, 1, 31);
    for (int n : c.present)
      std::ofstream(name.Path(n)) << std::string(n == c.fullNumber ? kDayLogRollOverSize : 10, 'x');
    EXPECT_EQ(FindRunningNumber(name), c.expected) << ::testing::PrintToString(c.present);
    EXPECT_EQ(name.Path(7), folder + "/20240131_007.txt");
    std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
  }
}

}  // namespace
}  // namespace station
