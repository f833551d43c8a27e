/*
 * Checks how cDeviceManager enables, removes and restarts devices, using simulated machines. A
 * test builds a sim::Machine with its device nodes, sets faults on single devices or on setup
 * calls, and calls the manager while a MachineScope holds that machine. The outcome is then read
 * from the machine's journal, where debug_output gives the messages in order and the other lists
 * give the effects. The messages that the single-device cases pin down for RemoveDevice and
 * RescanDevice come back in the later tests, when RescanAfterInstall falls back to a parent and
 * when RemovePackageDevices works through its snapshots.
 */
#include <gtest/gtest.h>

#include <functional>

#include "device_fixtures.h"
#include "devmgr/device_manager.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "support/encodings.h"
#include "support/faults.h"
#include "support/sim_run.h"
#include "text/text.h"

namespace {

using fixtures::Node;

// The IDs come in the order of machine.devices, which need not be handle order, so expected lists
// must follow the order in which the machine was built.
std::vector<std::u16string> DeviceIds(const sim::Machine& machine) {
  std::vector<std::u16string> ids;
  for (const sim::Device& device : machine.devices) ids.push_back(device.instance_id);
  return ids;
}

const std::u16string kPort = u"USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002";

// ---- one device: enable or remove through the class installer ----

struct ChangeCase {
  const char* name;
  bool remove;  // RemoveDevice, else RescanDevice
  const char16_t* instanceId;
  // Left empty when the machine needs no change; the test then skips the call.
  std::function<void(sim::Machine&)> prepare;
  bool result;
  // All the messages expected, in order. It is empty for a null or empty ID, which is turned down
  // before anything is logged.
  std::vector<std::string> log;
};

class SingleDevice : public testing::TestWithParam<ChangeCase> {};

// The expected effect is not stored in the case but derived from `remove` and `result`: a
// successful removal must show in removed_devices, a successful rescan in property_changes, and a
// failure in neither. For RemovalRefused (remove true, result false) both flags must be false and
// the one device must still be there.
TEST_P(SingleDevice, ResultLogAndEffect) {
  const ChangeCase& c = GetParam();
  sim::Machine machine;
  machine.devices = {Node(1, kPort, u"", {"comport"})};
  if (c.prepare) c.prepare(machine);
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  bool result;
  {
    // Only the call under test runs inside this block; `result` is declared outside it so that it
    // can be checked afterwards.
    sim::MachineScope scope(machine);
    result = c.remove ? manager.RemoveDevice(c.instanceId) : manager.RescanDevice(c.instanceId);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(Utf8Lines(machine.journal.debug_output), c.log);
  const bool removed = !machine.journal.removed_devices.empty();
  const bool enabled = !machine.journal.property_changes.empty();
  EXPECT_EQ(removed, c.remove && c.result);
  EXPECT_EQ(enabled, !c.remove && c.result);
  EXPECT_EQ(machine.devices.size(), removed ? 0u : 1u);
}

// Points into kPort's own buffer, so kPort must stay defined above this line and unmodified:
// globals of one source file are initialized in order of definition.
const char16_t* const kPortId = kPort.c_str();
// The same ID as kPort, spelled a second time because the expected messages are UTF-8. Change both
// together, or every case that logs this ID fails.
const std::string kPortUtf8 = "USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002";

// What each case does to the machine before the call.
void RefuseRemoval(sim::Machine& m) { m.devices[0].faults.remove = port::ERROR_ACCESS_DENIED; }
// The removal fault and this one are separate fields of the device, so a case can refuse one
// operation without touching the other. The code set here is expected in the log as 0xE000020E.
void RefusePropertyChange(sim::Machine& m) {
  m.devices[0].faults.property_change = port::ERROR_DI_DO_DEFAULT;
}
// Without a device list the instance cannot even be opened, so the failure with code 8 is the last
// message.
void FailDeviceList(sim::Machine& m) {
  m.faults.push_back(CallFault("SetupDiCreateDeviceInfoList", port::ERROR_NOT_ENOUGH_MEMORY));
}
// The parameters are set before the class installer is called, so a failure here means that
// nothing gets enabled. Error 87 appears in the log as 0x00000057.
void RefuseParameters(sim::Machine& m) {
  m.faults.push_back(CallFault("SetupDiSetClassInstallParamsW", port::ERROR_INVALID_PARAMETER));
}
// A 32-bit process on 64-bit Windows may not remove devices.
void RunAsWow64Process(sim::Machine& m) { m.system.wow64 = true; }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleDevice,
    testing::Values(
        //         name                      remove instance ID                      prepare               result log
        ChangeCase{"RemoveNull",             true,  nullptr,                         {},                   false, {}},
        ChangeCase{"RescanEmpty",            false, u"",                             {},                   false, {}},
        ChangeCase{"Remove",                 true,  kPortId,                         {},                   true,  {"Removing " + kPortUtf8}},
        ChangeCase{"Rescan",                 false, kPortId,                         {},                   true,  {"Rescanning " + kPortUtf8}},
        ChangeCase{"RemoveGoneInstance",     true,  u"USB\\VID_3E8A&PID_90B1\\GONE", {},                   false, {"Removing USB\\VID_3E8A&PID_90B1\\GONE", "SetupDiOpenDeviceInfo() failure [0xE000020B]"}},
        ChangeCase{"RemovalRefused",         true,  kPortId,                         RefuseRemoval,        false, {"Removing " + kPortUtf8, "SetupDiCallClassInstaller() failure [0x00000005]"}},
        ChangeCase{"PropertyChangeRefused",  false, kPortId,                         RefusePropertyChange, false, {"Rescanning " + kPortUtf8, "SetupDiCallClassInstaller() failure [0xE000020E]"}},
        ChangeCase{"NoDeviceList",           true,  kPortId,                         FailDeviceList,       false, {"Removing " + kPortUtf8, "SetupDiCreateDeviceInfoList() failure [0x00000008]"}},
        ChangeCase{"ParametersRefused",      false, kPortId,                         RefuseParameters,     false, {"Rescanning " + kPortUtf8, "SetupDiSetClassInstallParams() failure [0x00000057]"}},
        ChangeCase{"RemoveFromWow64Process", true,  kPortId,                         RunAsWow64Process,    false, {"Removing " + kPortUtf8, "SetupDiCallClassInstaller() failure [0xE0000235]"}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// ---- restart after installation ----

// Root hub 1 carries an external hub 2 and, after it, a device of the package that already has
// its USB interface (3, a stop node) and one more package device (4) that the stop hides. Below
// the external hub hangs a composite device (5) with three interfaces (6, 7, 8).
sim::Machine RescanMachine() {
  sim::Machine machine;
  const std::u16string rootHub = u"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0";
  const std::u16string externalHub = u"USB\\VID_7A11&PID_0100\\5&2A&0&2";
  const std::u16string composite = u"USB\\VID_3E8A&PID_90B1\\0123456789";
  // Handles run from 1 in list order, so a handle is its position plus one: devices[4] is handle
  // 5. The tests set their faults by position and read handles in the log.
  machine.devices = {
      Node(1, rootHub, u"", {"usb_hub"}),
      Node(2, externalHub, rootHub, {"usb_hub"}),
      Node(3, u"USB\\VID_3E8A&PID_90B2\\SER2", rootHub, {"usb_device"}),
      Node(4, u"USB\\VID_3E8A&PID_9003\\SER3", rootHub),
      Node(5, composite, externalHub),
      Node(6, u"USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000", composite),
      Node(7, u"USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001", composite),
      Node(8, u"USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002", composite),
  };
  return machine;
}

// Returns the messages of one pass. The machine is taken by reference so that the caller can set
// faults before and check the rest of the journal after.
std::vector<std::string> RunRescan(sim::Machine& machine) {
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  sim::MachineScope scope(machine);
  manager.RescanAfterInstall();
  return Utf8Lines(machine.journal.debug_output);
}

// The walk from hub 1 goes through hub 2 and records 5 with parent 2, and 6, 7 and 8 with parent
// 5; it then ends at 3, which keeps 4 out. The walk from hub 2 finds the same four again. Neither
// hub is restarted itself, as its ID matches no catalogue fragment.
TEST(RescanAfterInstall, RestartsEachFoundNodeOnceInHandleOrder) {
  sim::Machine machine = RescanMachine();
  // The composite is found twice (below both hubs) but restarted once.
  EXPECT_EQ(RunRescan(machine), (std::vector<std::string>{"Rescanning 5", "Rescanning 6",
                                                          "Rescanning 7", "Rescanning 8"}));
  // Enabling a device is the fallback for a refused restart, so a pass in which all restarts
  // succeed leaves no property change.
  EXPECT_TRUE(machine.journal.property_changes.empty());
}

// The fallback is not merged across siblings: 6 and 7 both refuse, so their parent 5 is enabled
// twice, each time right after the child's own message. That 5 refused its own restart earlier
// does not prevent this.
TEST(RescanAfterInstall, RefusedRestartRescansTheParentOncePerChild) {
  sim::Machine machine = RescanMachine();
  machine.devices[5].faults.restart = port::CR_REMOVE_VETOED;  // 6
  machine.devices[6].faults.restart = port::CR_REMOVE_VETOED;  // 7
  // The composite's own parent cannot be enabled: logged, and the pass goes on.
  machine.devices[4].faults.restart = port::CR_REMOVE_VETOED;             // 5
  machine.devices[1].faults.property_change = port::ERROR_DI_DO_DEFAULT;  // 2
  EXPECT_EQ(
      RunRescan(machine),
      (std::vector<std::string>{"Rescanning 5", "Rescanning USB\\VID_7A11&PID_0100\\5&2A&0&2",
                                "SetupDiCallClassInstaller() failure [0xE000020E]", "Rescanning 6",
                                "Rescanning USB\\VID_3E8A&PID_90B1\\0123456789", "Rescanning 7",
                                "Rescanning USB\\VID_3E8A&PID_90B1\\0123456789", "Rescanning 8"}));
  // The composite enabled once for each child; the external hub refused.
  EXPECT_EQ(Utf8Lines(machine.journal.property_changes),
            (std::vector<std::string>{"USB\\VID_3E8A&PID_90B1\\0123456789: enable",
                                      "USB\\VID_3E8A&PID_90B1\\0123456789: enable"}));
}

// The parent's ID is read into 1024 characters: a parent whose ID does not fit is not rescanned.
TEST(RescanAfterInstall, ParentIdBufferHolds1023Characters) {
  sim::Machine machine;
  const std::u16string rootHub = u"USB\\ROOT_HUB30\\4&1A2B3C4D&0&0";
  std::u16string fits = u"USB\\VID_7A11&PID_0100\\";
  // 1023 characters and the terminator fill the buffer of 1024 exactly; the other parent's 1024
  // characters would need 1025.
  fits.resize(1023, u'A');
  std::u16string tooLong = u"USB\\VID_7A11&PID_0101\\";
  tooLong.resize(1024, u'B');
  machine.devices = {
      Node(1, rootHub, u"", {"usb_hub"}),
      Node(2, fits, rootHub),
      Node(3, u"USB\\VID_3E8A&PID_90B1\\SER1", fits),
      Node(4, tooLong, rootHub),
      Node(5, u"USB\\VID_3E8A&PID_90B1\\SER2", tooLong),
  };
  // Handles 3 and 5, one below each parent, both refuse. The walk's larger buffer reads either
  // parent's ID, so both children are found, and only the parent lookup tells them apart:
  // "Rescanning 5" is followed by no parent message.
  machine.devices[2].faults.restart = port::CR_REMOVE_VETOED;
  machine.devices[4].faults.restart = port::CR_REMOVE_VETOED;
  EXPECT_EQ(RunRescan(machine),
            (std::vector<std::string>{"Rescanning 3", "Rescanning " + text::ToUtf8(fits),
                                      "Rescanning 5"}));
  EXPECT_EQ(Utf8Lines(machine.journal.property_changes),
            std::vector<std::string>{text::ToUtf8(fits) + ": enable"});
}

// The hubs are where the walks start. If they cannot be listed, the pass ends silently, although
// this machine holds four nodes that would otherwise be restarted.
TEST(RescanAfterInstall, NoHubListNoMessage) {
  sim::Machine machine = RescanMachine();
  machine.faults.push_back(CallFault("SetupDiGetClassDevsW", port::ERROR_INVALID_DATA));
  EXPECT_TRUE(RunRescan(machine).empty());
}

// An installation on a machine whose partner modem (a protected product, so neither the purge
// nor the cleaner takes it) sits below the root hub with two interfaces that refuse a restart.
TEST(RescanAfterInstall, InstallRunRescansTheParentOfRefusedRestarts) {
  sim::Machine machine = SampleMachine();  // its package folder, tools and INF store
  const std::u16string rootHub = u"USB\\ROOT_HUB30\\4&2A4B3D1E&0&0";
  const std::u16string modem = u"USB\\VID_6B1D&PID_1006\\TS0000B200";
  // Replaces the sample's own devices. The modem has no "usb_device" interface, so it is no stop
  // node and the walk from the root hub reaches it and its interfaces.
  machine.devices = {
      Node(1, rootHub, u"", {"usb_hub"}),
      Node(2, modem, rootHub),
      Node(3, u"USB\\VID_6B1D&PID_1006&MI_00\\7&1F2E3D&0&0000", modem),
      Node(4, u"USB\\VID_6B1D&PID_1006&MI_01\\7&1F2E3D&0&0001", modem),
      Node(5, u"USB\\VID_6B1D&PID_1006&MI_02\\7&1F2E3D&0&0002", modem),
  };
  // Positions 2 and 4 are handles 3 and 5, the first and last interface; 4, between them, accepts
  // its restart.
  machine.devices[2].faults.restart = port::CR_REMOVE_VETOED;
  machine.devices[4].faults.restart = port::CR_REMOVE_VETOED;

  const RunResult run = RunOnMachine(machine, {u"i|0|C:\\Drivers\\Pkg"});
  EXPECT_EQ(run.exit_code, kExitSuccess);
  EXPECT_EQ(run.debug_output,
            (std::vector<std::string>{
                "Rescanning 2", "Rescanning 3", "Rescanning USB\\VID_6B1D&PID_1006\\TS0000B200",
                "Rescanning 4", "Rescanning 5", "Rescanning USB\\VID_6B1D&PID_1006\\TS0000B200"}));
  // Only accepted restarts are listed here. The log also names 3 and 5, since the message is
  // written whether or not the restart succeeds.
  EXPECT_EQ(run.journal.restarts, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(Utf8Lines(run.journal.property_changes),
            (std::vector<std::string>{"USB\\VID_6B1D&PID_1006\\TS0000B200: enable",
                                      "USB\\VID_6B1D&PID_1006\\TS0000B200: enable"}));
  // Protected, so the installation removed none of them.
  EXPECT_EQ(
      DeviceIds(machine),
      (std::vector<std::u16string>{rootHub, modem, u"USB\\VID_6B1D&PID_1006&MI_00\\7&1F2E3D&0&0000",
                                   u"USB\\VID_6B1D&PID_1006&MI_01\\7&1F2E3D&0&0001",
                                   u"USB\\VID_6B1D&PID_1006&MI_02\\7&1F2E3D&0&0002"}));
}

// ---- removal of the package's devices ----

// A composite modem with a network, a modem-and-port and a port interface, a partner device
// that is not attached, and other vendors' devices of the same classes. The port interfaces are
// listed out of handle order.
sim::Machine RemovalMachine() {
  sim::Machine machine;
  const std::u16string composite = u"USB\\VID_3E8A&PID_90B1\\0123456789";
  machine.devices = {
      Node(1, composite, u"", {"usb_device"}),
      Node(2, u"USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000", composite, {"net"}),
      Node(4, u"USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002", composite, {"comport"}),
      Node(3, u"USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001", composite, {"modem", "comport"}),
      Node(5, u"USB\\VID_6B1D&PID_1005\\8C21F0", u"", {"usb_device"}),
      Node(6, u"USB\\VID_7A11&PID_0001\\5&11D3A&0&4", u"", {"usb_device", "comport"}),
      Node(7, u"PCI\\VEN_7A11&DEV_0200&SUBSYS_00000000&REV_00\\3&11583659&0&FE", u"", {"net"}),
  };
  // Position 4 is handle 5, the partner device. Snapshots include devices that are not attached,
  // so this one must still be removed.
  machine.devices[4].present = false;
  return machine;
}

// The classes go in the order net (2), modem (3), COM port (3, 4), USB device (1, 5). Handle 3 is
// tried twice because the COM port snapshot was taken before the modem pass removed it; a snapshot
// taken just before each class would no longer contain it. Handle 3 comes before 4 although the
// machine lists 4 first.
TEST(RemovePackageDevices, ClassByClassInHandleOrderAfterAllSnapshots) {
  sim::Machine machine = RemovalMachine();
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  {
    sim::MachineScope scope(machine);
    manager.RemovePackageDevices();
  }
  EXPECT_EQ(Utf8Lines(machine.journal.debug_output),
            (std::vector<std::string>{"Removing USB\\VID_3E8A&PID_90B1&MI_00\\6&2C1D0E7&0&0000",
                                      "Removing USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001",
                                      // Also a COM port, but already gone.
                                      "Removing USB\\VID_3E8A&PID_90B1&MI_01\\6&2C1D0E7&0&0001",
                                      "SetupDiOpenDeviceInfo() failure [0xE000020B]",
                                      "Removing USB\\VID_3E8A&PID_90B1&MI_02\\6&2C1D0E7&0&0002",
                                      "Removing USB\\VID_3E8A&PID_90B1\\0123456789",
                                      "Removing USB\\VID_6B1D&PID_1005\\8C21F0"}));
  // Both survivors share a class with removed devices, so it is the ID match that spares them.
  EXPECT_EQ(
      Utf8Lines(DeviceIds(machine)),
      (std::vector<std::string>{"USB\\VID_7A11&PID_0001\\5&11D3A&0&4",
                                "PCI\\VEN_7A11&DEV_0200&SUBSYS_00000000&REV_00\\3&11583659&0&FE"}));
}

// The first removal is refused, yet the last message is still the one for the partner device, the
// final entry of the final class.
TEST(RemovePackageDevices, FailuresDoNotStopTheSequence) {
  sim::Machine machine = RemovalMachine();
  machine.devices[1].faults.remove = port::ERROR_ACCESS_DENIED;  // the network interface
  cDebugLogger logger;
  cDeviceManager manager(kEditionOemName, &logger);
  {
    sim::MachineScope scope(machine);
    manager.RemovePackageDevices();
  }
  const std::vector<std::string> log = Utf8Lines(machine.journal.debug_output);
  // Stops the test here if the log is too short, since log[1] and log.back() would otherwise read
  // past its end.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "SetupDiCallClassInstaller() failure [0x00000005]");
  EXPECT_EQ(log.back(), "Removing USB\\VID_6B1D&PID_1005\\8C21F0");
}

// No catalogue row starts the name "nobody", so there are no fragments to match and every snapshot
// is empty.
TEST(RemovePackageDevices, NothingMatchingNothingLogged) {
  sim::Machine machine = RemovalMachine();
  cDebugLogger logger;
  cDeviceManager manager(u"nobody", &logger);
  {
    sim::MachineScope scope(machine);
    manager.RemovePackageDevices();
  }
  EXPECT_TRUE(machine.journal.debug_output.empty());
  // A freshly built machine serves as the reference for the unchanged device list.
  EXPECT_EQ(machine.devices, RemovalMachine().devices);
}

}  // namespace
