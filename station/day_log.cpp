/*
 * Keeps the station's day log of results. It picks the file by date and running number, opens it
 * or creates it with its header, moves to the next number once a file reaches the roll-over size,
 * and appends text whole or not at all. DayLogWriter holds one handle: Append and Flush return
 * false until Open succeeds, and Open may advance the DayLog's number and path. FreeRowNumber
 * scans the file for row numbers already used, so rows from another writer are not numbered twice.
 * The row helpers build the columns. IdentityColumn chooses between the settings, the port record
 * and a read-back of the bridge flash. VerifyColumns turns verify flags into status words, and the
 * two formatters assemble CR LF lines.
 */
#include "station/day_log.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <set>

#include "bridge/vendor_commands.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/files.h"

namespace station {
namespace {

// Six retries 10 ms apart wait about 60 ms before OpenOrCreate gives up on a held file.
constexpr int kBusyRetries = 6;
constexpr uint32_t kBusyRetryMs = 10;
// Stands in for the manufacturer column when the identity is mapped to the disk string.
constexpr char kDefaultManufacturer[] = "Orvanta";

bool Exists(const std::string& path) {
  return platform::GetFileAttributes(path.c_str()) != platform::kInvalidFileAttributes;
}

// True when the file opens and has reached the roll-over size.
bool ReachedRollOver(const std::string& path) {
  // Opened with both read and write sharing, so a file that a writer holds can still be sized.
  const platform::Handle file = platform::CreateFile(path.c_str(), platform::kAccessRead,
                                                     platform::kShareRead | platform::kShareWrite,
                                                     platform::kOpenExisting, 0);
  // A file that cannot be opened counts as not full, so its number is kept.
  if (file == platform::kInvalidHandle) return false;
  int64_t size = 0;
  const bool sized = platform::GetFileSizeEx(file, &size);
  platform::CloseHandle(file);
  return sized && size >= kDayLogRollOverSize;
}

// Sharing read only: while the handle is open, others may read the file but not write it.
platform::Handle OpenForAppend(const std::string& path, uint32_t disposition) {
  return platform::CreateFile(path.c_str(), platform::kAccessWrite, platform::kShareRead, disposition,
                              platform::kFileAttributeNormal);
}

bool WriteAll(platform::Handle file, std::string_view text) {
  uint32_t written = 0;
  // A short write counts as a failure, the same as an error.
  return platform::WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), &written) &&
         written == text.size();
}

// Writes `text` at the end the file has at `end`, whole or not at all: the
// part a full disk took is cut off again, so no torn line is left for the
// next text to follow.
bool AppendWhole(platform::Handle file, int64_t end, std::string_view text) {
  if (WriteAll(file, text)) return true;
  // Cuts the file back to `end`; if the cut fails, the failure is only traced and false is still
  // returned.
  if (!platform::SetFilePointerEx(file, end, nullptr, platform::kFileBegin) || !platform::SetEndOfFile(file))
    platform::DebugTrace("The day log keeps a part of a line it could not take (error %u)\n",
                         platform::GetLastError());
  return false;
}

template <class... Args>
std::string Format(const char* format, Args... args) {
  // Measures first, then formats into the string's own storage, which has room for the terminator.
  // A negative length from an encoding error gives an empty string.
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

std::string DateAndTime(const platform::LocalTime& t) {
  // Four-digit year, zero-padded fields, and a tab between the date and the time, matching the
  // header's separate Date and Time columns.
  return Format("%04d/%02d/%02d\t%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string Text(std::string_view text) { return std::string(text); }

// Where the bridge flash keeps the identity, and how many bytes of it.
struct FlashIdentity {
  uint32_t address;
  uint32_t length;
};
// The maker signature closes the 256-byte configuration page.
constexpr size_t kPageSignature = 254;
// The length is how much ReadBridgeFlash reads and the bound DescriptorText checks offsets
// against; 512 fits the buffer in IdentityColumn.
bool FlashKeepsIdentity(unsigned chip, FlashIdentity* where) {
  switch (chip) {
    case 19: *where = {0xC000, 256}; return true;
    case 20: *where = {0xC000, 512}; return true;
    case 25: case 26: *where = {0xD000, 512}; return true;
    case 27: case 28: *where = {0x11000, 512}; return true;
    default: return false;
  }
}

// A string descriptor of the flash copy: "0000" when its length is not one
// of 1 to 31 characters.
std::string DescriptorText(const uint8_t* data, size_t size, size_t offset) {
  constexpr int kMaxChars = 31;
  if (offset + 2 > size) return "0000";
  // The first byte is the descriptor length including its 2-byte header. A length byte of 10 gives
  // n = 4, taken from offset+2 to offset+5. A byte of 0 or 2 gives n of 0 or less, and 66 gives
  // 32; both return "0000".
  const int n = data[offset] / 2 - 1;
  if (n < 1 || n > kMaxChars || offset + 2 + static_cast<size_t>(n) > size) return "0000";
  return std::string(reinterpret_cast<const char*>(data + offset + 2), static_cast<size_t>(n));
}

// Off, skipped or not-reached statuses do not count as run.
bool CheckRan(int32_t status) { return status == bridge::kStepPass || status == bridge::kStepFail; }

}  // namespace

std::string DayLogName::Path(int number) const {
  char tail[32];
  // For example, 7 gives "_007.txt"; numbers above 999 simply get more digits.
  std::snprintf(tail, sizeof tail, "_%03d.txt", number);
  return stem + tail;
}

DayLogName MakeDayLogName(const std::string& logFolder, int year, int month, int day) {
  char date[32];
  std::snprintf(date, sizeof date, "/%04d%02d%02d", year, month, day);
  return {logFolder + date};
}

int FindRunningNumber(const DayLogName& name) {
  int missing = 0;
  while (missing < kDayLogNumberLimit && Exists(name.Path(missing))) ++missing;
  const int number = missing > 0 ? missing - 1 : 0;
  return ReachedRollOver(name.Path(number)) ? number + 1 : number;
}

// ---- Writing

bool DayLogWriter::OpenOrCreate(const std::string& path, std::string_view header) {
  // A handle left over from an earlier open is closed first.
  Close();
  handle_ = OpenForAppend(path, platform::kOpenExisting);
  if (handle_ != platform::kInvalidHandle) return true;
  // A file that exists but will not open is retried and never created over.
  if (Exists(path)) {
    // Held by another handle (or read-only): try again a few times.
    for (int i = 0; i < kBusyRetries && handle_ == platform::kInvalidHandle; ++i) {
      platform::Sleep(kBusyRetryMs);
      handle_ = OpenForAppend(path, platform::kOpenExisting);
    }
    return handle_ != platform::kInvalidHandle;
  }
  // Create-new fails if someone made the file in the meantime, so that file is not overwritten.
  handle_ = OpenForAppend(path, platform::kCreateNew);
  if (handle_ == platform::kInvalidHandle) return false;
  if (!WriteAll(handle_, header)) {
    // A file without its header would take rows under no header later on.
    Close();
    static_cast<void>(platform::DeleteFile(path.c_str()));  // gone with this pass's own creation
    return false;
  }
  return true;
}

bool DayLogWriter::Open(DayLog& log) {
  if (!OpenOrCreate(log.path, log.header)) return false;
  // Each round seeks to the end, which both sizes the file and places the next append there. The
  // number of moves is capped at kDayLogNumberLimit.
  for (int moves = 0; moves < kDayLogNumberLimit; ++moves) {
    int64_t size = 0;
    if (!platform::SetFilePointerEx(handle_, 0, &size, platform::kFileEnd)) {
      Close();
      return false;
    }
    // With the default size of 83000, a file of 82999 bytes is used and one of 83000 moves the log
    // on.
    if (size < log.rollOverSize) return true;
    ++log.number;
    log.path = log.name.Path(log.number);
    if (!OpenOrCreate(log.path, log.header)) return false;
  }
  Close();
  return false;
}

bool DayLogWriter::Append(std::string_view text) {
  int64_t end = 0;
  // The current position is the end to cut back to, because Open left the pointer at the end and
  // each write advances it.
  return handle_ != platform::kInvalidHandle && platform::SetFilePointerEx(handle_, 0, &end, platform::kFileCurrent) &&
         AppendWhole(handle_, end, text);
}

bool DayLogWriter::Flush() {
  return handle_ != platform::kInvalidHandle && platform::FlushFileBuffers(handle_);
}

void DayLogWriter::Close() {
  if (handle_ != platform::kInvalidHandle) platform::CloseHandle(handle_);
  handle_ = platform::kInvalidHandle;
}

int32_t FreeRowNumber(const std::string& path, int32_t first, int count, int32_t lowest) {
  // Far above the roll-over size: only a file someone else filled is that big.
  constexpr size_t kReadLimit = 64u << 20;
  std::string bytes;
  // A file that is unreadable or over the limit is scanned as empty, so no number counts as used.
  if (platform::ReadRegularFile(path.c_str(), kReadLimit, &bytes) != platform::FileRead::kRead) bytes.clear();
  std::set<int64_t> used;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + at, end - at);
    at = end + 1;
    int64_t number = 0;
    const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    // A row begins with its number and a tab; the header and the Type-C
    // block's lines do not.
    if (error == std::errc() && next != line.data() && next < line.data() + line.size() && *next == '\t')
      used.insert(number);
  }
  // Covers the `count` rows from `first`; a count below 1 is taken as 1. With first 10 and count 3
  // the range is 10 to 12, and a used 11 is a repeat.
  const int64_t last = first + static_cast<int64_t>(std::max(count, 1)) - 1;
  const bool repeats = used.lower_bound(first) != used.end() && *used.lower_bound(first) <= last;
  if (first >= lowest && !repeats) return first;
  // With used numbers {5, 11} and lowest 1, the result is 12; it is clamped so the cast to int32
  // cannot overflow.
  const int64_t after = used.empty() ? lowest : std::max<int64_t>(*used.rbegin() + 1, lowest);
  return static_cast<int32_t>(std::min<int64_t>(after, INT32_MAX));
}

bool AppendToExistingDayLog(const std::string& path, std::string_view text) {
  const platform::Handle file = OpenForAppend(path, platform::kOpenExisting);
  if (file == platform::kInvalidHandle) return false;
  int64_t size = 0;
  // An empty file has no header, so nothing is appended to it. Open-existing means the file is not
  // created here, and the text is flushed before the handle closes.
  const bool ok = platform::SetFilePointerEx(file, 0, &size, platform::kFileEnd) && size > 0 &&
                  AppendWhole(file, size, text) && platform::FlushFileBuffers(file);
  platform::CloseHandle(file);
  return ok;
}

// ---- Rows

std::string IdentityColumn(const bridge::PortRecord& record, const SettingsBlock& settings,
                           const StationOptions& options, bool mapToDiskString) {
  if (options.MPEEPROMToLog && settings.EnEEPROMUpdate) {
    // The manufacturer column shows the default name when mapped, else StringA; the serial comes
    // from the record's log serial.
    const std::string manufacturer = mapToDiskString ? kDefaultManufacturer : Text(FieldText(settings.StringA));
    return Format("%s / %s / %s / %s / %s\t", Text(FieldText(settings.VenderID)).c_str(),
                  Text(FieldText(settings.ProductID)).c_str(), manufacturer.c_str(),
                  Text(FieldText(settings.StringB)).c_str(), Text(bridge::FieldText(record.logSerial)).c_str());
  }
  FlashIdentity where{};
  const unsigned chip = record.chipType;
  // The Type-C mode, port resets and chips without a flash identity log the record's VID and PID
  // in hex with its own strings.
  if (settings.EnEPPTypeC || settings.MPPortReset || !FlashKeepsIdentity(chip, &where)) {
    return Format("%04X / %04X / %s / %s / %s\t", record.vid, record.pid,
                  Text(bridge::FieldText(record.manufacturer)).c_str(),
                  Text(bridge::FieldText(record.product)).c_str(),
                  Text(bridge::FieldText(record.usbSerial)).c_str());
  }
  uint8_t flash[512] = {};
  const bool read = bridge::ReadBridgeFlash(record.devicePath, where.address, flash, where.length) != 0;
  if (!read) platform::DebugTrace("Can't get data.\n");
  // A failed read, or an answer without the page's maker signature (zeros,
  // an erased page), holds no identity. Zeros here would log a product that
  // passed as "0000" throughout and lose the serial it was just given from
  // every log: the row keeps what the record knows, marked as not read back.
  if (!read || flash[kPageSignature] != 'Q' || flash[kPageSignature + 1] != 'V') {
    const std::string_view given = bridge::FieldText(record.logSerial);
    return Format("%04X / %04X / %s / %s / %s %s\t", record.vid, record.pid,
                  Text(bridge::FieldText(record.manufacturer)).c_str(), Text(bridge::FieldText(record.product)).c_str(),
                  Text(given.empty() ? bridge::FieldText(record.usbSerial) : given).c_str(), kNotReadBackMark);
  }
  // VID and PID are stored low byte first: flash[0]=0x34 and flash[1]=0x12 give "1234".
  const std::string vid = Format("%02X%02X", flash[1], flash[0]);
  const std::string pid = Format("%02X%02X", flash[3], flash[2]);
  // The descriptors at 12, 48 and 84 fill the manufacturer, product and serial columns, in that
  // order.
  return Format("%s / %s / %s / %s / %s \t", vid.c_str(), pid.c_str(),
                DescriptorText(flash, where.length, 12).c_str(), DescriptorText(flash, where.length, 48).c_str(),
                DescriptorText(flash, where.length, 84).c_str());
}

std::array<int32_t, 6> VerifyColumns(const bridge::PortRecord& record, const SettingsBlock& settings,
                                     const ControlSnapshot& controls) {
  std::array<int32_t, 6> columns{};
  // Only a check that ran has a result: one skipped after an earlier
  // failure, or never reached, shows nothing.
  if (!settings.EnVenderCheck || !CheckRan(record.identityCheckStatus)) return columns;
  // Only the low eight flag bits are looked at.
  const int32_t flags = record.verifyFlags & 0xFF;
  // A check that is off shows kStepOff; if any of its bits is set it fails, else it passes.
  const auto column = [flags](bool on, int32_t bits) -> int32_t {
    if (!on) return bridge::kStepOff;
    return (flags & bits) ? bridge::kStepFail : bridge::kStepPass;
  };
  columns[0] = column(true, bridge::kVerifyVidPid);
  columns[1] = column(true, bridge::kVerifyManufacturer);
  columns[2] = column(true, bridge::kVerifyProduct);
  columns[3] = column(settings.EnCheckDiskName != 0, bridge::kVerifyDiskName);
  // The label is looked at only when every check before it passed; one that
  // could not be looked at, for want of a drive letter, is no pass either.
  constexpr int32_t kBeforeLabel = bridge::kVerifyVidPid | bridge::kVerifyManufacturer | bridge::kVerifyProduct |
                                   bridge::kVerifyDiskName | bridge::kVerifyDiskFirmware;
  // If the product check failed, for example, the label column shows off rather than pass. Either
  // a label mismatch or a missing drive letter fails it.
  columns[4] = column(settings.EnCheckVolLabel && controls.vfVolLabelChk.Usable() && !(flags & kBeforeLabel),
                      bridge::kVerifyVolumeLabel | bridge::kVerifyNoDriveLetter);
  columns[5] = column(settings.EnCheckHDDFwRev && controls.vfHDDFWRevChk.Usable(), bridge::kVerifyDiskFirmware);
  return columns;
}

std::string FormatDayLogRow(const DayLogRow& row, const bridge::PortRecord& r) {
  const auto s = [](int32_t status) { return bridge::StatusText(status); };
  std::string text = Format("%06d\t", row.number) + DateAndTime(row.time) + "\t" + row.identity;
  text += Format("%s\t %s\t %s\t %s\t %s\t %s\t", s(row.verify[0]), s(row.verify[1]), s(row.verify[2]),
                 s(row.verify[3]), s(row.verify[4]), s(row.verify[5]));
  const std::string head = Format("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t", s(r.usb3CheckStatus), s(r.firmwareStatus),
                                  s(r.configurationStatus), s(r.firmwareCheckStatus), s(r.relinkStatus),
                                  s(r.partitionStatus), s(r.formatStatus), s(r.readWriteStatus));
  // Read and write speeds are loaded once each and printed with one decimal, as "read/write".
  const std::string speeds = Format("%.1f/%.1f", static_cast<double>(r.readSpeed.load()),
                                    static_cast<double>(r.writeSpeed.load()));
  const std::string tail = Format("%s\t%s\t%s", s(r.softwareCopyStatus), s(r.folderCompareStatus), s(r.result));
  // A typeCPass of 0 is the firmware-update pass: its speed is "--/--". Any value above 1 is
  // tagged as the CC2 test.
  switch (row.typeCPass) {
    case -1: return text + head + speeds + "\t" + tail + "\r\n";
    case 0: return text + head + "--/--\t" + tail + "\tCC1-FwUp\r\n";
    default: return text + head + speeds + "\t" + tail + (row.typeCPass == 1 ? "\tCC1-Test\r\n" : "\tCC2-Test\r\n");
  }
}

std::string FormatTypeCBlock(const TypeCRound& round) {
  // A kept row shorter than this counts as absent and is replaced by a generated line.
  constexpr size_t kShortestRow = 31;
  // A round passes only when its last pass did not fail and exactly one device was present; the
  // kept rows are then written as they are.
  if (!round.lastPassFailed && round.presentCount == 1)
    return "---EPP Pass------------\r\n" + round.rows[0] + round.rows[1] + round.rows[2];
  std::string text = "---EPP Fail------------\r\n";
  // Once one row reports a device not found, each later missing row is given the bypass line
  // instead. With passIndex 2, row 0 kept, row 1 missing and row 2 missing, row 1 reports not
  // found and row 2 reports bypassing.
  bool failed = round.lastPassFailed;
  const std::string prefix = Format("%06d\t", round.totalTestCount) + DateAndTime(round.time) + "\t";
  for (int k = 0; k < 3; ++k) {
    const std::string& stored = round.rows[static_cast<size_t>(k)];
    if (stored.size() >= kShortestRow) {
      text += stored;
    } else if (round.passIndex == 0) {
      text += prefix + (k == 0 ? std::string("---CC1 Firmware Update : Device not found. ------\r\n")
                               : Format("---CC%d Test : Because the previous test item failed, bypassing "
                                        "following test items. ------\r\n", k));
    } else if (failed) {
      text += prefix + Format("---CC%d Test : Because the previous test item failed, bypassing following test "
                              "items. ------\r\n", k);
    } else {
      text += prefix + Format("---CC%d Test : Device not found. ------\r\n", k);
      failed = true;
    }
  }
  return text;
}

}  // namespace station
