// One station per program folder, and one per settings file. Two stations
// on one settings file would give every serial number twice, and two in
// one folder would count one yield over the other: a station holds a lock
// file in its program folder for the life of its process, and one beside
// the settings file in use (the file a symbolic link leads to, so that two
// folders whose settings are one file meet there) for as long as it uses
// it. The kernel drops both however the process ends.
#pragma once

#include <memory>
#include <string>

#include "platform/instance_lock.h"

namespace station {

inline constexpr char kStationLockFileName[] = "Kestrova.lock";
// Beside the settings file, after its name.
inline constexpr char kSettingsLockSuffix[] = ".lock";
inline constexpr char kStationRunsAlready[] =
    "Another station program is already running in %s.\nClose it first: two stations on one settings file "
    "would give the same serial numbers twice.";

// The program folder's lock, or null once the operator has been told (a
// box, and standard error) that another station holds it.
std::unique_ptr<platform::InstanceLock> LockProgramFolder();

// The lock of the settings file in use.
class SettingsFileLock {
 public:
  // Holds the lock of the settings file at `path` (relative: below the
  // program folder) from now on, and lets the one held before go. False,
  // keeping the one held before, once the operator has been told that
  // another station uses that file.
  [[nodiscard]] bool Take(const std::string& path);

 private:
  std::string file_;  // the real file whose lock is held
  std::unique_ptr<platform::InstanceLock> lock_;
};

// What a station holds while it runs.
struct StationLocks {
  std::unique_ptr<platform::InstanceLock> folder;
  SettingsFileLock settings;
};

// The program folder's lock, then the lock of the settings file at
// `iniPath`; false once the operator has been told which one another
// station holds.
[[nodiscard]] bool LockStation(StationLocks& locks, const std::string& iniPath);

}  // namespace station
