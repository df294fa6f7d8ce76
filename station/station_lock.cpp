#include "station/station_lock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/message_box.h"
#include "platform/program_folder.h"
#include "station/settings_engine.h"

namespace station {
namespace {

// Another station holds `where`: the box, and standard error, where a start
// from a script or a terminal shows it.
void SayStationRuns(const std::string& where) {
  const std::string text = WithPath(kStationRunsAlready, where);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  ShowSettingsError(text);
}

std::string Resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// The file a settings path stands for: through every symbolic link, and for
// a file not there yet, through its folder's.
std::string RealFile(const std::string& path) {
  std::string real = Resolved(path);
  if (!real.empty()) return real;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  const std::string folder = Resolved(path.substr(0, slash == 0 ? 1 : slash));
  return folder.empty() ? path : folder + (folder == "/" ? "" : "/") + path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<platform::InstanceLock> LockProgramFolder() {
  auto lock = std::make_unique<platform::InstanceLock>(platform::ResolveInProgramFolder(kStationLockFileName));
  if (!lock->Refused()) return lock;
  SayStationRuns(platform::ProgramFolder());
  return nullptr;
}

bool SettingsFileLock::Take(const std::string& path) {
  const std::string file = RealFile(platform::ResolveInProgramFolder(path));
  if (lock_ && file == file_) return true;
  auto lock = std::make_unique<platform::InstanceLock>(file + kSettingsLockSuffix);
  if (lock->Refused()) {
    SayStationRuns(file);
    return false;
  }
  file_ = file;
  lock_ = std::move(lock);
  return true;
}

bool LockStation(StationLocks& locks, const std::string& iniPath) {
  locks.folder = LockProgramFolder();
  return locks.folder && locks.settings.Take(iniPath);
}

}  // namespace station
