// The format driver and its three routes.
#include "disk/format_routes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <cinttypes>
#include <mutex>
#include <string>

#include "disk/device_lock.h"
#include "disk/disk_rescan.h"
#include "disk/fat32_format.h"
#include "disk/format_batch.h"
#include "disk/format_route_table.h"
#include "disk/os_version_tests.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "platform/windows.h"

namespace disk {
namespace {

// BindFmifs looks for this module among those already loaded before loading it by name.
constexpr char kFmifsModule[] = "fmifs.dll";
// Capacity, in UTF-16 units, of both text buffers FormatOnRoute hands to GetVolumeInformation. The
// same count is passed as their size, so the query stays within them.
constexpr uint32_t kVolumeTextChars = 1024;

// Bound by BindFmifs; the module stays loaded for the life of the process.
std::atomic<platform::FormatExFunction> g_formatEx{nullptr};
std::atomic<platform::EnableVolumeCompressionFunction> g_enableCompression{nullptr};
// Set by the callback when a FormatEx call failed; only one call runs at a
// time (device lock).
std::atomic<bool> g_formatExFailed{false};

// Pairs a system error code with the text ReportSystemError prints for it.
struct SystemErrorEntry {
  uint32_t code;
  const char* text;
};
// SystemErrorText searches these rows front to back. A code not listed gets "Unknown error.", so
// supporting a new code only takes a row here.
constexpr SystemErrorEntry kSystemErrors[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {154, "The volume label you entered exceeds the label character limit of the target file "
          "system."},
    {1005, "The volume does not contain a recognized file system."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1167, "The device is not connected."},
};

// Returns an empty string when the system folder cannot be read or does not fit kMaxPath.
// GetSystemDirectory then reports a length at or past the buffer. Callers treat empty as "not
// present".
std::string SystemFolderFile(const char* name) {
  char folder[platform::kMaxPath] = {};
  const uint32_t length = platform::GetSystemDirectory(folder, sizeof(folder));
  if (length == 0 || length >= sizeof(folder)) return {};
  return std::string(folder) + "\\" + name;
}

// Cuts the text to maxChars bytes before converting. A null text becomes an empty wide string, and
// an 85-character label with kMaxLabelChars (80) keeps its first 80.
std::u16string WideCut(const char* text, size_t maxChars) {
  std::string s = text != nullptr ? text : "";
  if (s.size() > maxChars) s.resize(maxChars);
  return platform::AnsiToWide(s);
}

// Tries the station's formatter up to g_nHDDAccessRetry times, kFormatRetryMs apart, and stops at
// the first success. With 5 tries all failing, it traces five retries and sleeps five seconds.
// With 0 tries it never calls the formatter and fails.
int FormatFat32Route(char letter, int quick, const char* label, uint32_t clusterSize) {
  const int tries = g_nHDDAccessRetry.load();
  Fat32FormatRequest request;
  request.clusterSizeBytes = clusterSize;
  request.label = label;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    if (FormatFat32(letter, request, quick)) return kFormatOk;
    platform::DebugTrace("Retry format for the %dth time, g_nHDDAccessRetry=%d", attempt, tries);
    platform::Sleep(kFormatRetryMs);
  }
  return kFormatFailed;
}

// Removes the batch file whatever way the route ends.
struct BatchFile {
  std::string path;
  // Runs on every return after the batch was created, including after its process has been waited
  // for or ended. The file is therefore not removed while the started program may still be reading
  // it.
  ~BatchFile() {
    // The route's answer is decided by now; a batch left behind is harmless.
    if (!path.empty()) (void)platform::DeleteFile(path.c_str());
  }
};

// The volume's serial number and file system, when it has one.
struct VolumeStamp {
  // When false, FormatCommandRoute counts any volume mounted afterwards with the requested file
  // system as newly formatted, whatever its serial.
  bool mounted = false;
  uint32_t serial = 0;
  std::string fileSystem;
};

// Reads the root's serial and file system name, up to 32 UTF-16 units. The name is converted to
// ANSI only when the query succeeded.
VolumeStamp StampOf(const std::u16string& root) {
  VolumeStamp stamp;
  char16_t fileSystem[32] = {};
  stamp.mounted = platform::GetVolumeInformation(root.c_str(), nullptr, 0, &stamp.serial, nullptr,
                                                 nullptr, fileSystem, 32);
  if (stamp.mounted) stamp.fileSystem = platform::WideToAnsi(fileSystem, std::char_traits<char16_t>::length(fileSystem));
  return stamp;
}

// Case-insensitive, and the four-iterator std::equal also requires equal lengths. "fat32" matches
// "FAT32"; "NTFS" does not match "NTFS2".
bool SameName(const std::string& a, const char* b) {
  return std::equal(a.begin(), a.end(), b, b + std::strlen(b), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Writes FormatBatchLine's line to kFormatBatchName in the temp folder, runs it hidden and waits a
// bounded time. Success is exit code 0, or a volume stamp proving the format took place although
// the batch's last command failed.
int FormatCommandRoute(char letter, const std::u16string& root, const char* fileSystem,
                       const char* label, uint32_t clusterSize) {
  char temp[platform::kMaxPath] = {};
  const uint32_t tempLength = platform::GetTempPath(sizeof(temp), temp);
  // Zero means the query failed. A length at or past the buffer means the path did not fit and
  // temp holds nothing usable.
  if (tempLength == 0 || tempLength >= sizeof(temp)) return kFormatFailed;
  const std::string path = std::string(temp) + kFormatBatchName;
  const std::string line = FormatBatchLine(letter, fileSystem, clusterSize, label ? label : "");

  // kCreateAlways replaces a batch left behind by an earlier run, so the launched file holds only
  // this call's line. Share mode 0 keeps it exclusive until closed.
  const platform::Handle file = platform::CreateFile(path.c_str(), platform::kAccessWrite, 0,
                                                     platform::kCreateAlways,
                                                     platform::kFileAttributeNormal);
  if (file == platform::kInvalidHandle) return kFormatFailed;
  // Built only once the file exists, so a failed create leaves nothing to delete; from here on
  // every return removes the file.
  BatchFile batch{path};
  uint32_t written = 0;
  // A short write counts as failure, since a partial line would run a different command than
  // FormatBatchLine built.
  const bool wrote = platform::WriteFile(file, line.data(), static_cast<uint32_t>(line.size()),
                                         &written) &&
                     written == line.size();
  // Closed before launch: the handle was opened without sharing, and the started program has to
  // open the file.
  platform::CloseHandle(file);
  if (!wrote) return kFormatFailed;

  platform::ShellExecuteInfo info;
  info.fMask = platform::kSeeMaskNoCloseProcess;
  // "runas" asks the shell to start the batch elevated on systems with user account control;
  // earlier systems get the default verb.
  info.lpVerb = IsVistaOrLater() ? "runas" : nullptr;
  info.lpFile = batch.path.c_str();
  info.nShow = platform::kSwHide;
  // Taken just before launch, so a serial that differs afterwards can only come from this run.
  const VolumeStamp before = StampOf(root);
  if (!platform::ShellExecuteEx(&info) || info.hProcess == platform::kInvalidHandle) {
    return kFormatFailed;
  }
  // Bounded: the device lock is held, and a program that never ends would
  // stall every other worker's reset, re-find, re-scan and format.
  if (platform::WaitForSingleObject(info.hProcess, kFormatCommandWaitMs) != platform::kWaitObject0) {
    platform::DebugTrace("qvfmt.bat did not end within %u ms", kFormatCommandWaitMs);
    // The format has failed already; ending the program is all that is left.
    (void)platform::TerminateProcess(info.hProcess, 1);
    (void)platform::WaitForSingleObject(info.hProcess, platform::kInfinite);
    platform::CloseHandle(info.hProcess);
    return kFormatFailed;
  }
  // Starts non-zero so that a failed GetExitCodeProcess can never read as success.
  uint32_t exitCode = 1;
  const bool read = platform::GetExitCodeProcess(info.hProcess, &exitCode);
  platform::CloseHandle(info.hProcess);
  if (read && exitCode == 0) return kFormatOk;
  // The batch ends with the label command's code once format.com has
  // succeeded. A volume that now carries the file system under a new serial
  // number was formatted, and a label that could not be set does not fail
  // the route; anything else (an old volume kept) is a failed format.
  const VolumeStamp after = StampOf(root);
  // Example: a volume mounted before with serial 0x1111 and mounted after as FAT32 with serial
  // 0x2222, for "FAT32", counts as formatted. The same serial means the old volume was kept, and
  // the route fails.
  const bool formatted = after.mounted && SameName(after.fileSystem, fileSystem) &&
                         (!before.mounted || before.serial != after.serial);
  platform::DebugTrace("qvfmt.bat exited with %u%s", exitCode,
                       formatted ? " after formatting the volume" : "");
  return formatted ? kFormatOk : kFormatFailed;
}

// Calls FormatEx once, then again while the callback has flagged failure, up to g_nHDDAccessRetry
// more calls with kFormatRetryMs before each. With 5 retries that is at most 6 calls; with 0, one.
// Only the last call's flag decides the result.
int FormatServiceRoute(const char* driveRoot, const std::u16string& root, uint32_t media,
                       const std::u16string& fileSystem, const std::u16string& label, int quick,
                       uint32_t clusterSize) {
  const platform::FormatExFunction formatEx = g_formatEx.load();
  // FormatEx was never bound, so there is nothing to call.
  if (formatEx == nullptr) return kFormatFailed;
  // Cleared before each call because only a failed done report sets it. A true value left from an
  // earlier volume would otherwise fail this one.
  g_formatExFailed.store(false);
  formatEx(root.c_str(), media, fileSystem.c_str(), label.c_str(), quick, clusterSize,
           FormatExCallback);
  platform::DebugTrace("First Format %s", driveRoot);
  const int tries = g_nHDDAccessRetry.load();
  for (int attempt = 0; attempt < tries && g_formatExFailed.load(); ++attempt) {
    platform::Sleep(kFormatRetryMs);
    g_formatExFailed.store(false);
    formatEx(root.c_str(), media, fileSystem.c_str(), label.c_str(), quick, clusterSize,
             FormatExCallback);
  }
  return g_formatExFailed.load() ? kFormatFailed : kFormatOk;
}

// Runs one route with its device lock, then sets the label and reads the
// volume back.
int FormatOnRoute(const char* driveRoot, FormatRoute route, bool deviceLock, int quick,
                  const char* label, int fileSystemIndex, uint32_t clusterSize) {
  // Deferred so that one variable covers both cases. When taken, the lock is released on every
  // return, including the label and query failures below.
  std::unique_lock<platform::CriticalSection> lock(DeviceLock(), std::defer_lock);
  if (deviceLock) lock.lock();

  const char letter = driveRoot[0];
  // Both public callers range-check fileSystemIndex before this lookup.
  const char* fileSystem = kFileSystemNames[fileSystemIndex];
  const std::u16string wideFileSystem = WideCut(fileSystem, kMaxFileSystemNameChars);
  const std::u16string wideLabel = WideCut(label, kMaxLabelChars);
  // Builds "X:\" in UTF-16. The letter passes through unsigned char so that a byte above 127 is
  // not sign-extended into a wrong code unit.
  const std::u16string root = {static_cast<char16_t>(static_cast<unsigned char>(letter)), u':',
                               u'\\'};

  // Only the format service route uses the media type.
  uint32_t media = platform::kFmifsHardDisk;
  switch (platform::GetDriveType(root.c_str())) {
    case platform::kDriveFixed:
      media = platform::kFmifsHardDisk;
      break;
    case platform::kDriveRemovable:
      media = platform::kFmifsRemovable;
      break;
    default:
      // Nobody answers at a worker's console: the prompt is shown, never read.
      platform::DebugTrace("Insert a new floppy in drive %c:\nand press Enter when ready...",
                           letter);
      media = platform::kFmifsFloppy;
      break;
  }

  // Only on FAT32 does a too-long label become a result of its own.
  const bool fat32 = fileSystemIndex == kFileSystemFat32;
  int result = kFormatFailed;
  switch (route) {
    case FormatRoute::OwnFat32:
      result = FormatFat32Route(letter, quick, label, clusterSize);
      break;
    case FormatRoute::FormatCommand:
      result = FormatCommandRoute(letter, root, fileSystem, label, clusterSize);
      break;
    case FormatRoute::FormatService:
      result = FormatServiceRoute(driveRoot, root, media, wideFileSystem, wideLabel, quick,
                                  clusterSize);
      break;
    case FormatRoute::None:
      break;
  }
  // A failed route returns before any label or query step, so its code reaches the caller
  // unchanged.
  if (result != kFormatOk) return result;

  platform::DebugTrace("Format complete.\n");
  platform::DebugTrace("Volume Label (11 characters, Enter for none)? ");
  // Applied after every route that succeeded, so all three routes end with the same label step.
  if (!platform::SetVolumeLabel(root.c_str(), wideLabel.c_str())) {
    // Error 154 on FAT32 returns -2 at once, without retries. A 12-character label, for example,
    // exceeds the 11 characters FAT keeps.
    if (fat32 && platform::GetLastError() == platform::kErrorLabelTooLong) {
      return kFormatLabelTooLong;
    }
    // A label that still could not be set does not fail the route: the
    // worker's label check catches it.
    const int tries = g_nHDDAccessRetry.load();
    // Up to g_nHDDAccessRetry more tries, kFormatRetryMs apart, stopping at the first that sets
    // the label.
    for (int attempt = 0; attempt < tries; ++attempt) {
      platform::DebugTrace("%d Label", attempt);
      platform::Sleep(kFormatRetryMs);
      if (platform::SetVolumeLabel(root.c_str(), wideLabel.c_str())) break;
    }
  }

  std::u16string name(kVolumeTextChars, u'\0');
  std::u16string fsName(kVolumeTextChars, u'\0');
  uint32_t serial = 0, maxComponent = 0, flags = 0;
  // Failure of this first query returns -4 with no message. Failure of the second query below
  // reports the system's text and returns -6.
  if (!platform::GetVolumeInformation(root.c_str(), name.data(), kVolumeTextChars, &serial,
                                      &maxComponent, &flags, fsName.data(), kVolumeTextChars)) {
    return kFormatVolumeInfoFailed;
  }
  uint64_t available = 0, total = 0, totalFree = 0;
  // Sizes are in bytes. The available count is what the caller may use, and it can be smaller than
  // the total free space.
  if (!platform::GetDiskFreeSpaceEx(root.c_str(), &available, &total, &totalFree)) {
    ReportSystemError("Could not query volume size", platform::GetLastError());
    return kFormatFreeSpaceFailed;
  }
  platform::DebugTrace("\n%" PRIu64 " bytes total disk space.\n", total);
  platform::DebugTrace("%" PRIu64 " bytes available on disk.\n", available);
  if (!platform::GetVolumeInformation(root.c_str(), name.data(), kVolumeTextChars, &serial,
                                      &maxComponent, &flags, fsName.data(), kVolumeTextChars)) {
    ReportSystemError("Could not query volume", platform::GetLastError());
    return kFormatSecondVolumeInfoFailed;
  }
  // Printed as two 16-bit halves in hex, so serial 0x1234ABCD shows as "1234-ABCD".
  platform::DebugTrace("\nVolume Serial Number is %04X-%04X\n", serial >> 16, serial & 0xFFFF);
  return kFormatOk;
}

}  // namespace

// Linear search. The result always points at a static string and is never null.
const char* SystemErrorText(uint32_t errorCode) {
  for (const SystemErrorEntry& entry : kSystemErrors) {
    if (entry.code == errorCode) return entry.text;
  }
  return "Unknown error.";
}

void ReportSystemError(const char* caption, uint32_t errorCode) {
  platform::DebugTrace("%s: %s\n", caption, SystemErrorText(errorCode));
}

// Progress is read as a uint32 percentage, done as a one-byte flag where zero marks failure, and
// output as a text structure. Other commands are ignored, and every call returns 1.
uint8_t FormatExCallback(int command, uint32_t /*subAction*/, void* actionInfo) {
  switch (command) {
    case platform::kFmifsProgress:
      if (actionInfo != nullptr) {
        platform::DebugTrace("%u percent completed.\r", *static_cast<const uint32_t*>(actionInfo));
      }
      break;
    case platform::kFmifsDone:
      // Only an explicit zero flag marks failure. A done report without info, or no done report at
      // all, leaves the flag cleared, and the route counts that call as a success.
      if (actionInfo != nullptr && *static_cast<const uint8_t*>(actionInfo) == 0) {
        platform::DebugTrace("FormatEx was unable to complete successfully.\n\n");
        g_formatExFailed.store(true);
      }
      break;
    case platform::kFmifsOutput:
      // The library's text is data, never a format.
      if (actionInfo != nullptr) {
        const auto* output = static_cast<const platform::FmifsTextOutput*>(actionInfo);
        if (output->Output != nullptr) platform::DebugTrace("%s", output->Output);
      }
      break;
    default:
      break;
  }
  return 1;
}

// Reuses fmifs.dll if it is already loaded, otherwise loads it. It is never freed, so the stored
// pointers stay callable. g_formatEx is stored before EnableVolumeCompression is looked up, so it
// can be set even when 0 is returned.
int BindFmifs() {
  platform::Module module = platform::GetModuleHandle(kFmifsModule);
  if (module == nullptr) module = platform::LoadLibrary(kFmifsModule);
  if (module == nullptr) return 0;
  const platform::Proc formatEx = platform::GetProcAddress(module, "FormatEx");
  if (formatEx == nullptr) return 0;
  g_formatEx.store(reinterpret_cast<platform::FormatExFunction>(formatEx));
  const platform::Proc compression = platform::GetProcAddress(module, "EnableVolumeCompression");
  if (compression == nullptr) return 0;
  g_enableCompression.store(reinterpret_cast<platform::EnableVolumeCompressionFunction>(compression));
  return 1;
}

int CloseFormatPrompt() {
  // "#32770" is the system's dialog window class. A match needs both the class and this exact
  // title.
  const platform::WindowId prompt = platform::FindWindow("#32770", "Microsoft Windows");
  if (prompt == 0) return 0;
  // Posted, not sent: 1 means the close request was queued, not that the window has closed.
  return platform::PostMessage(prompt, platform::kWmClose, 0, 0) ? 1 : 0;
}

// Validates the arguments and probes the system folder for format.com. Binds the format service
// only when needed, and lets SelectFormatRoute choose the route and whether it holds the device
// lock. Then runs that route through FormatOnRoute.
int FormatVolume(const char* driveRoot, int quick, const char* label, int fileSystemIndex,
                 uint32_t clusterSize) {
  // The index picks from a table of three names.
  if (fileSystemIndex < 0 || fileSystemIndex >= kFileSystemCount || driveRoot == nullptr ||
      driveRoot[0] == '\0') {
    return kFormatFailed;
  }
  const bool fat32 = fileSystemIndex == kFileSystemFat32;
  const std::string formatCom = SystemFolderFile("format.com");
  const bool formatComPresent = !formatCom.empty() && IsExistingFile(formatCom.c_str());
  // Short-circuits so that BindFmifs runs only for a non-FAT32 file system when format.com is
  // absent; otherwise fmifs.dll is never loaded here.
  const bool fmifs = !fat32 && !formatComPresent && BindFmifs();
  const FormatRouteRow& row = SelectFormatRoute(fat32, formatComPresent, fmifs);
  // No usable route, so the call fails before any lock is taken or the disk is touched.
  if (row.route == FormatRoute::None) {
    platform::DebugTrace("Could not located FMIFS entry points.\n\n");
    return kFormatFailed;
  }
  return FormatOnRoute(driveRoot, row.route, row.deviceLock, quick, label, fileSystemIndex,
                       clusterSize);
}

// Checks each route only for what it needs: OwnFat32 the FAT32 index, FormatCommand format.com in
// the system folder, FormatService a successful bind. Every route except OwnFat32 runs under the
// device lock.
int FormatVolumeByRoute(const char* driveRoot, FormatRoute route, int quick, const char* label,
                        int fileSystemIndex, uint32_t clusterSize) {
  if (fileSystemIndex < 0 || fileSystemIndex >= kFileSystemCount || driveRoot == nullptr ||
      driveRoot[0] == '\0') {
    return kFormatFailed;
  }
  switch (route) {
    case FormatRoute::OwnFat32:
      if (fileSystemIndex != kFileSystemFat32) return kFormatFailed;
      break;
    case FormatRoute::FormatCommand: {
      const std::string formatCom = SystemFolderFile("format.com");
      if (formatCom.empty() || !IsExistingFile(formatCom.c_str())) return kFormatFailed;
      break;
    }
    case FormatRoute::FormatService:
      if (!BindFmifs()) return kFormatFailed;
      break;
    case FormatRoute::None:
      return kFormatFailed;
  }
  return FormatOnRoute(driveRoot, route, route != FormatRoute::OwnFat32, quick, label,
                       fileSystemIndex, clusterSize);
}

}  // namespace disk
