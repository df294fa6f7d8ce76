/*
 * Walks the USB hub tree into a table of numbered port slots. EnumerateRootHubs lists present hub
 * interfaces and opens each one whose path names a root hub. GetPortData then visits that hub's
 * ports in order, walking a downstream hub fully before the next port. Each other connected device
 * gets the lowest free slot, filled with its hub, port, driver key, the instance id found for that
 * key in the device-node tree, and its string descriptors; KeepOrGiveBack may then clear it again.
 * The UsbWalk carries the table, options, storage entries and quiet flag through every level of
 * the walk.
 */
#include "bridge/usb_tree.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/chip_identification.h"
#include "platform/debug.h"
#include "platform/device_setup.h"
#include "platform/message_box.h"
#include "platform/os_version.h"
#include "platform/text.h"

namespace bridge {
namespace {

using platform::Handle;

// Task-modal bit added to the box that reports a failed USB information query.
constexpr uint32_t kMbTaskModal = 0x2000;
// Treated like the insufficient-buffer error when deciding whether the node information is worth a
// second, larger read.
constexpr uint32_t kErrorMoreData = 234;

// String descriptor requests.
constexpr uint8_t kRequestDeviceToHost = 0x80;
// String descriptors are fetched with a standard GET_DESCRIPTOR request that the hub passes to the
// device on a port.
constexpr uint8_t kGetDescriptor = 6;
constexpr uint16_t kStringDescriptorType = 0x03;
// Enough for the two-byte header and the first language id, which GetStringDescriptorText takes
// from bytes 2 and 3.
constexpr uint16_t kLanguageTableLength = 4;
// A descriptor's length is a single byte, so 255 covers any string.
constexpr uint16_t kStringRequestLength = 255;

// Bounds of what a hub may ask us to allocate or a tree walk may visit.
constexpr uint32_t kMaxDriverKeyRecord = 4096;
constexpr uint32_t kMaxNodeInformation = 4096;
// 65536 steps bound the device-node search, so a tree that never lets the walk end still gives up.
constexpr uint32_t kMaxTreeSteps = 1u << 16;
constexpr uint32_t kDeviceIdBufferSize = 512;

// A connection-name record starts with the port number and the length the whole record needs, 4
// bytes each, so the UTF-16 name begins at byte 8.
constexpr size_t kNameRecordHeader = 2 * sizeof(uint32_t);  // port number, length

// Lets EnumerateRootHubs hold the device information list in a unique_ptr, so the list is
// destroyed on every return.
struct DevInfoDeleter {
  void operator()(platform::DeviceInfoSet* set) const { platform::DestroyDeviceInfoList(set); }
};
using DevInfoList = std::unique_ptr<platform::DeviceInfoSet, DevInfoDeleter>;

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The lengths must match first, so an id never matches one it is only a prefix of; bytes are cast
// to unsigned char before tolower.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// UTF-16LE characters from `bytes`, up to the first NUL, converted to 8-bit.
std::string WideBytesToAnsi(const uint8_t* bytes, size_t byteCount) {
  std::u16string wide;
  // Pairs are read little-endian and an odd last byte is dropped; the bytes 41 00 42 00 00 00 give
  // "AB".
  for (size_t i = 0; i + 1 < byteCount; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == u'\0') break;
    wide.push_back(c);
  }
  return platform::WideToAnsi(wide);
}

void StoreText(char* text, size_t textSize, std::string_view value) {
  if (!text || textSize == 0) return;
  // Zeroing the whole buffer and copying at most textSize - 1 bytes keeps it terminated; with
  // textSize 4, "abcdef" is stored as "abc".
  std::memset(text, 0, textSize);
  const size_t n = value.size() < textSize - 1 ? value.size() : textSize - 1;
  if (n != 0) std::memcpy(text, value.data(), n);
}

bool IsRootHubPath(const char* path) {
  for (std::string_view name : kRootHubNames) {
    // A path counts when any name in kRootHubNames appears anywhere in it.
    if (ContainsText(path, std::string(name).c_str())) return true;
  }
  return false;
}

bool IsWindows8OrLater() {
  platform::OsVersionInfo info{};
  info.dwOSVersionInfoSize = platform::kOsVersionInfoExSize;
  if (!platform::GetVersionEx(&info)) return false;
  // Version 6.2 or later counts; a failed version query counts as older.
  return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2);
}

// The node information; when the platform asks for more room the record is
// read again into a buffer of that size and its first 76 bytes are used.
bool ReadNodeInformation(Handle hub, platform::UsbNodeInformation* info) {
  *info = platform::UsbNodeInformation{};
  uint32_t returned = 0;
  if (platform::DeviceIoControl(hub, platform::kIoctlUsbGetNodeInformation, info, sizeof *info,
                                info, sizeof *info, &returned)) {
    return true;
  }
  const uint32_t error = platform::GetLastError();
  // Only a buffer error whose needed size is above the record and at most kMaxNodeInformation is
  // worth a second read; a size not above the record would fail the same way again.
  if ((error != platform::kErrorInsufficientBuffer && error != kErrorMoreData) ||
      returned <= sizeof *info || returned > kMaxNodeInformation) {
    return false;
  }
  std::vector<uint8_t> buffer(returned, 0);
  uint32_t again = 0;
  if (!platform::DeviceIoControl(hub, platform::kIoctlUsbGetNodeInformation, buffer.data(), returned,
                                 buffer.data(), returned, &again) ||
      again < sizeof *info) {
    return false;
  }
  // Only the fixed record is kept; the rest of the larger answer is dropped.
  std::memcpy(info, buffer.data(), sizeof *info);
  return true;
}

bool ReadConnection(Handle hub, uint32_t port, platform::UsbNodeConnectionInformation* info) {
  *info = platform::UsbNodeConnectionInformation{};
  // Port numbers start at 1; the index is set after the record is zeroed, since zeroing would
  // clear it.
  info->ConnectionIndex = port;
  uint32_t returned = 0;
  return platform::DeviceIoControl(hub, platform::kIoctlUsbGetNodeConnectionInformation, info,
                                   sizeof *info, info, sizeof *info, &returned);
}

// The first query of a connection-name record (port, the length the whole
// record needs, the name) for `port`; that length, none when it fails.
template <typename Record>
std::optional<uint32_t> QueryNameRecord(Handle hub, uint32_t code, uint32_t port, Record* record,
                                        uint32_t* returned) {
  *record = Record{};
  record->ConnectionIndex = port;
  if (!platform::DeviceIoControl(hub, code, record, sizeof *record, record, sizeof *record,
                                 returned)) {
    return std::nullopt;
  }
  uint32_t actual = 0;
  // The second 32-bit field is the length the whole record needs; callers compare it with the
  // record's size to decide whether a second read is needed.
  std::memcpy(&actual, reinterpret_cast<const uint8_t*>(record) + sizeof(uint32_t), sizeof actual);
  return actual;
}

// The name in a record of which `got` bytes came back and the whole would
// take `actual`; none when not one character came.
std::optional<std::string> NameInRecord(const uint8_t* record, uint32_t actual, uint32_t got) {
  // Bounded both by what came back and by what the record claims: with actual 20 and got 16 the
  // name is 8 bytes, 4 characters, and a limit of 8 or less means no name.
  const uint32_t limit = actual < got ? actual : got;
  if (limit <= kNameRecordHeader) return std::nullopt;
  return WideBytesToAnsi(record + kNameRecordHeader, limit - kNameRecordHeader);
}

// "\\.\" and the name of the hub on `port`; none when it cannot be had whole.
std::optional<std::string> DownstreamHubName(Handle hub, uint32_t port) {
  platform::UsbNodeConnectionName record;
  uint32_t returned = 0;
  const std::optional<uint32_t> actual =
      QueryNameRecord(hub, platform::kIoctlUsbGetNodeConnectionName, port, &record, &returned);
  // A name longer than the record comes back cut; a cut name opens nothing.
  if (!actual || *actual > sizeof record) return std::nullopt;
  const std::optional<std::string> name =
      NameInRecord(reinterpret_cast<const uint8_t*>(&record), *actual, returned);
  if (!name || name->empty()) return std::nullopt;
  std::string path = "\\\\.\\" + *name;
  // The path must fit a slot's hub name together with its terminator.
  if (path.size() >= kRecordPathSize) return std::nullopt;
  return path;
}

// The lowest slot not in use; kPortCount + 1 when all are.
int LowestFreeSlot(const PortTable& table) {
  int n = 1;
  while (n <= kPortCount && table.records[static_cast<size_t>(n - 1)].inUse) ++n;
  return n;
}

void WalkDownstreamHub(UsbWalk& walk, Handle hub, uint32_t port, int depth, int* slotNumber) {
  // Hubs nested past kMaxHubDepth are traced and skipped, and their devices take no slots.
  if (depth + 1 > kMaxHubDepth) {
    platform::DebugTrace("GetPortData: hub on port %u below depth %d not walked\n", port, depth);
    return;
  }
  const std::optional<std::string> name = DownstreamHubName(hub, port);
  if (!name) {
    platform::DebugTrace("GetPortData: no usable name for the hub on port %u\n", port);
    return;
  }
  platform::ScopedDevice child(name->c_str(), platform::kAccessWrite, platform::kShareWrite);
  // A hub that cannot be opened or read is skipped without a message.
  if (!child.valid()) return;
  platform::UsbNodeInformation info{};
  if (!ReadNodeInformation(child.get(), &info)) return;
  // The same slotNumber pointer is passed down, so after the child is walked it holds the slot of
  // the last port visited at any level.
  GetPortData(walk, child.get(), info.HubDescriptor.bNumberOfPorts, depth + 1, name->c_str(),
              slotNumber);
}

// Decides whether a filled slot stays: the "?" serial, the power-control
// device and a bridge of unknown chip give it back.
void KeepOrGiveBack(UsbWalk& walk, PortRecord& slot, const std::string& instanceId) {
  const std::string_view serial = FieldText(slot.usbSerial);
  // GetPortData has already marked the slot in use, so resetting it to a default record is what
  // frees it for LowestFreeSlot.
  if (serial == "?") {
    slot = PortRecord{};
    return;
  }
  if (walk.options.EnEPPTypeC != 0 && serial.substr(0, kEppSerialPrefix.size()) == kEppSerialPrefix) {
    // The record is copied out before the slot is cleared; with no EPP record the device is only
    // dropped.
    if (walk.eppDevice) *walk.eppDevice = slot;
    slot = PortRecord{};
    return;
  }
  // Every storage entry is compared, not the first 16 only: the system's
  // own disk and other disks come first in the list, so an unknown bridge's
  // entry may lie past the sixteenth and would keep a slot it must not have.
  for (int e = 0; walk.entries && e < walk.entryCount; ++e) {
    const StorageDeviceEntry& entry = walk.entries[e];
    // The first entry whose parent id equals the instance id decides: a known chip keeps the slot
    // and an unknown chip clears it. With no matching entry the slot is kept, as for a mouse.
    if (!InstanceIdMatches(instanceId, entry.parentId)) continue;
    if (IdentifyChipType(DevicePath(entry)) == kChipTypeNone) slot = PortRecord{};
    return;
  }
}

// A 256-byte buffer is tried first. When the platform reports it too small and gives a size up to
// kMaxDriverKeyRecord, the key is read again into that many bytes; strnlen keeps an unterminated
// answer inside its buffer.
std::optional<std::string> DriverKeyOf(platform::DevInst node) {
  std::array<char, 256> key{};
  uint32_t size = static_cast<uint32_t>(key.size());
  uint32_t result = platform::GetDriverKey(node, key.data(), &size);
  if (result == platform::kCrSuccess) return std::string(key.data(), ::strnlen(key.data(), key.size()));
  if (result != platform::kCrBufferSmall || size == 0 || size > kMaxDriverKeyRecord) return std::nullopt;
  std::vector<char> longer(size, '\0');
  result = platform::GetDriverKey(node, longer.data(), &size);
  if (result != platform::kCrSuccess) return std::nullopt;
  return std::string(longer.data(), ::strnlen(longer.data(), longer.size()));
}

void ShowUsbInformationFailure() {
  // Shown task-modal, on top of the usual OK button and error icon.
  platform::MessageBox("Failed to acquire USB information.", "Error",
                       platform::kMbOk | platform::kMbIconError | kMbTaskModal);
}

}  // namespace

bool InstanceIdMatches(std::string_view instanceId, const char* parentId) {
  // An empty or null id never matches, so two devices whose ids could not be read are never
  // paired; otherwise the whole ids must be equal, ignoring case.
  if (instanceId.empty() || !parentId || parentId[0] == '\0') return false;
  return EqualNoCase(instanceId, parentId);
}

// The first query fills a fixed record. When the length it reports is larger, the record is read
// again into a buffer of that length, capped at kMaxDriverKeyRecord.
std::optional<std::string> ReadDriverKeyName(Handle hub, uint32_t port) {
  platform::UsbNodeConnectionDriverKeyName first;
  uint32_t returned = 0;
  const std::optional<uint32_t> actual = QueryNameRecord(
      hub, platform::kIoctlUsbGetNodeConnectionDriverKeyName, port, &first, &returned);
  if (!actual) return std::nullopt;
  std::optional<std::string> name;
  if (*actual > sizeof first) {
    if (*actual > kMaxDriverKeyRecord) return std::nullopt;
    std::vector<uint8_t> record(*actual, 0);
    // The port goes into the first field of the larger record, just as in the fixed one.
    std::memcpy(record.data(), &port, sizeof port);
    uint32_t again = 0;
    if (!platform::DeviceIoControl(hub, platform::kIoctlUsbGetNodeConnectionDriverKeyName,
                                   record.data(), *actual, record.data(), *actual, &again)) {
      return std::nullopt;
    }
    name = NameInRecord(record.data(), *actual, again);
  } else {
    name = NameInRecord(reinterpret_cast<const uint8_t*>(&first), *actual, returned);
  }
  // An empty name is treated as none, so GetPortData skips the port.
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// Searches the device-node tree depth first from its root, taking a node's child, else its
// sibling, else the sibling of its nearest ancestor that has one. The first node whose driver key
// equals the given one, ignoring case, supplies the device id. The search gives none at the tree's
// end, on a failed id read, or after kMaxTreeSteps steps, counting the climbing loop's steps too.
std::optional<std::string> FindDeviceIdByDriverKey(const char* driverKey) {
  if (!driverKey || driverKey[0] == '\0') return std::nullopt;
  platform::DevInst node = 0;
  if (platform::LocateRootNode(&node) != platform::kCrSuccess || node == 0) return std::nullopt;
  for (uint32_t steps = 0; steps < kMaxTreeSteps; ++steps) {
    const std::optional<std::string> key = DriverKeyOf(node);
    if (key && EqualNoCase(*key, driverKey)) {
      std::array<char, kDeviceIdBufferSize> id{};
      if (platform::GetDeviceId(node, id.data(), kDeviceIdBufferSize) != platform::kCrSuccess) {
        return std::nullopt;
      }
      return std::string(id.data(), ::strnlen(id.data(), id.size()));
    }
    platform::DevInst next = 0;
    if (platform::GetChild(&next, node) == platform::kCrSuccess && next != 0) {
      node = next;
      continue;
    }
    // No child: the next sibling, else that of the first ancestor with one.
    for (;; ++steps) {
      if (steps >= kMaxTreeSteps) return std::nullopt;
      if (platform::GetSibling(&next, node) == platform::kCrSuccess && next != 0) break;
      platform::DevInst parent = 0;
      // The root has no parent, so climbing past it ends the search.
      if (platform::GetParent(&parent, node) != platform::kCrSuccess || parent == 0) {
        return std::nullopt;
      }
      node = parent;
    }
    node = next;
  }
  return std::nullopt;
}

// The text is cleared first, so it stays empty when a request fails. A languageId of 0 makes it
// read the language table and use the first id there. The id used is returned, so callers pass it
// on to the next string and the table is read once per device.
uint16_t GetStringDescriptorText(Handle hub, uint32_t port, uint16_t languageId, uint8_t index,
                                 char* text, size_t textSize) {
  StoreText(text, textSize, {});
  auto ask = [&](uint8_t descriptorIndex, uint16_t wIndex, uint16_t length,
                 std::vector<uint8_t>* descriptor) {
    platform::UsbDescriptorRequest request{};
    request.ConnectionIndex = port;
    request.SetupPacket.bmRequest = kRequestDeviceToHost;
    request.SetupPacket.bRequest = kGetDescriptor;
    // High byte is the string type, low byte the index: index 2 gives 0x0302.
    request.SetupPacket.wValue = static_cast<uint16_t>(kStringDescriptorType << 8 | descriptorIndex);
    request.SetupPacket.wIndex = wIndex;
    request.SetupPacket.wLength = length;
    uint32_t returned = 0;
    if (!platform::DeviceIoControl(hub, platform::kIoctlUsbGetDescriptorFromNodeConnection, &request,
                                   sizeof request, &request, sizeof request, &returned) ||
        returned < platform::kUsbDescriptorRequestHeader + 2) {
      return false;
    }
    // Bounded by what came back, what the descriptor says and what we asked.
    size_t bytes = returned - platform::kUsbDescriptorRequestHeader;
    if (bytes > sizeof request.Data) bytes = sizeof request.Data;
    // For example, an answer of the header plus 20 bytes with a descriptor length of 18 keeps 18
    // bytes, which is 8 characters after the 2-byte header.
    if (request.Data[0] < bytes) bytes = request.Data[0];
    if (length < bytes) bytes = length;
    // Fewer bytes than the 2-byte header, or a different descriptor type, counts as failure.
    if (bytes < 2 || request.Data[1] != kStringDescriptorType) return false;
    descriptor->assign(request.Data, request.Data + bytes);
    return true;
  };
  std::vector<uint8_t> descriptor;
  if (languageId == 0 && ask(0, 0, kLanguageTableLength, &descriptor) && descriptor.size() >= 4) {
    // The first language id, read little-endian; if the table read fails, languageId stays 0 and
    // the next call tries again.
    languageId = static_cast<uint16_t>(descriptor[2] | (descriptor[3] << 8));
  }
  if (ask(index, languageId, kStringRequestLength, &descriptor)) {
    // Skips the length and type bytes; StoreText cuts the text to textSize - 1.
    StoreText(text, textSize, WideBytesToAnsi(descriptor.data() + 2, descriptor.size() - 2));
  }
  return languageId;
}

uint16_t DisplayStringDescriptor(Handle hub, uint32_t port, uint16_t languageId, uint8_t index) {
  char text[kRecordTextSize];
  languageId = GetStringDescriptorText(hub, port, languageId, index, text, sizeof text);
  // Only traced; nothing is stored.
  platform::DebugTrace("port %u string %u (language %04X): %s\n", port, index, languageId, text);
  return languageId;
}

uint16_t DisplayDeviceDescriptor(PortTable& table, Handle hub, uint32_t port, int slotNumber,
                                 uint16_t languageId,
                                 const platform::UsbDeviceDescriptor& descriptor) {
  PortRecord* slot = table.slot(slotNumber);
  // A slot number outside the table stores nothing and leaves the language as given.
  if (!slot) return languageId;
  // Read first, then stored at once: a re-find runs while the window reads
  // the slot, which must never see a string half read.
  char manufacturer[kRecordTextSize];
  char product[kRecordTextSize];
  char serial[kRecordTextSize];
  // The three strings are read in turn, with the language passed from one read to the next.
  languageId = GetStringDescriptorText(hub, port, languageId, descriptor.iManufacturer, manufacturer,
                                       sizeof manufacturer);
  languageId = GetStringDescriptorText(hub, port, languageId, descriptor.iProduct, product, sizeof product);
  languageId = GetStringDescriptorText(hub, port, languageId, descriptor.iSerialNumber, serial, sizeof serial);
  {
    // identityLock guards vid, pid and the three strings as one set.
    std::lock_guard lock(slot->identityLock);
    slot->vid = descriptor.idVendor;
    slot->pid = descriptor.idProduct;
    std::memcpy(slot->manufacturer, manufacturer, sizeof manufacturer);
    std::memcpy(slot->product, product, sizeof product);
    std::memcpy(slot->usbSerial, serial, sizeof serial);
  }
  platform::DebugTrace("slot %d: VID %04X PID %04X \"%s\" \"%s\" \"%s\"\n", slotNumber, descriptor.idVendor,
                       descriptor.idProduct, manufacturer, product, serial);
  return languageId;
}

// Visits ports 1 to portCount in order, and a connected port needs a free slot even when it holds
// a hub. With none left, it flags the walk, shows the limit box unless quiet, and returns,
// skipping this hub's later ports but not other hubs. A device whose driver key cannot be read is
// skipped before its slot is touched. Otherwise the slot is filled and KeepOrGiveBack decides
// whether it stays.
void GetPortData(UsbWalk& walk, Handle hub, uint32_t portCount, int depth, const char* hubName,
                 int* slotNumber) {
  for (uint32_t port = 1; port <= portCount; ++port) {
    platform::UsbNodeConnectionInformation info{};
    if (!ReadConnection(hub, port, &info) || info.ConnectionStatus != platform::kUsbDeviceConnected) {
      continue;
    }
    const int n = LowestFreeSlot(walk.table);
    if (n > kPortCount) {
      walk.portIndexExceeded = true;
      if (!walk.quiet) platform::MessageBox(kPortIndexExceeded, "Error", platform::kMbOk | platform::kMbIconError);
      return;
    }
    // Reports the slot this port got, even if that slot is given back later.
    if (slotNumber) *slotNumber = n;
    if (info.DeviceIsHub) {
      WalkDownstreamHub(walk, hub, port, depth, slotNumber);
      continue;
    }
    const std::optional<std::string> driverKey = ReadDriverKeyName(hub, port);
    if (!driverKey) continue;
    // An id that cannot be found is stored empty, and an empty id matches no storage entry.
    const std::string instanceId = LowerCase(FindDeviceIdByDriverKey(driverKey->c_str()).value_or(""));
    PortRecord& slot = *walk.table.slot(n);
    SetFieldText(slot.driverKey, *driverKey);
    SetFieldText(slot.instanceId, instanceId);
    slot.inUse = 1;
    slot.hubHandle = hub;
    SetFieldText(slot.hubName, hubName ? hubName : "");
    slot.walkIndex = n;
    slot.hubPort = static_cast<int32_t>(port);
    // Language 0 makes each device's own language table be read.
    DisplayDeviceDescriptor(walk.table, hub, port, n, 0, info.DeviceDescriptor);
    KeepOrGiveBack(walk, slot, instanceId);
  }
}

// Returns 0 once the hub was walked, else the last error, with a general failure in place of
// success so that a failure is never 0.
uint32_t OpenRootHub(UsbWalk& walk, const char* hubPath, int* slotNumber) {
  platform::ScopedDevice hub(hubPath, platform::kAccessWrite, platform::kShareWrite);
  auto failure = [] {
    const uint32_t error = platform::GetLastError();
    return error != platform::kErrorSuccess ? error : platform::kErrorGenFailure;
  };
  if (!hub.valid()) return failure();
  platform::UsbNodeInformation info{};
  if (!ReadNodeInformation(hub.get(), &info)) return failure();
  GetPortData(walk, hub.get(), info.HubDescriptor.bNumberOfPorts, 0, hubPath, slotNumber);
  return 0;
}

// Counts the hub interfaces whose detail was read, up to kMaxHubInterfaces, whether or not they
// are root hubs and whether or not they opened. A detail too long for kHubInterfaceDetailSize is
// skipped; any other failure ends the listing, as does the end of the list.
int EnumerateRootHubs(UsbWalk& walk) {
  DevInfoList set(platform::GetClassDevices(
      platform::kGuidDevInterfaceUsbHub, platform::kDigcfPresent | platform::kDigcfDeviceInterface));
  if (!set) return 0;
  int slotNumber = 0;
  int handled = 0;
  // Storage made of uint32_t keeps the detail record aligned for its 32-bit size field.
  std::vector<uint32_t> buffer(kHubInterfaceDetailSize / sizeof(uint32_t), 0);
  for (uint32_t index = 0; index < kMaxHubInterfaces; ++index) {
    platform::DeviceInterfaceData data{};
    data.cbSize = sizeof data;
    if (!platform::EnumDeviceInterfaces(set.get(), platform::kGuidDevInterfaceUsbHub, index, &data)) {
      break;
    }
    std::fill(buffer.begin(), buffer.end(), 0u);
    auto* detail = reinterpret_cast<platform::DeviceInterfaceDetail*>(buffer.data());
    // cbSize holds the size of the fixed part of the record, not the buffer's size.
    detail->cbSize = platform::kDeviceInterfaceDetailSize;
    uint32_t required = 0;
    if (!platform::GetDeviceInterfaceDetail(set.get(), &data, detail, kHubInterfaceDetailSize,
                                            &required, nullptr)) {
      if (platform::GetLastError() != platform::kErrorInsufficientBuffer) break;
      platform::DebugTrace("EnumerateRootHubs: hub interface %u path too long, skipped\n", index);
      continue;
    }
    ++handled;
    // The path follows the 4-byte size field.
    const char* pathBytes = reinterpret_cast<const char*>(buffer.data()) + sizeof(uint32_t);
    const std::string path(pathBytes, ::strnlen(pathBytes, kHubInterfaceDetailSize - sizeof(uint32_t)));
    // The hub name of a slot holds 255 characters; a cut path opens nothing.
    if (path.size() < kRecordPathSize && IsRootHubPath(path.c_str())) {
      // A hub that cannot be opened adds no slots; the walk goes on.
      (void)OpenRootHub(walk, path.c_str(), &slotNumber);
    }
    // The warning comes after the last allowed index has been handled, so 64 interfaces raise it
    // and a 65th is never read; in quiet mode it is only traced.
    if (index == kMaxHubInterfaces - 1) {
      char text[96];
      std::snprintf(text, sizeof text, "Warning: Root device count exceeds maximum device count:%d.",
                    kMaxHubInterfaces);
      if (walk.quiet) platform::DebugTrace("%s\n", text);
      else platform::MessageBox(text, "WARNING", platform::kMbOk | platform::kMbIconWarning);
    }
  }
  return handled;
}

// Re-reads one port into record. It returns 0 without touching the record when the hub cannot be
// opened, the port is empty or holds a hub, or the driver key cannot be read. When no instance id
// is found, the old driver key and id stay but the rest is refreshed and 1 is returned. walkIndex
// and hubPort are left as they were, and the strings go to slot slotNumber.
int GetOnePortData(PortTable& table, const char* hubName, uint32_t port, PortRecord& record,
                   int slotNumber) {
  platform::ScopedDevice hub(hubName, platform::kAccessWrite, platform::kShareWrite);
  if (!hub.valid()) return 0;
  platform::UsbNodeConnectionInformation info{};
  if (!ReadConnection(hub.get(), port, &info) ||
      info.ConnectionStatus != platform::kUsbDeviceConnected || info.DeviceIsHub) {
    return 0;
  }
  const std::optional<std::string> driverKey = ReadDriverKeyName(hub.get(), port);
  if (!driverKey) return 0;
  const std::optional<std::string> instanceId = FindDeviceIdByDriverKey(driverKey->c_str());
  if (instanceId) {
    SetFieldText(record.driverKey, *driverKey);
    SetFieldText(record.instanceId, LowerCase(*instanceId));
  } else {
    platform::DebugTrace(
        "Corwen in GetOnePortData: Error - deviceDesc = NULL driverKeyName=%s nCurrentIdx=%d.",
        driverKey->c_str(), slotNumber);
  }
  record.inUse = 1;
  record.hubHandle = hub.get();
  SetFieldText(record.hubName, hubName);
  DisplayDeviceDescriptor(table, hub.get(), port, slotNumber, 0, info.DeviceDescriptor);
  return 1;
}

// The first query's Speed is the answer unless the V2 query runs, which happens on 6.2 or later or
// when the first answer is super. Its flags raise the code to superplus or super, and super
// without either flag drops to high. Each failed query shows the failure box, except a failed V2
// query after a super answer.
int32_t GetPortSpeed(const char* hubName, uint32_t port) {
  platform::ScopedDevice hub(hubName, platform::kAccessWrite, platform::kShareWrite);
  int32_t code = kUsbSpeedUnknown;
  platform::UsbNodeConnectionInformationEx ex{};
  ex.ConnectionIndex = port;
  uint32_t returned = 0;
  if (hub.valid() && platform::DeviceIoControl(hub.get(), platform::kIoctlUsbGetNodeConnectionInformationEx,
                                               &ex, sizeof ex, &ex, sizeof ex, &returned)) {
    code = ex.Speed;
  } else {
    ShowUsbInformationFailure();
  }
  if (IsWindows8OrLater() || code == kUsbSpeedSuper) {
    platform::UsbNodeConnectionInformationExV2 v2{};
    v2.ConnectionIndex = port;
    // Length and the USB 3.0 protocol bit are filled in before asking.
    v2.Length = sizeof v2;
    v2.SupportedUsbProtocols = platform::kUsbProtocol300;
    if (hub.valid() && platform::DeviceIoControl(hub.get(),
                                                 platform::kIoctlUsbGetNodeConnectionInformationExV2,
                                                 &v2, sizeof v2, &v2, sizeof v2, &returned)) {
      if (v2.Flags & platform::kUsbDeviceIsOperatingAtSuperSpeedPlusOrHigher) {
        code = kUsbSpeedSuperPlus;
      } else if (v2.Flags & platform::kUsbDeviceIsOperatingAtSuperSpeedOrHigher) {
        code = kUsbSpeedSuper;
      } else if (code == kUsbSpeedSuper) {
        code = kUsbSpeedHigh;
      }
      // Otherwise the first answer stands: a low- or full-speed device stays
      // so, and a failed first query stays unknown.
    } else if (code != kUsbSpeedSuper) {
      ShowUsbInformationFailure();
    }
  }
  return code;
}

// The id is read afresh through the driver key when the record has one, and the stored id is the
// fallback. Returns the first matching entry's index, or -1 when none matches, the list is null or
// the slot is free.
int FindStorageEntryOfPort(const PortRecord& record, const StorageDeviceEntry* entries, int count) {
  if (!entries || !record.inUse) return -1;
  std::string id;
  const std::string_view key = FieldText(record.driverKey);
  if (!key.empty()) id = FindDeviceIdByDriverKey(std::string(key).c_str()).value_or("");
  // The stored id is good as it stands only when it was not cut.
  const std::string_view stored = FieldText(record.instanceId);
  if (id.empty() && stored.size() < sizeof record.instanceId - 1) id = stored;
  for (int e = 0; e < count; ++e) {
    if (InstanceIdMatches(id, entries[e].parentId)) return e;
  }
  return -1;
}

}  // namespace bridge
