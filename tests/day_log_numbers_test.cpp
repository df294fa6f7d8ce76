// Both programs take turns on one program folder, as a line that switches
// station programs does, each session a process of its own: they share the
// day log and the yield but number their rows by different rules, and the
// second program's devices stopped at the maximum serial have rows but no
// count. No number appears twice in the day's file; Python's csv module
// reads it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "station/tests/csv_reader.h"
#include "tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using kestrova::testing::ChildProcess;

class DayLogNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrova_numbers.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    fs::create_directories(Path("tmp"));
    fs::copy_file(QVFW_LIBRARY, Path("QVFWUpdateDll.so"));
    std::string bench;
    for (int i = 0; i < 3; ++i) bench += "[product p" + std::to_string(i) + "]\nchip = 21\nserial = 700" + std::to_string(i) + "\n";
    Write("bench.txt", bench);
    Write("pattern.txt", "00");
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  // One session of one pass; its output when it did not end well.
  void Session(const char* program) const {
    ChildProcess session(PASS_SESSION_PROGRAM, {program, folder_, "1"},
                         {"KESTROVA_BENCH=" + Path("bench.txt"), "TMPDIR=" + Path("tmp"),
                          "XDG_CONFIG_HOME=" + Path("config")});
    ASSERT_TRUE(session.started());
    const std::vector<std::string> output = session.ReadAll();
    const int status = session.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << ::testing::PrintToString(output);
  }
  std::vector<std::string> Numbers() const {
    std::vector<std::string> numbers;
    for (const auto& entry : fs::directory_iterator(Path("log"))) {
      if (entry.path().extension() != ".txt") continue;
      const auto rows = station::testing::ReadTabRowsWithPython(entry.path(), folder_);
      for (size_t i = 1; i < rows.size(); ++i) numbers.push_back(rows[i].empty() ? "" : rows[i][0]);
    }
    return numbers;
  }
  std::string folder_;
};

TEST_F(DayLogNumbers, NoNumberTwiceInOneDayFile) {
  Write("Kestrova.ini", "[setting]\r\nWriteFileName=pattern.txt\r\n");
  Session("first");
  Session("sdk");  // its own rule starts at the yield's 3, which the first program used
  Session("first");
  // The maximum stops the second device, then (the next session) the first.
  Write("Kestrova.ini",
        "[setting]\r\nWriteFileName=pattern.txt\r\nCheckMaxSn=1\r\n[QVEXECUTE]\r\nEnEEPROMUpdate=1\r\n"
        "[QVEEPROM]\r\nString3=0105\r\nString3Inc=1\r\nStringMaxSn=0105\r\n");
  Session("sdk");
  Session("sdk");
  Session("first");  // stopped at its first port: one count for three rows
  const std::vector<std::string> numbers = Numbers();
  std::vector<std::string> expected;
  for (int n = 1; n <= 18; ++n) {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", n);
    expected.push_back(text);
  }
  EXPECT_EQ(numbers, expected);
}

}  // namespace
