/*
 * Decides whether a firmware file suits a bridge, given its ChipType in the low byte of the
 * identification and its revision in the high byte. CheckFirmwareFile reads a tag record at the
 * ChipType's offset and FirmwareTagText turns it into a short text. The header-group signature
 * check, the prefix table and a switch then each get a chance to accept the file, in that order.
 * For ChipType 26 revision 2, Qvs884A1FileFits also weighs the file length against the attached
 * bridge's status. ReadHexDataPage separately turns a hex text file into one page of bytes.
 */
#include "bridge/firmware_file_check.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "bridge/vendor_commands.h"
#include "platform/files.h"
#include "platform/message_box.h"

namespace bridge {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The tag record at `offset`; false when the file does not hold all of it
// (the record is then zero where the file ended).
bool ReadTag(std::FILE* file, long offset, uint8_t (&tag)[kFirmwareTagSize]) {
  std::memset(tag, 0, sizeof tag);
  if (std::fseek(file, offset, SEEK_SET) != 0) return false;
  return std::fread(tag, 1, sizeof tag, file) == sizeof tag;
}

bool HasSignature(const uint8_t (&tag)[kFirmwareTagSize]) {
  return std::memcmp(tag, kFirmwareSignature, sizeof kFirmwareSignature) == 0;
}

bool Bytes4to7Begin662(const uint8_t (&tag)[kFirmwareTagSize]) {
  return tag[4] == '6' && tag[5] == '6' && tag[6] == '2';
}

// The ChipTypes that may also pass with a signed tag whose text starts with 662, either at the
// usual offset or at kSecondTagOffset.
constexpr bool InHeaderGroup(unsigned chipType) {
  return chipType == 9 || chipType == 11 || chipType == 12 || chipType == 13 || chipType == 19 ||
         chipType == 20;
}

// Leaves the file position at the end. Returns 0 when seeking or ftell fails.
uint64_t FileLength(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long length = std::ftell(file);
  return length < 0 ? 0 : static_cast<uint64_t>(length);
}

// Prefix rules of the ChipTypes whose tag only has to begin with a text.
struct PrefixRule {
  uint8_t chipType;
  std::string_view prefix;
  bool withRevision;  // the revision character follows the prefix
};
// Each ChipType appears at most once, so the first matching rule decides. ChipTypes not listed go
// on to the switch in CheckFirmwareFile.
inline constexpr PrefixRule kPrefixRules[] = {
    {4, "649", true},  {7, "649E", false}, {9, "662", false},  {10, "663", true},
    {11, "666", false}, {12, "666", false}, {13, "857", false}, {15, "647", true},
    {16, "647", true}, {18, "829", false}, {19, "843", false}, {20, "879", false},
    {22, "872", false}, {23, "873", false}, {24, "875", false}, {25, "887", false},
    {27, "891", false}, {28, "894", false},
};

bool BeginsWith(const TagText& tag, std::string_view prefix) {
  // A text shorter than the prefix yields a shorter substring, so it never matches.
  return std::string_view(tag.text, tag.size).substr(0, prefix.size()) == prefix;
}

}  // namespace

TagText FirmwareTagText(const uint8_t (&tag)[kFirmwareTagSize], unsigned chipType) {
  TagText out;
  // ChipTypes 21 to 24 take three characters from byte 3. ChipTypes 25 to 28 print bytes 4 and 5
  // in hex without leading zeros, so 0x08 and 0x87 give 887. All other ChipTypes take bytes 4 to
  // 7.
  if (chipType >= 21 && chipType <= 24) {
    std::memcpy(out.text, tag + 3, 3);
    out.size = 3;
  } else if (chipType >= 25 && chipType <= 28) {
    const int n = std::snprintf(out.text, sizeof out.text, "%x%x", tag[4], tag[5]);
    // A failed snprintf gives an empty text; a truncated one keeps the characters that fit.
    out.size = n < 0 ? 0 : static_cast<size_t>(n) < sizeof out.text ? static_cast<size_t>(n)
                                                                    : sizeof out.text - 1;
  } else {
    std::memcpy(out.text, tag + 4, 4);
    out.size = 4;
  }
  return out;
}

int Qvs884A1FileFits(uint64_t fileLength, const PortTable& ports) {
  // Only the first record that is in use, present and of ChipType 26 decides. When there is no
  // such record, the result is 0.
  for (const PortRecord& record : ports.records) {
    if (record.inUse == 0 || record.present == 0 || record.chipType != 26) continue;
    // A bridge that has not accepted firmware takes any length.
    if (record.firmwareAccepted == 0) return 1;
    uint8_t status = 0;
    // Status bit 0x10 requires the large layout's minimum length. A failed status read counts as
    // the bit being clear.
    if (ReadBridgeStatus0(record.devicePath, &status) != 0 && (status & 0x10) != 0)
      return fileLength >= kLargeLayoutMinFileLength ? 1 : 0;
    return fileLength <= kSmallLayoutMaxFileLength ? 1 : 0;
  }
  return 0;
}

int CheckFirmwareFile(const char* firmwarePath, uint16_t identification, const PortTable& ports) {
  const unsigned chipType = identification & 0xFF;
  const unsigned revision = identification >> 8;
  // A pipe or a device is no firmware file: never waited on, never read for ever.
  const File file(platform::OpenRegularFileForReading(firmwarePath));
  if (!file) {
    platform::MessageBox("Open Firmware File Error!!", "Error", platform::kMbOk | platform::kMbIconError);
    return 0;
  }
  uint8_t tag[kFirmwareTagSize];
  // The tag is read even for the boot-code ChipTypes, which ignore it.
  const bool wholeTag = ReadTag(file.get(), FirmwareTagOffset(chipType), tag);
  const TagText text = FirmwareTagText(tag, chipType);

  if (InHeaderGroup(chipType)) {
    // A header-group file that fails both signature checks still falls through to the prefix rules
    // below.
    if (wholeTag && HasSignature(tag) && BeginsWith(text, "662")) return 1;
    uint8_t second[kFirmwareTagSize];
    if (ReadTag(file.get(), kSecondTagOffset, second) && HasSignature(second) &&
        Bytes4to7Begin662(second))
      return 1;
  }
  // A file too short for its tag matches no rule: zeros would pass the
  // rules that only refuse a "64" tag (ChipTypes 29 and 34, and 1 with
  // revision 1), so a stub of a few bytes would be taken for firmware. The
  // boot-code ChipTypes take any file and read no tag.
  const bool bootCode = chipType >= 30 && chipType <= 33;
  if (!wholeTag && !bootCode) return 0;
  // Taken after the tag reads because FileLength leaves the position at the end. Only ChipType 26
  // revision 2 uses it.
  const uint64_t length = FileLength(file.get());

  // The character expected right after the prefix: revision 1 gives '0' and revision 2 gives '1',
  // so ChipType 10 revision 2 accepts a tag of 6631.
  const char x = static_cast<char>('0' + (static_cast<int>(revision) - 1));
  const auto tagWithRevision = [&](std::string_view prefix) {
    return BeginsWith(text, prefix) && text.size > prefix.size() && text.text[prefix.size()] == x;
  };
  for (const PrefixRule& rule : kPrefixRules) {
    if (rule.chipType != chipType) continue;
    return (rule.withRevision ? tagWithRevision(rule.prefix) : BeginsWith(text, rule.prefix)) ? 1 : 0;
  }
  switch (chipType) {
    case 1:
      return revision == 1 ? !BeginsWith(text, "64") : tagWithRevision("645");
    case 21:
      // The third character must be 1, 3 or 5, so 871, 873 and 875 pass for ChipType 21.
      return BeginsWith(text, "87") && (text.text[2] == '1' || text.text[2] == '3' || text.text[2] == '5');
    case 26:
      // ChipType 26 compares raw tag bytes, not the text.
      if (revision == 1) return tag[4] == 0x08 && tag[5] == 0x84;
      if (revision == 2) return tag[4] == 0x88 && tag[5] == 0x42 && Qvs884A1FileFits(length, ports);
      return 0;
    case 29:
    case 34:
      return !BeginsWith(text, "64");
    case 30:
    case 31:
    case 32:
    case 33:
      return 1;
    default:
      return 0;
  }
}

// Letters are read case-insensitively with A as 10, and any other character, such as a space or
// line break, is skipped. Each pair of digits makes one byte, so "4a 0B" gives 0x4A, 0x0B. The
// first pageNumber × kHexPageSize bytes are dropped, at most kHexPageSize bytes are stored, and a
// trailing lone digit is lost. page must hold kHexPageSize bytes.
size_t ReadHexDataPage(const char* textPath, uint8_t* page, unsigned pageNumber) {
  const File file(platform::OpenRegularFileForReading(textPath));
  if (!file) return 0;
  uint64_t skip = uint64_t{pageNumber} * kHexPageSize;  // bytes to drop first
  size_t stored = 0;
  // -1 while no first digit of a pair is pending.
  int high = -1;
  unsigned char chunk[8192];
  size_t got = 0;
  while (stored < kHexPageSize && (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    for (size_t i = 0; i < got && stored < kHexPageSize; ++i) {
      const unsigned char c = chunk[i];
      int value;
      if (c >= '0' && c <= '9') value = c - '0';
      else if (c >= 'A' && c <= 'Z') value = c - 55;
      else if (c >= 'a' && c <= 'z') value = c - 'a' + 'A' - 55;
      else continue;
      if (high < 0) {
        high = value;
        continue;
      }
      const uint8_t byte = static_cast<uint8_t>(high * 16 + value);
      high = -1;
      if (skip != 0) {
        --skip;
        continue;
      }
      page[stored++] = byte;
    }
  }
  return stored;
}

}  // namespace bridge
