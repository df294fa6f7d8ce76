// The hub walk against the bench: slot numbering and the give-back rules,
// the 16-slot limit across hubs, the power-control record, every root-hub
// name, whole-id matching of long ids, port speeds, and the re-read of a port
// after its product was reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/tests/usb_bench_fixture.h"
#include "bridge/usb_tree.h"
#include "bridge/vendor_commands.h"
#include "platform/clock.h"

namespace bridge::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Expected text of each error box the walk raises when a connected port finds every slot taken;
// the limit test counts boxes with this text.
constexpr char kPortLimitText[] = "Error: Port index exceeds maximum value 16.";
// Text of the box GetPortSpeed shows when a hub query fails.
constexpr char kUsbInfoText[] = "Failed to acquire USB information.";
// The same task-modal bit the failure box carries; the unreachable-hub test checks that it is set.
constexpr uint32_t kMbTaskModal = 0x2000;

// Adds nothing to the bench fixture; the tests below Load a bench text, Scan it and Walk the hubs,
// in that order, before reading table_.
class UsbTreeTest : public UsbBenchTest {};

// A root hub of six ports: products on ports 1, 3, 4 and 6, a mouse on 2, and a four-port hub on 5
// with products on its ports 1 and 3. The product on 3 has an empty serial and the one on 4 is
// foreign.
constexpr char kMixedTree[] = R"(
[hub root]
ports = 6

[product first]
hub = root
port = 1
chip = 4
serial = FIRST001

[device mouse]
hub = root
port = 2
serial = MOUSE001
vid = 0x046D
pid = 0xC077
manufacturer = Rodent Works
product = Optical Mouse

[product noserial]
hub = root
port = 3
chip = 4
serial =

[product foreign]
hub = root
port = 4
foreign = 1
serial = FOREIGN1

[hub ext]
parent = root
port = 5
ports = 4

[product second]
hub = ext
port = 1
chip = 21
serial = SECOND01

[product third]
hub = ext
port = 3
chip = 13
serial = THIRD001

[product last]
hub = root
port = 6
chip = 4
serial = LAST0001
)";

// Each port takes the lowest free slot, so given-back slots are reused. first takes 1 and the
// mouse 2, while noserial and foreign each take 3 and give it back. The hub on port 5 is walked
// before port 6, so second and third take 3 and 4, and last takes 5.
TEST_F(UsbTreeTest, SlotsGoInWalkOrderAndOnlyWantedDevicesKeepOne) {
  Load(kMixedTree);
  Scan();
  // Walk returns how many hub interfaces it handled, which is at least the root hub here.
  EXPECT_GE(Walk(), 1);
  EXPECT_THAT(SlotsWithSerial("FIRST001"), ElementsAre(1));
  EXPECT_THAT(SlotsWithSerial("MOUSE001"), ElementsAre(2));  // no storage: keeps its slot
  EXPECT_THAT(SlotsWithSerial("SECOND01"), ElementsAre(3));  // the hub below port 5, depth first
  EXPECT_THAT(SlotsWithSerial("THIRD001"), ElementsAre(4));
  EXPECT_THAT(SlotsWithSerial("LAST0001"), ElementsAre(5));
  EXPECT_THAT(SlotsWithSerial("?"), IsEmpty());          // no serial string: no slot
  EXPECT_THAT(SlotsWithSerial("FOREIGN1"), IsEmpty());   // ChipType 0: no slot
  // Five slots are used, so slots 6 through kPortCount must stay free.
  for (int n = 6; n <= kPortCount; ++n) EXPECT_EQ(table_.slot(n)->inUse, 0) << n;
  // Every hub handle the walk opened must be closed again.
  EXPECT_EQ(bench_->OpenHandleCount(), 0);
  // A full walk within the limit raises no message box.
  EXPECT_THAT(boxes_.boxes(), IsEmpty());
}

// Each kept slot must hold its hub, hub port, lowercase instance id, driver key and descriptor
// strings, and must lead back to its own storage entry.
TEST_F(UsbTreeTest, ASlotHoldsWhereTheDeviceSitsAndWhatItSays) {
  Load(kMixedTree);
  Scan();
  Walk();
  struct Expect {
    int slot;
    const char* name;
    const char* hub;
    int port;
  };
  for (const Expect& e : {Expect{1, "first", "root", 1}, Expect{3, "second", "ext", 1},
                          Expect{4, "third", "ext", 3}, Expect{5, "last", "root", 6}}) {
    const PortRecord& slot = *table_.slot(e.slot);
    const sim::Product& product = *bench_->FindByName(e.name);
    // walkIndex is set to the number of the slot it was stored in.
    EXPECT_EQ(slot.walkIndex, e.slot) << e.name;
    EXPECT_EQ(slot.hubPort, e.port) << e.name;
    // A root hub by its interface path, a hub below it by "\\.\" and its name.
    const std::string hubName(FieldText(slot.hubName));
    if (std::string(e.hub) == "root") {
      EXPECT_EQ(hubName, bench_->HubPath(e.hub)) << e.name;
    } else {
      // Only the prefix is compared exactly; the rest of the name is compared ignoring case.
      EXPECT_EQ(hubName.substr(0, 4), "\\\\.\\") << e.name;
      EXPECT_EQ(Lower(hubName.substr(4)), Lower(bench_->HubPath(e.hub).substr(4))) << e.name;
    }
    // GetPortData stores the instance id in lowercase.
    EXPECT_EQ(FieldText(slot.instanceId), Lower(product.usbInstanceId())) << e.name;
    // In the walk, a port whose driver key cannot be read takes no slot.
    EXPECT_FALSE(FieldText(slot.driverKey).empty()) << e.name;
    EXPECT_EQ(slot.vid, product.config().vid) << e.name;
    EXPECT_EQ(slot.pid, product.config().pid) << e.name;
    EXPECT_EQ(FieldText(slot.manufacturer), product.config().manufacturer) << e.name;
    EXPECT_EQ(FieldText(slot.product), product.config().product) << e.name;
    // The entry's index in entries_, found through the slot's driver key.
    EXPECT_EQ(FindStorageEntryOfPort(slot, entries_.data(), count_),
              EntryOf(e.name) - entries_.data()) << e.name;
  }
  // The mouse keeps slot 2 with its descriptor strings but matches no storage entry, so the lookup
  // gives -1.
  const PortRecord& mouse = *table_.slot(2);
  EXPECT_EQ(mouse.vid, 0x046D);
  EXPECT_EQ(mouse.pid, 0xC077);
  EXPECT_EQ(FieldText(mouse.manufacturer), "Rodent Works");
  EXPECT_EQ(FieldText(mouse.product), "Optical Mouse");
  EXPECT_EQ(FindStorageEntryOfPort(mouse, entries_.data(), count_), -1);
}

// Ten products sit on hub a, seven on b and one on c. The first sixteen fill the slots in walk
// order, and b's seventh finds none, so GetPortData leaves hub b. Hub c is still opened and its
// only product meets the limit again, so two boxes appear.
TEST_F(UsbTreeTest, TheSeventeenthDeviceBringsTheLimitAndOtherHubsAreStillWalked) {
  std::string text = "[hub a]\nports = 10\nroot = root_hub30\n"
                     "[hub b]\nports = 10\nroot = root_hub20\n"
                     "[hub c]\nports = 4\nroot = root_hub\n";
  for (int i = 1; i <= 18; ++i) {
    // i from 1 to 10 goes on a, 11 to 17 on b, and 18 on c.
    const char* hub = i <= 10 ? "a" : i <= 17 ? "b" : "c";
    char block[160];
    std::snprintf(block, sizeof block, "[product p%02d]\nhub = %s\nchip = 4\nserial = SER%05d\n", i,
                  hub, i);
    text += block;
  }
  Load(text);
  Scan();
  Walk();
  // Slot n holds product n, so the walk visits hub a and then hub b.
  for (int n = 1; n <= kPortCount; ++n) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "SER%05d", n);
    EXPECT_EQ(FieldText(table_.slot(n)->usbSerial), serial) << n;
  }
  EXPECT_THAT(SlotsWithSerial("SER00017"), IsEmpty());
  EXPECT_THAT(SlotsWithSerial("SER00018"), IsEmpty());
  // Hub b meets the limit at its seventh product, hub c at its first.
  const auto limits = BoxesWithText(kPortLimitText);
  ASSERT_THAT(limits, SizeIs(2));
  for (const auto& box : limits) {
    EXPECT_EQ(box.caption, "Error");
    // 0xF0 masks the icon bits of the box flags.
    EXPECT_EQ(box.flags & 0xF0u, platform::kMbIconError);
  }
}

// The system's disk is entry 0 and fifteen products follow, so the unknown
// bridge's storage entry is the seventeenth: it is still found, and the
// bridge gives its slot back.
TEST_F(UsbTreeTest, AnUnknownBridgePastTheSixteenthStorageEntryTakesNoSlot) {
  // The system disk comes first in the storage list, so the products' entries start at index 1.
  std::string text = "[system]\nsystem_disk = 1\n[hub a]\nports = 10\n[hub b]\nports = 10\n";
  for (int i = 1; i <= 15; ++i) {
    char block[160];
    std::snprintf(block, sizeof block, "[product p%02d]\nhub = %s\nchip = 4\nserial = SER%05d\n", i,
                  i <= 10 ? "a" : "b", i);
    text += block;
  }
  text += "[product foreign]\nhub = b\nforeign = 1\nserial = FOREIGN1\n";
  Load(text);
  Scan();
  ASSERT_NE(EntryOf("foreign"), nullptr);
  // Index 16 lies past the first sixteen entries, 0 to 15.
  ASSERT_EQ(EntryOf("foreign") - entries_.data(), 16);
  Walk();
  // KeepOrGiveBack compares every entry, finds the foreign product's entry at 16 and clears slot
  // 16.
  EXPECT_THAT(SlotsWithSerial("FOREIGN1"), IsEmpty());
  EXPECT_THAT(SlotsWithSerial("SER00015"), ElementsAre(15));
  EXPECT_EQ(table_.slot(16)->inUse, 0);
  // Sixteen slots are enough for fifteen products plus the foreign one's brief hold, so no limit
  // box appears.
  EXPECT_THAT(boxes_.boxes(), IsEmpty());
}

// With EnEPPTypeC off, the power device keeps slot 2; with it on, the walk copies its record into
// epp_ and clears the slot.
TEST_F(UsbTreeTest, ThePowerControlDeviceGoesToItsOwnRecordOnlyInTypeCMode) {
  constexpr char kFixture[] = R"(
[hub root]
ports = 4
[product bridge]
port = 1
chip = 4
serial = BRIDGE01
[device power]
hub = root
port = 2
serial = 6A3E41649000123
product = Power Box
)";
  struct Case {
    int32_t typeC;
    std::vector<int> powerSlots;
    const char* eppSerial;
  };
  // Each case gives the type-C flag, the slots expected for the power device and the serial
  // expected in epp_.
  for (const Case& c : {Case{0, {2}, ""}, Case{1, {}, "6A3E41649000123"}}) {
    Load(kFixture);
    // epp_ is cleared before each case, since the walk writes it only when it takes the power
    // device.
    epp_ = EppDeviceRecord{};
    Scan();
    Walk(c.typeC);
    EXPECT_EQ(SlotsWithSerial("6A3E41649000123"), c.powerSlots) << c.typeC;
    EXPECT_THAT(SlotsWithSerial("BRIDGE01"), ElementsAre(1)) << c.typeC;
    EXPECT_EQ(FieldText(epp_.usbSerial), c.eppSerial) << c.typeC;
    if (c.typeC) {
      EXPECT_EQ(epp_.hubPort, 2);
      EXPECT_EQ(FieldText(epp_.product), "Power Box");
      // The copied record keeps the hub and port where the device sits.
      EXPECT_EQ(FieldText(epp_.hubName), bench_->HubPath("root"));
    }
  }
}

// IsRootHubPath matches by substring, so each name must lead to its hub being walked and must
// appear in the stored hub name.
TEST_F(UsbTreeTest, EveryRootHubNameIsWalked) {
  for (std::string_view name : kRootHubNames) {
    Load("[hub r]\nroot = " + std::string(name) + "\n[product p]\nhub = r\nchip = 4\nserial = ROOT0001\n");
    Scan();
    Walk();
    EXPECT_THAT(SlotsWithSerial("ROOT0001"), ElementsAre(1)) << name;
    EXPECT_THAT(FieldText(table_.slot(1)->hubName), ::testing::HasSubstr(std::string(name))) << name;
  }
}

// Hub interfaces are read by index up to kMaxHubInterfaces, 64 by the warning text. The warning
// comes once the last index is handled, so 63 hubs end without it, 64 raise it, and a 65th is
// never counted.
TEST_F(UsbTreeTest, TheSixtyFourthHubInterfaceEndsTheListingWithAWarning) {
  constexpr char kWarningText[] = "Warning: Root device count exceeds maximum device count:64.";
  struct Case {
    int hubs;
    int handled;
    size_t warnings;
  };
  for (const Case& c : {Case{63, 63, 0}, Case{64, 64, 1}, Case{65, 64, 1}}) {
    std::string text;
    for (int i = 0; i < c.hubs; ++i) text += "[hub h" + std::to_string(i) + "]\nports = 1\n";
    Load(text);
    // Boxes from earlier cases stay listed, so only those added by this walk are checked.
    const size_t before = boxes_.boxes().size();
    EXPECT_EQ(Walk(), c.handled) << c.hubs;
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size() - before, c.warnings) << c.hubs;
    for (size_t i = before; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].text, kWarningText);
      EXPECT_EQ(boxes[i].caption, "WARNING");
      EXPECT_EQ(boxes[i].flags & 0xF0u, platform::kMbIconWarning);
    }
  }
}

TEST_F(UsbTreeTest, LongIdsMatchWholeAndIdsSharingTheirStartDoNot) {
  // Two ids of 112 characters that differ only in the last; the unknown
  // bridge is listed first, so a match on the first 79 characters would take
  // the known one's slot away.
  const std::string common(89, 'S');
  // Longer than the text fields, so the stored manufacturer is cut to kRecordTextSize - 1
  // characters.
  const std::string longName(100, 'M');
  Load("[product unknown]\nforeign = 1\nserial = " + common + "B\n"
       "[product known]\nchip = 4\nserial = " + common + "A\nmanufacturer = " + longName + "\n");
  Scan();
  Walk();
  // The unknown bridge takes slot 1 first and gives it back when it matches its own entry; the
  // known bridge then takes slot 1, leaving slot 2 free.
  ASSERT_EQ(table_.slot(1)->inUse, 1);
  EXPECT_EQ(table_.slot(2)->inUse, 0);
  const PortRecord& known = *table_.slot(1);
  EXPECT_EQ(FieldText(known.manufacturer), std::string(kRecordTextSize - 1, 'M'));
  // The stored instance id is cut as well.
  EXPECT_EQ(FieldText(known.instanceId),
            Lower(bench_->FindByName("known")->usbInstanceId()).substr(0, kRecordTextSize - 1));
  // Since the stored id was cut, the entry is found through the id read again by driver key.
  EXPECT_EQ(FindStorageEntryOfPort(known, entries_.data(), count_), EntryOf("known") - entries_.data());
}

// Comparison covers the whole length and ignores case; an empty or null side never matches, so two
// unread ids never pair up.
TEST(InstanceIdMatchTest, WholeIdsWithoutCaseAndEmptyNeverMatches) {
  struct Case {
    const char* id;
    const char* parent;
    bool matches;
  };
  const Case cases[] = {
      {"USB\\VID_1D6B&PID_0100\\0001", "usb\\vid_1d6b&pid_0100\\0001", true},
      {"usb\\vid_1d6b&pid_0100\\0001", "usb\\vid_1d6b&pid_0100\\00012", false},
      {"usb\\vid_1d6b&pid_0100\\00012", "usb\\vid_1d6b&pid_0100\\0001", false},
      {"", "", false},
      {"", "usb\\x", false},
      {"usb\\x", "", false},
      {"usb\\x", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstanceIdMatches(c.id, c.parent), c.matches) << c.id << " / " << (c.parent ? c.parent : "(null)");
  }
}

// A root hub at superplus speed, with products at high, super and superplus speed on ports 1 to 3,
// a full-speed mouse on 4 and a low-speed keyboard on 5.
constexpr char kSpeedBench[] = R"(
[hub root]
ports = 6
speed = superplus
[product hs]
port = 1
chip = 4
serial = HS000001
speed = high
[product ss]
port = 2
chip = 21
serial = SS000001
speed = super
[product ssp]
port = 3
chip = 27
serial = SSP00001
speed = superplus
[device mouse]
hub = root
port = 4
serial = MOUSE001
speed = full
[device keys]
hub = root
port = 5
serial = KEYS0001
speed = low
)";

// The V2 query runs on 6.2 or later, or when the first answer is super. On 6.1 and 5.1 the
// superplus port first answers super and the V2 query fails, so super stands without a box.
TEST_F(UsbTreeTest, PortSpeedKeepsLowAndFullSpeedAndRefinesSuperSpeed) {
  struct Os {
    uint32_t major, minor;
    int32_t superPlus;  // before Windows 8 the EX V2 query is not there to refine a 3
  };
  for (const Os os : {Os{10, 0, kUsbSpeedSuperPlus}, Os{6, 2, kUsbSpeedSuperPlus},
                      Os{6, 1, kUsbSpeedSuper}, Os{5, 1, kUsbSpeedSuper}}) {
    Load(kSpeedBench);
    // GetPortSpeed reads the OS version through GetVersionEx, and the bench answers with this one.
    bench_->SetOsVersion(os.major, os.minor, 0);
    const std::string hub = bench_->HubPath("root");
    const std::vector<int32_t> speeds = {
        GetPortSpeed(hub.c_str(), 1), GetPortSpeed(hub.c_str(), 2), GetPortSpeed(hub.c_str(), 3),
        GetPortSpeed(hub.c_str(), 4), GetPortSpeed(hub.c_str(), 5)};
    EXPECT_THAT(speeds, ElementsAre(kUsbSpeedHigh, kUsbSpeedSuper, os.superPlus, kUsbSpeedFull,
                                    kUsbSpeedLow))
        << os.major << "." << os.minor;
  }
  // No query failed on any version, so no box appears.
  EXPECT_THAT(boxes_.boxes(), IsEmpty());
}

// The hub cannot be opened, so the code stays unknown and the failure box is shown, and shown
// again on 6.2 or later when the V2 query fails too; only non-emptiness is checked.
TEST_F(UsbTreeTest, APortThatCannotBeAskedIsUnknownAndNeverSuperSpeed) {
  Load(kSpeedBench);
  const int32_t speed = GetPortSpeed("\\\\.\\NO_SUCH_HUB", 1);
  EXPECT_EQ(speed, kUsbSpeedUnknown);
  EXPECT_FALSE(IsSuperSpeed(speed));
  const auto failures = BoxesWithText(kUsbInfoText);
  ASSERT_FALSE(failures.empty());
  for (const auto& box : failures) {
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.flags & 0xF0u, platform::kMbIconError);
    // The failure box is task-modal.
    EXPECT_NE(box.flags & kMbTaskModal, 0u);
  }
}

// Product b gets a new interface path after a reset; GetOnePortData refills slot 2 in place, and a
// later walk keeps b on slot 2.
TEST_F(UsbTreeTest, AfterAResetTheProductIsReadAgainOnItsSlot) {
  Load(R"(
[hub root]
ports = 4
[product a]
port = 1
chip = 4
serial = A0000001
[product b]
port = 2
chip = 21
serial = B0000001
reset_new_path = 1
[product c]
port = 3
chip = 13
serial = C0000001
)");
  Scan();
  Walk();
  ASSERT_THAT(SlotsWithSerial("B0000001"), ElementsAre(2));
  sim::Product& b = *bench_->FindByName("b");
  const std::string oldPath = b.path();
  const std::string hub(FieldText(table_.slot(2)->hubName));
  const uint32_t port = static_cast<uint32_t>(table_.slot(2)->hubPort);
  PortRecord& record = *table_.slot(2);
  {
    platform::ScopedClockScale realTime(1.0);
    ASSERT_EQ(ResetBridge(oldPath.c_str()), 1);
    // Cleared so the next check shows GetOnePortData leaves the record alone while the port is not
    // connected.
    SetFieldText(record.instanceId, "");
    EXPECT_EQ(GetOnePortData(table_, hub.c_str(), port, record, 2), 0);  // off the bus
    EXPECT_EQ(FieldText(record.instanceId), "");
  }
  // Waits past b's reset delay, so b is back on its port.
  platform::Sleep(b.config().resetDelayMs + 1000);
  // Cleared so the check below proves the descriptor strings were read again into slot 2.
  SetFieldText(record.usbSerial, "");
  ASSERT_EQ(GetOnePortData(table_, hub.c_str(), port, record, 2), 1);
  EXPECT_EQ(FieldText(record.instanceId), Lower(b.usbInstanceId()));
  EXPECT_EQ(FieldText(record.usbSerial), "B0000001");
  EXPECT_EQ(FieldText(record.hubName), hub);
  EXPECT_EQ(record.inUse, 1);

  // The next enumeration finds the new interface path and the same slot.
  EXPECT_NE(b.path(), oldPath);
  // A new scan and walk find b's new storage entry and give b the same lowest free slot, 2.
  Scan();
  Walk();
  EXPECT_THAT(SlotsWithSerial("B0000001"), ElementsAre(2));
  ASSERT_NE(EntryOf("b"), nullptr);
  EXPECT_EQ(FindStorageEntryOfPort(*table_.slot(2), entries_.data(), count_),
            EntryOf("b") - entries_.data());
  // Every handle opened by GetOnePortData and the walks is closed again.
  EXPECT_EQ(bench_->OpenHandleCount(), 0);
}

}  // namespace
}  // namespace bridge::testing
