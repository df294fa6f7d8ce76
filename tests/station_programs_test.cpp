// The programs themselves, copied into a program folder of their own and
// run as child processes: a second station on the same folder refuses to
// run while the first holds it and runs once the first was killed; a bench
// file or a device library that is a pipe stops the program instead of
// holding its start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/tests/watched_pipe.h"
#include "tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using kestrova::testing::ChildProcess;

constexpr char kRefusal[] = "Another station program is already running in ";

struct Program {
  const char* name;
  const char* file;  // the built program
  // A line of its debug output that comes only after the folder's lock was
  // taken: its device scan.
  const char* scanning;
};

const Program kPrograms[] = {
    {"Kestrova", KESTROVA_PROGRAM, "slot 1:"},
    {"KestrovaSdk", KESTROVA_SDK_PROGRAM, "QV_GetDeviceList"},
};

class StationPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrova_programs.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    fs::create_directories(Path("bin/log"));
    fs::create_directories(Path("tmp"));
    fs::create_directory_symlink(fs::path(KESTROVA_PROGRAM).parent_path().parent_path() / "lib", Path("lib"));
    fs::copy_file(QVFW_LIBRARY, Path("bin/QVFWUpdateDll.so"));
    for (const Program& p : kPrograms) fs::copy_file(p.file, Path(std::string("bin/") + p.name));
    Write("bench.txt", "[product a]\nchip = 21\nserial = 5001\n");
    Write("bin/pattern.txt", "00");
    Write("bin/Kestrova.ini", "[setting]\r\nWriteFileName=pattern.txt\r\n");
    Write("bin/log/QV4164x.log", "[TestRecord]\r\nTotalTestCount=7\r\nNumberOfPass=5\r\n");
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Environment(const std::string& bench) const {
    return {"KESTROVA_BENCH=" + bench, "KESTROVA_DEBUG=1", "QT_QPA_PLATFORM=offscreen", "TMPDIR=" + Path("tmp"),
            "XDG_CONFIG_HOME=" + Path("config")};
  }
  std::string folder_;
};

// The second station says why it does not run, on standard error as in its
// box, and touches no file; the box waits for an operator nobody is, so the
// test ends it. The kernel drops the lock of a killed station.
TEST_F(StationPrograms, ASecondStationInOneFolderRefusesToRun) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string program = Path(std::string("bin/") + p.name);
    const std::string settings = Read("bin/Kestrova.ini"), yield = Read("bin/log/QV4164x.log");
    ChildProcess first(program, {}, Environment(Path("bench.txt")));
    ASSERT_TRUE(first.started());
    const std::vector<std::string> firstLines = first.ReadUntil(p.scanning);
    ASSERT_FALSE(firstLines.empty());
    ASSERT_NE(firstLines.back().find(p.scanning), std::string::npos) << ::testing::PrintToString(firstLines);

    ChildProcess second(program, {}, Environment(Path("bench.txt")));
    const std::vector<std::string> said = second.ReadUntil(kRefusal, p.scanning);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back().rfind(kRefusal + Path("bin") + ".", 0), 0u) << ::testing::PrintToString(said);
    EXPECT_TRUE(WIFSIGNALED(second.Kill(SIGKILL)));
    EXPECT_EQ(Read("bin/Kestrova.ini"), settings);
    EXPECT_EQ(Read("bin/log/QV4164x.log"), yield);

    EXPECT_TRUE(WIFSIGNALED(first.Kill(SIGKILL)));
    ChildProcess third(program, {}, Environment(Path("bench.txt")));
    const std::vector<std::string> thirdLines = third.ReadUntil(p.scanning, kRefusal);
    ASSERT_FALSE(thirdLines.empty());
    EXPECT_NE(thirdLines.back().find(p.scanning), std::string::npos) << ::testing::PrintToString(thirdLines);
  }
}

// Two program folders whose Kestrova.ini is one file (the second's a
// symbolic link to the first's): whichever programs they are, the second
// station says so, naming the real file, before it looks at a device, and
// touches neither the settings nor its own yield.
TEST_F(StationPrograms, TwoFoldersOnOneSettingsFileRunOneStation) {
  fs::create_directories(Path("bin2/log"));
  fs::copy_file(QVFW_LIBRARY, Path("bin2/QVFWUpdateDll.so"));
  for (const Program& p : kPrograms) fs::copy_file(p.file, Path(std::string("bin2/") + p.name));
  fs::create_symlink(Path("bin/Kestrova.ini"), Path("bin2/Kestrova.ini"));
  Write("bin2/log/QV4164x.log", "[TestRecord]\r\nTotalTestCount=2\r\nNumberOfPass=1\r\n");
  for (const Program& first : kPrograms) {
    for (const Program& second : kPrograms) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      const std::string settings = Read("bin/Kestrova.ini"), yield = Read("bin2/log/QV4164x.log");
      ChildProcess holder(Path(std::string("bin/") + first.name), {}, Environment(Path("bench.txt")));
      ASSERT_TRUE(holder.started());
      const std::vector<std::string> held = holder.ReadUntil(first.scanning);
      ASSERT_FALSE(held.empty());
      ASSERT_NE(held.back().find(first.scanning), std::string::npos) << ::testing::PrintToString(held);

      ChildProcess other(Path(std::string("bin2/") + second.name), {}, Environment(Path("bench.txt")));
      const std::vector<std::string> said = other.ReadUntil(kRefusal, second.scanning);
      ASSERT_FALSE(said.empty());
      EXPECT_EQ(said.back().rfind(kRefusal + Path("bin/Kestrova.ini") + ".", 0), 0u)
          << ::testing::PrintToString(said);
      EXPECT_TRUE(WIFSIGNALED(other.Kill(SIGKILL)));
      EXPECT_TRUE(WIFSIGNALED(holder.Kill(SIGKILL)));
      EXPECT_EQ(Read("bin/Kestrova.ini"), settings);
      EXPECT_EQ(Read("bin2/log/QV4164x.log"), yield);
      EXPECT_TRUE(fs::is_symlink(Path("bin2/Kestrova.ini")));
    }
  }
}

TEST_F(StationPrograms, ABenchFileThatIsAPipeStopsTheProgram) {
  ASSERT_EQ(::mkfifo(Path("bench.pipe").c_str(), 0600), 0);
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ChildProcess program(Path(std::string("bin/") + p.name), {}, Environment(Path("bench.pipe")));
    const std::vector<std::string> said = program.ReadAll();
    const int status = program.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(std::find(said.begin(), said.end(), "bench file " + Path("bench.pipe") + ": is not a regular file"),
              said.end())
        << ::testing::PrintToString(said);
  }
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Without its library the second program ends before it holds any lock: no
// file of the program folder is made, not even a lock file.
TEST_F(StationPrograms, TheSdkProgramWithoutItsLibraryMakesNoFile) {
  fs::remove(Path("bin/QVFWUpdateDll.so"));
  const std::vector<std::string> before = Listing(Path("bin"));
  ChildProcess program(Path("bin/KestrovaSdk"), {}, Environment(Path("bench.txt")));
  ASSERT_TRUE(program.started());
  const std::vector<std::string> said = program.ReadAll();
  const int status = program.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(std::find(said.begin(), said.end(), "Initalize the API entries fail!"), said.end())
      << ::testing::PrintToString(said);
  EXPECT_EQ(Listing(Path("bin")), before);
}

// A library that is a pipe is a library that cannot be loaded: the program
// says so and ends as without one, never waiting on the pipe for a writer.
TEST_F(StationPrograms, ALibraryThatIsAPipeEndsTheSdkProgramWithItsMessage) {
  const std::string settings = Read("bin/Kestrova.ini");
  fs::remove(Path("bin/QVFWUpdateDll.so"));
  platform::testing::WatchedPipe library(Path("bin/QVFWUpdateDll.so"));
  ASSERT_TRUE(library.made());
  ChildProcess program(Path("bin/KestrovaSdk"), {}, Environment(Path("bench.txt")));
  ASSERT_TRUE(program.started());
  const std::vector<std::string> said = program.ReadAll();
  const int status = program.Wait();
  EXPECT_FALSE(library.ReadFrom());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(std::find(said.begin(), said.end(), "Initalize the API entries fail!"), said.end())
      << ::testing::PrintToString(said);
  EXPECT_EQ(Read("bin/Kestrova.ini"), settings);
}

}  // namespace
