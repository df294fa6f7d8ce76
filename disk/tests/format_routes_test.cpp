// The format driver's routes on the bench: the format command's batch, the
// format service, the label and volume tail, the device lock and failures.
#include "disk/format_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "disk/format_route_table.h"
#include "disk/tests/disk_bench_fixture.h"
#include "disk/tests/lock_probe.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/module.h"
#include "platform/volumes.h"

namespace disk {
namespace {

using testing::DiskBench;
using testing::DiskBenchOptions;

// Records the diagnostic output and, at the texts named, whether another
// thread could take the device lock then.
class TraceRecorder {
 public:
  // The sink runs on whatever thread writes diagnostics. The lock probe runs before mutex_ is
  // taken, so the probe never waits on the recorder. Probes fire only on an exact match of the
  // whole text, so "Format complete.\n" and "Format complete." are different probe points.
  explicit TraceRecorder(std::vector<std::string> probeAt = {}) : probeAt_(std::move(probeAt)) {
    platform::SetDebugSink([this](const std::string& text) {
      bool held = false;
      const bool probe = std::find(probeAt_.begin(), probeAt_.end(), text) != probeAt_.end();
      if (probe) held = testing::DeviceLockHeldElsewhere();
      std::lock_guard lock(mutex_);
      traces_.push_back(text);
      if (probe) lockHeldAt_[text] = held;
    });
  }
  // The sink lambda captures this, so it is cleared here; otherwise output written after the
  // recorder is destroyed would reach a dead object.
  ~TraceRecorder() { platform::SetDebugSink({}); }
  // Returns a copy taken under the mutex, because the sink may still be appending from another
  // thread.
  std::vector<std::string> traces() {
    std::lock_guard lock(mutex_);
    return traces_;
  }
  std::map<std::string, bool> lockHeldAt() {
    std::lock_guard lock(mutex_);
    return lockHeldAt_;
  }
  // Counts traces that start with prefix, since rfind at position 0 is a starts-with test. For
  // example, the prefix "Format complete." also counts the trace "Format complete.\n".
  int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& t : traces()) n += t.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  // Exact texts at which the lock is probed; it is fixed at construction and only read afterwards.
  std::vector<std::string> probeAt_;
  std::mutex mutex_;
  std::vector<std::string> traces_;
  // For each probed text, whether another thread could take the device lock when that text was
  // written. A text written twice keeps the last result.
  std::map<std::string, bool> lockHeldAt_;
};

struct VolumeState {
  std::string label, fileSystem;
};

// Both buffers start zeroed and the call's result is ignored, so a failed query gives two empty
// strings. Longer texts are bounded by the 64 and 16 byte buffers.
VolumeState Volume(const char* root) {
  char label[64] = {}, fileSystem[16] = {};
  // No volume reads as empty texts.
  (void)platform::GetVolumeInformation(root, label, sizeof(label), nullptr, nullptr, nullptr,
                                       fileSystem, sizeof(fileSystem));
  return {label, fileSystem};
}

// The tests rely on count meaning how many matching requests fail. A count of 2 lets the third
// attempt succeed, as in the retry test, and -1 is passed wherever the fault must never lift.
sim::SystemFault Fault(sim::SystemOp op, const std::string& target = "", int count = 1,
                       uint32_t error = 0) {
  sim::SystemFault fault;
  fault.op = op;
  fault.target = target;
  fault.count = count;
  fault.error = error;
  return fault;
}

// With format.com listed as missing, the driver has to take the format service route instead of
// the batch.
DiskBenchOptions WithoutFormatCom() {
  DiskBenchOptions options;
  options.missingPrograms = {"format.com"};
  return options;
}

class FormatRoutes : public ::testing::Test {};

// Keeps the verb of every start.
class VerbRecordingBench : public sim::Bench {
 public:
  using sim::Bench::Bench;
  // Records the verb, with a null verb shown as "(default)", and then starts the process normally.
  // The mutex guards verbs_ against starts from other threads.
  bool ShellExecute(const platform::ShellExecuteInfo& info, platform::Handle* process,
                    uint32_t* error) override {
    {
      std::lock_guard lock(mutex_);
      verbs_.push_back(info.lpVerb != nullptr ? info.lpVerb : "(default)");
    }
    return sim::Bench::ShellExecute(info, process, error);
  }
  std::vector<std::string> verbs() {
    std::lock_guard lock(mutex_);
    return verbs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> verbs_;
};

// Index 1 and 16384 bytes per cluster must become "/fs:exFAT" and "/a:16K" on the format.com line,
// followed by a separate label command.
TEST_F(FormatRoutes, FormatCommandRunsTheBatchLineAndSetsTheLabel) {
  DiskBench disk;
  EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemExFat, 16384), kFormatOk);
  const std::vector<std::string> log = disk.bench().CommandLog();
  const auto has = [&](const std::string& text) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& c) { return c.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("format.com E: /q /fs:exFAT /x /a:16K")) << ::testing::PrintToString(log);
  EXPECT_TRUE(has("label E: DATA")) << ::testing::PrintToString(log);
  EXPECT_EQ(Volume("E:\\").fileSystem, "exFAT");
  EXPECT_EQ(Volume("E:\\").label, "DATA");
}

TEST_F(FormatRoutes, NoCharacterOfTheLabelRunsACommand) {
  // Each label gets a fresh bench, so the command log holds only that one format.
  for (const std::string label : {"A&echo PWNED|x", "%PATH%!x!^(y)", "\"q\" > out", "B&&del *"}) {
    DiskBench disk;
    ASSERT_EQ(FormatVolume("E:\\", 1, label.c_str(), kFileSystemNtfs, 0), kFormatOk) << label;
    const std::vector<std::string> log = disk.bench().CommandLog();
    // The shell ran the batch, the echo, the format and one label command
    // that got the label whole, and nothing else.
    ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
    // The fourth command must carry the label verbatim, with its &, %, !, ^, quotes and > intact.
    EXPECT_EQ(log[3], "label E: " + label);
  }
}

TEST_F(FormatRoutes, EmptyLabelNeverWaitsForTheKeyboard) {
  DiskBench disk;
  // A label command without a label would sit at its prompt.
  disk.bench().AddSystemFault(Fault(sim::SystemOp::Hang, "label.exe", -1));
  EXPECT_EQ(FormatVolume("E:\\", 1, "", kFileSystemNtfs, 0), kFormatOk);
  EXPECT_EQ(Volume("E:\\").fileSystem, "NTFS");
  for (const std::string& command : disk.bench().CommandLog()) {
    EXPECT_NE(command.rfind("label", 0), 0u) << command;
  }
}

// Major versions 5, 6 and 10 check both sides of the switch: below 6 the start uses the default
// verb, and from 6 on it uses "runas".
TEST_F(FormatRoutes, TheBatchRunsElevatedFromVistaOn) {
  for (const auto& [major, verb] : {std::pair<uint32_t, const char*>{5, "(default)"},
                                    {6, "runas"},
                                    {10, "runas"}}) {
    DiskBenchOptions options;
    options.osMajor = major;
    std::shared_ptr<VerbRecordingBench> recorder;
    // The factory keeps a pointer to the bench it builds, so the verbs can be read after
    // FormatVolume returns.
    DiskBench disk(options, [&](const sim::BenchConfig& config) {
      recorder = std::make_shared<VerbRecordingBench>(config);
      return recorder;
    });
    ASSERT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemNtfs, 0), kFormatOk);
    ASSERT_FALSE(recorder->verbs().empty());
    EXPECT_EQ(recorder->verbs()[0], verb) << major;
  }
}

TEST_F(FormatRoutes, ABatchFileThatCannotBeMadeIsAFailure) {
  DiskBench disk;
  // Placing a directory at the host path of the batch file makes writing the batch fail. The route
  // must then fail before the shell runs anything and must leave the device lock free.
  const std::string host = disk.bench().HostPathOf(
      "C:\\Users\\Station User\\AppData\\Local\\Temp\\qvfmt.bat");
  ASSERT_FALSE(host.empty());
  std::filesystem::create_directories(host);  // a folder where the file should go
  EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemNtfs, 0), kFormatFailed);
  EXPECT_TRUE(disk.bench().CommandLog().empty());
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
}

TEST_F(FormatRoutes, AnOddDriveTypeNeverWaitsForStandardInput) {
  DiskBenchOptions options;
  options.driveType = platform::kDriveCdRom;
  DiskBench disk(options);
  TraceRecorder traces;
  // The zero is passed to a retry scope that lasts for this test only.
  testing::ScopedHddAccessRetry none(0);
  EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemFat32, 0), kFormatFailed);
  // On a CD-ROM drive type the floppy prompt appears exactly once, and the call still returns a
  // failure instead of blocking on input.
  EXPECT_EQ(traces.Count("Insert a new floppy in drive E:\nand press Enter when ready..."), 1);
}

// The name is used as the instance's test name; target and error go straight into Fault.
struct CommandFailureCase {
  const char* name;
  sim::SystemOp op;
  const char* target;
  uint32_t error;
};

class FormatCommandFailure : public FormatRoutes,
                             public ::testing::WithParamInterface<CommandFailureCase> {};

TEST_P(FormatCommandFailure, IsAFailedFormatNeverSuccess) {
  DiskBench disk;  // the volume keeps its old NTFS
  // Each case puts a permanent fault on one step: a refused start, a nonzero exit code from
  // format.com, or a failed format. The result must be a failure and the lock must end up free.
  disk.bench().AddSystemFault(Fault(GetParam().op, GetParam().target, -1, GetParam().error));
  EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemNtfs, 0), kFormatFailed);
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCommandFailure,
    ::testing::Values(CommandFailureCase{"StartRefused", sim::SystemOp::Start, "", 1223},
                      CommandFailureCase{"FormatExitsNonZero", sim::SystemOp::ExitCode,
                                         "format.com", 4},
                      CommandFailureCase{"FormatFails", sim::SystemOp::Format, "", 0}),
    [](const ::testing::TestParamInfo<CommandFailureCase>& info) { return info.param.name; });

// A format command that never ends (a prompt nobody answers) is ended at
// the limit: the step fails with a trace and the device lock comes free for
// the other workers. The manual clock makes the wait cost no real time.
TEST_F(FormatRoutes, AFormatCommandThatNeverEndsFailsAtTheLimitAndFreesTheLock) {
  DiskBench disk;
  // The manual clock freezes real time, so the elapsed ticks measured below come only from the
  // driver's own sleeps.
  platform::ScopedManualClock manual;
  TraceRecorder traces;
  disk.bench().AddSystemFault(Fault(sim::SystemOp::Hang, "format.com", -1));
  const uint64_t start = platform::GetTickCount64();
  EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemNtfs, 0), kFormatFailed);
  // The driver must have waited at least the full kFormatCommandWaitMs before giving up. The trace
  // below expects that limit written as 600000 ms.
  EXPECT_GE(platform::GetTickCount64() - start, uint64_t{kFormatCommandWaitMs});
  EXPECT_EQ(traces.Count("qvfmt.bat did not end within 600000 ms"), 1);
  EXPECT_EQ(traces.Count("Format complete."), 0);
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
  EXPECT_EQ(Volume("E:\\").fileSystem, "NTFS");
  const std::string batch = disk.bench().HostPathOf(
      "C:\\Users\\Station User\\AppData\\Local\\Temp\\qvfmt.bat");
  // Passes when the host path cannot be resolved or the batch file is gone, so a command that is
  // ended early must not leave its batch behind.
  EXPECT_FALSE(!batch.empty() && std::filesystem::exists(batch)) << batch;
}

TEST_F(FormatRoutes, NoTemporaryFolderIsAFailure) {
  DiskBenchOptions options;
  // An empty temporary path gives nowhere to write the batch, so nothing may be run.
  options.tempPath = "";
  DiskBench disk(options);
  EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemNtfs, 0), kFormatFailed);
  EXPECT_TRUE(disk.bench().CommandLog().empty());
}

TEST_F(FormatRoutes, FileSystemIndexOutsideTheTableIsRefused) {
  DiskBench disk;
  // Indices -1, 3 and 1000 must all be refused before any command starts, leaving the volume's
  // NTFS as it was.
  for (const int index : {-1, 3, 1000}) {
    EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", index, 0), kFormatFailed) << index;
  }
  EXPECT_TRUE(disk.bench().CommandLog().empty());
  EXPECT_EQ(Volume("E:\\").fileSystem, "NTFS");
}

TEST_F(FormatRoutes, FormatServiceWhenThereIsNoFormatCommand) {
  DiskBench disk(WithoutFormatCom());
  TraceRecorder traces;
  EXPECT_EQ(FormatVolume("E:\\", 1, "SERVICE", kFileSystemExFat, 0), kFormatOk);
  EXPECT_EQ(Volume("E:\\").fileSystem, "exFAT");
  EXPECT_EQ(Volume("E:\\").label, "SERVICE");
  for (const std::string& command : disk.bench().CommandLog()) {
    EXPECT_EQ(command.find("format.com"), std::string::npos) << command;
  }
  // "First Format E:\\" is written once on the service route. Afterwards BindFmifs reports 1.
  EXPECT_EQ(traces.Count("First Format E:\\"), 1);
  EXPECT_EQ(BindFmifs(), 1);
}

TEST_F(FormatRoutes, FormatServiceRetriesWhileItFails) {
  DiskBench disk(WithoutFormatCom());
  TraceRecorder traces;
  // Two failures followed by a success: FormatVolume succeeds and writes one failure trace per
  // failed attempt.
  disk.bench().AddSystemFault(Fault(sim::SystemOp::Format, "", 2));
  EXPECT_EQ(FormatVolume("E:\\", 1, "SERVICE", kFileSystemNtfs, 0), kFormatOk);
  EXPECT_EQ(traces.Count("FormatEx was unable to complete successfully."), 2);
  // A fault that never lifts makes the retries end in failure, and the lock is still released.
  disk.bench().AddSystemFault(Fault(sim::SystemOp::Format, "", -1));
  EXPECT_EQ(FormatVolume("E:\\", 1, "SERVICE", kFileSystemNtfs, 0), kFormatFailed);
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
}

TEST_F(FormatRoutes, NeitherFormatCommandNorServiceLeavesTheLockFree) {
  DiskBenchOptions options = WithoutFormatCom();
  options.formatService = false;
  DiskBench disk(options);
  TraceRecorder traces;
  EXPECT_EQ(FormatVolume("E:\\", 1, "DATA", kFileSystemNtfs, 0), kFormatFailed);
  // With neither route available, the only trace expected is the missing-entry-points message, and
  // the lock must not be left taken.
  EXPECT_EQ(traces.Count("Could not located FMIFS entry points."), 1);
  EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
}

TEST_F(FormatRoutes, TheLockIsHeldAcrossTheWholeLockedRoutes) {
  for (const bool formatCom : {true, false}) {
    DiskBench disk(formatCom ? DiskBenchOptions{} : WithoutFormatCom());
    // The device lock is probed at the service's start trace and at the completion trace. If it is
    // held at both, the lock spans the whole format, yet it is free once FormatVolume returns.
    TraceRecorder traces({"Format complete.\n", "First Format E:\\"});
    ASSERT_EQ(FormatVolume("E:\\", 1, "LOCKED", kFileSystemNtfs, 0), kFormatOk);
    const auto held = traces.lockHeldAt();
    ASSERT_TRUE(held.count("Format complete.\n"));
    EXPECT_TRUE(held.at("Format complete.\n")) << formatCom;
    if (!formatCom) {
      ASSERT_TRUE(held.count("First Format E:\\"));
      EXPECT_TRUE(held.at("First Format E:\\"));
    }
    EXPECT_FALSE(testing::DeviceLockHeldElsewhere());
  }
}

TEST_F(FormatRoutes, ALabelTheSystemRejectsIsRetriedAndDoesNotFailTheRoute) {
  DiskBench disk;
  TraceRecorder traces;
  // Two rejected label sets are retried until the label sticks, and each rejection is traced
  // starting with "0 Label".
  disk.bench().AddSystemFault(Fault(sim::SystemOp::SetLabel, "", 2));
  EXPECT_EQ(FormatVolume("E:\\", 1, "RETRIED", kFileSystemNtfs, 0), kFormatOk);
  EXPECT_GE(traces.Count("0 Label"), 1);
  EXPECT_EQ(Volume("E:\\").label, "RETRIED");
  // Never set: the worker's label check catches it, not the route.
  disk.bench().AddSystemFault(Fault(sim::SystemOp::SetLabel, "", -1));
  EXPECT_EQ(FormatVolume("E:\\", 1, "NEVER", kFileSystemNtfs, 0), kFormatOk);
  EXPECT_NE(Volume("E:\\").label, "NEVER");
}

TEST(FormatExCallbackTest, TextIsWrittenAsItIsAndDoneFalseIsReported) {
  TraceRecorder traces;
  // The text contains %s, %n and %d, so it fails the test unless the callback writes it as plain
  // text rather than using it as a format string.
  const platform::FmifsTextOutput output{1, "100%s%n%d done\n"};
  // The cast is needed only because the callback takes a non-const pointer.
  EXPECT_EQ(FormatExCallback(platform::kFmifsOutput, 0, const_cast<platform::FmifsTextOutput*>(&output)), 1);
  uint32_t percent = 42;
  EXPECT_EQ(FormatExCallback(platform::kFmifsProgress, 0, &percent), 1);
  uint8_t success = 0;
  EXPECT_EQ(FormatExCallback(platform::kFmifsDone, 0, &success), 1);
  // Every call returns 1, but volume-in-use writes nothing, so only three traces appear.
  EXPECT_EQ(FormatExCallback(platform::kFmifsVolumeInUse, 0, nullptr), 1);
  const std::vector<std::string> t = traces.traces();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "100%s%n%d done\n");
  EXPECT_EQ(t[1], "42 percent completed.\r");
  EXPECT_EQ(t[2], "FormatEx was unable to complete successfully.\n\n");
}

TEST(FormatPrompt, ClosedWhenTheShellShowsIt) {
  DiskBench disk;
  // A prompt window is closed only when it is a #32770 dialog titled "Microsoft Windows". The
  // other class with that title, and the dialog with another title, both leave the result at 0.
  EXPECT_EQ(CloseFormatPrompt(), 0);
  disk.bench().AddWindow("#32770", "Other Program");
  disk.bench().AddWindow("Shell_TrayWnd", "Microsoft Windows");
  EXPECT_EQ(CloseFormatPrompt(), 0);
  disk.bench().AddWindow("#32770", "Microsoft Windows");
  EXPECT_EQ(CloseFormatPrompt(), 1);
}

TEST(SystemErrors, CaptionAndText) {
  TraceRecorder traces;
  // The caption is followed by ": ", then the system's text for the code, then a newline.
  ReportSystemError("Could not query volume", 5);
  ASSERT_EQ(traces.traces().size(), 1u);
  EXPECT_EQ(traces.traces()[0], "Could not query volume: Access is denied.\n");
}

}  // namespace
}  // namespace disk
