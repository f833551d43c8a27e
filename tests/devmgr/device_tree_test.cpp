#include <gtest/gtest.h>

#include "device_fixtures.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "support/faults.h"

namespace {

using fixtures::Node;

const std::u16string kModemDiag = u"USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002";
const std::u16string kOtherVendorPort = u"USB\\VID_7A11&PID_0001&MI_00\\6&11D3A&0&0000";
const std::u16string kDetachedPartnerPort = u"USB\\VID_6B1D&PID_1005&MI_01\\6&3B0C1F&0&0001";
const std::u16string kModemOnly = u"USB\\VID_3E8A&PID_90B2&MI_01\\6&19E0A2&0&0001";
const std::u16string kFragmentInInstancePart = u"ACME\\SERIAL\\PORT_VID_3E8A&PID_9004_0000";

sim::Machine SnapshotMachine() {
  sim::Machine machine;
  machine.devices = {
      Node(1, kModemDiag, u"", {"comport"}), Node(2, kOtherVendorPort, u"", {"comport"}),
      Node(3, kDetachedPartnerPort, u"", {"comport"}), Node(4, kModemOnly, u"", {"modem"}),
      Node(5, kFragmentInInstancePart, u"", {"comport"})};
  machine.devices[2].present = false;
  return machine;
}

TEST(Snapshot, KeepsMatchingDevicesOfTheClassAttachedOrNot) {
  sim::Machine machine = SnapshotMachine();
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  sim::MachineScope scope(machine);
  const DeviceIdMap ports = manager.SnapshotMatchingDevices(port::GUID_DEVINTERFACE_COMPORT);
  EXPECT_EQ(ports, (DeviceIdMap{
                       {1, kModemDiag}, {3, kDetachedPartnerPort}, {5, kFragmentInInstancePart}}));
  EXPECT_EQ(manager.SnapshotMatchingDevices(port::GUID_DEVINTERFACE_MODEM),
            (DeviceIdMap{{4, kModemOnly}}));
  EXPECT_TRUE(manager.SnapshotMatchingDevices(port::GUID_DEVINTERFACE_NET).empty());
  EXPECT_TRUE(machine.journal.debug_output.empty());
}

TEST(Snapshot, EmptyWithoutCatalogueRowOrWhenTheClassCannotBeListed) {
  sim::Machine machine = SnapshotMachine();
  cDebugLogger logger;
  cDeviceManager unknownEdition(u"nobody", &logger);
  cDeviceManager edition(kEditionOemName, &logger);
  sim::MachineScope scope(machine);
  EXPECT_TRUE(unknownEdition.SnapshotMatchingDevices(port::GUID_DEVINTERFACE_COMPORT).empty());

  machine.faults.push_back(CallFault("SetupDiGetClassDevsW", port::ERROR_INVALID_DATA));
  EXPECT_TRUE(edition.SnapshotMatchingDevices(port::GUID_DEVINTERFACE_COMPORT).empty());
  EXPECT_TRUE(machine.journal.debug_output.empty());
}

// A hub with four children:
//   10 hub
//   +- 11 other vendor's device   -> 12 matching interface
//   +- 13 matching composite      -> 14, 15 matching interfaces
//   +- 16 other vendor's device
//   +- 17 matching device
sim::Machine HubMachine() {
  sim::Machine machine;
  const std::u16string hub = u"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0";
  const std::u16string other = u"USB\\VID_7A11&PID_0002\\5&2F1&0&1";
  const std::u16string composite = u"USB\\VID_3E8A&PID_90B1\\0123456789";
  machine.devices = {
      Node(10, hub, u"", {"usb_hub"}),
      Node(11, other, hub),
      Node(12, u"USB\\VID_3E8A&PID_9005&MI_00\\6&7A&0&0000", other),
      Node(13, composite, hub),
      Node(14, u"USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000", composite),
      Node(15, u"USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001", composite),
      Node(16, u"USB\\VID_7A11&PID_0003\\5&2F1&0&3", hub),
      Node(17, u"USB\\VID_3E8A&PID_90B2\\SER2", hub),
  };
  return machine;
}

struct WalkCase {
  const char* name;
  const char16_t* edition;
  std::vector<DEVINST> stopAt;
  ParentMap expected;
};

class Walk : public testing::TestWithParam<WalkCase> {};

TEST_P(Walk, RecordsMatchingDescendantsUntilAStopNode) {
  const WalkCase& c = GetParam();
  sim::Machine machine = HubMachine();
  cDebugLogger logger;
  cDeviceManager manager(c.edition, &logger);
  DeviceIdMap stopAt;
  for (DEVINST node : c.stopAt) stopAt[node] = u"stop";
  ParentMap found;
  {
    sim::MachineScope scope(machine);
    manager.CollectMatchingDescendants(10, stopAt, found);
  }
  EXPECT_EQ(found, c.expected);
  EXPECT_TRUE(machine.journal.debug_output.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    StopRule, Walk,
    testing::Values(
        WalkCase{"NoStop",           kEditionOemName, {},   {{12, 11}, {13, 10}, {14, 13}, {15, 13}, {17, 10}}},
        // The first child stops the hub's walk: nothing, although later siblings match.
        WalkCase{"FirstChildStops",  kEditionOemName, {11}, {}},
        // The third child stops: the first two and their subtrees still count, 17 does not.
        WalkCase{"ThirdChildStops",  kEditionOemName, {16}, {{12, 11}, {13, 10}, {14, 13}, {15, 13}}},
        // A stop below the composite ends only the composite's children.
        WalkCase{"StopOneLevelDown", kEditionOemName, {14}, {{12, 11}, {13, 10}, {17, 10}}},
        WalkCase{"NoCatalogueRow",   u"nobody",       {},   {}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// A matching instance ID padded to `length` characters.
std::u16string LongId(size_t length) {
  std::u16string id = u"USB\\VID_3E8A&PID_90B1&MI_02\\";
  id.resize(length, u'A');
  return id;
}

// The snapshot reads IDs into 1024 characters and the walk into 4102, the terminator included:
// a longer ID cannot be read and its device is left out.
TEST(IdBuffers, SnapshotTakes1023CharactersAndTheWalk4101) {
  sim::Machine machine;
  const std::u16string hub = u"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0";
  machine.devices = {Node(10, hub, u"", {"usb_hub"}), Node(11, LongId(1023), hub, {"comport"}),
                     Node(12, LongId(1024), hub, {"comport"}), Node(13, LongId(4101), hub),
                     Node(14, LongId(4102), hub)};
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  sim::MachineScope scope(machine);
  EXPECT_EQ(manager.SnapshotMatchingDevices(port::GUID_DEVINTERFACE_COMPORT),
            (DeviceIdMap{{11, LongId(1023)}}));
  ParentMap found;
  manager.CollectMatchingDescendants(10, {}, found);
  EXPECT_EQ(found, (ParentMap{{11, 10}, {12, 10}, {13, 10}}));
}

TEST(Walk, NodeWithoutChildrenRecordsNothing) {
  sim::Machine machine = HubMachine();
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  ParentMap found;
  sim::MachineScope scope(machine);
  manager.CollectMatchingDescendants(17, {}, found);
  EXPECT_TRUE(found.empty());
}

// Wine 8 answers CM_Get_Child with success but writes no child: the cleared handle names no node,
// so no device (here the matching one with handle 1) is taken for the hub's child.
TEST(Walk, AChildThatWine8DoesNotNameIsNotWalked) {
  sim::Machine machine;
  machine.system.behaves_like = sim::Platform::kWine8;
  machine.devices = {Node(1, u"USB\\VID_3E8A&PID_90B1\\0123456789"),
                     Node(10, u"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0", u"", {"usb_hub"})};
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  ParentMap found;
  sim::MachineScope scope(machine);
  manager.CollectMatchingDescendants(10, {}, found);
  EXPECT_TRUE(found.empty());
}

// A chain far deeper than any USB tree (a machine built in code is not held to the machine
// file's depth limit) is walked without running out of stack.
TEST(Walk, DeepChainIsWalkedToTheBottom) {
  sim::Machine machine;
  machine.devices.push_back(Node(1, u"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0", u"", {"usb_hub"}));
  ParentMap expected;
  for (uint32_t devinst = 2; devinst <= 20000; ++devinst) {
    const bool matching = devinst % 5000 == 0;
    std::u16string id = matching ? u"USB\\VID_3E8A&PID_90B1\\" : u"USB\\VID_0BDA&PID_5411\\";
    id += text::ToUtf16(std::to_string(devinst));
    machine.devices.push_back(Node(devinst, id, machine.devices.back().instance_id));
    if (matching) expected[devinst] = devinst - 1;
  }
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  ParentMap found;
  sim::MachineScope scope(machine);
  manager.CollectMatchingDescendants(1, {}, found);
  EXPECT_EQ(found, expected);
}

}  // namespace
