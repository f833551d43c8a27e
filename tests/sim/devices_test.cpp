/*
 * Checks the simulated Windows device list through the SetupDi and CM_ calls of port. A test puts
 * a sim::Machine in place for its scope, makes calls against it and compares the results, the last
 * error and the machine's journal. The tests that use kTree each build their own machine from it,
 * so a removal or an added fault does not reach the next test. A device information set keeps the
 * members it was made with, while the CM_ calls follow the tree as it is now and return their code
 * directly instead of through GetLastError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "on_machine.h"
#include "platform/handles.h"
#include "platform/port.h"
#include "support/faults.h"
#include "support/windows_codes.h"
#include "text/text.h"

namespace {

using namespace port;

// Devices without a "devinst" are numbered by position from 1, so the tests know these as 1, 2, 3,
// 4, 50 and 6: the fifth brings its own number and the sixth still gets 6. Devices 3 and 4 hang
// below 2, while 2, 50 and 6 hang below 1, and only 50 is not present. The numeric fault values
// come back as the error codes of the calls they belong to. New entries belong at the end, or the
// numbers used in the tests shift.
constexpr const char* kTree = R"({"system": {"wow64": false}, "devices": [
  {"instance_id": "USB\\ROOT_HUB30\\1", "interfaces": ["usb_hub"]},
  {"instance_id": "USB\\VID_3E8A&PID_90B1\\SN", "parent": "USB\\ROOT_HUB30\\1",
   "interfaces": ["usb_device"], "hardware_ids": ["USB\\VID_3E8A&PID_90B1&REV_0318", "USB\\VID_3E8A&PID_90B1"],
   "friendly_name": "Modem", "faults": {"needs_reboot": true}},
  {"instance_id": "USB\\VID_3E8A&PID_90B1&MI_00\\7", "parent": "USB\\VID_3E8A&PID_90B1\\SN",
   "interfaces": ["net"], "compatible_ids": [], "faults": {"remove": 5, "hardware_ids_error": 31}},
  {"instance_id": "USB\\VID_3E8A&PID_90B1&MI_02\\7", "parent": "USB\\VID_3E8A&PID_90B1\\SN",
   "interfaces": ["comport"], "faults": {"property_change": 1223, "restart": 23}},
  {"instance_id": "USB\\VID_3E8A&PID_9003\\OLD", "parent": "USB\\ROOT_HUB30\\1", "present": false,
   "interfaces": ["comport"], "devinst": 50},
  {"instance_id": "USB\\VID_2A7C&PID_0102\\K", "parent": "USB\\ROOT_HUB30\\1"}
]})";

// Enumerates by index until the call fails, then uses the last error to tell the normal end of the
// set from a real failure. An empty set fails at index 0 with the same code and gives an empty
// vector.
std::vector<DEVINST> Members(HDEVINFO set) {
  std::vector<DEVINST> out;
  SP_DEVINFO_DATA data{};
  // SetupDi calls check cbSize to learn which structure the caller has, so it must be filled in
  // before the first call.
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) out.push_back(data.DevInst);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  return out;
}

// A null guid goes with DIGCF_ALLCLASSES; an interface guid goes with DIGCF_DEVICEINTERFACE. The
// numbers are copied out while the set is still open, so the result does not depend on its handle.
std::vector<DEVINST> List(const GUID* guid, DWORD flags) {
  UniqueDevInfo set(SetupDiGetClassDevsW(guid, nullptr, flags));
  EXPECT_TRUE(set.Valid());
  return Members(set.Get());
}

TEST(Devices, ListsFollowMachineOrderClassesAndPresence) {
  OnMachine on(kTree);
  EXPECT_EQ(List(nullptr, DIGCF_ALLCLASSES), (std::vector<DEVINST>{1, 2, 3, 4, 50, 6}));
  // DIGCF_PRESENT drops only 50, the one device with "present": false; the others keep their
  // order.
  EXPECT_EQ(List(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT), (std::vector<DEVINST>{1, 2, 3, 4, 6}));
  EXPECT_EQ(List(&GUID_DEVINTERFACE_COMPORT, DIGCF_DEVICEINTERFACE), (std::vector<DEVINST>{4, 50}));
  EXPECT_EQ(List(&GUID_DEVINTERFACE_COMPORT, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT),
            (std::vector<DEVINST>{4}));
  // No device has a modem interface. That gives a valid but empty set, not an invalid handle,
  // since List also expects the handle to be valid.
  EXPECT_EQ(List(&GUID_DEVINTERFACE_MODEM, DIGCF_DEVICEINTERFACE), std::vector<DEVINST>{});

  // The fault is added to the running machine and is picked by call name, so it takes effect from
  // the next SetupDiGetClassDevsW on.
  on.machine().faults.push_back(CallFault("SetupDiGetClassDevsW", ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES), InvalidHandle());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  UniqueDevInfo ex(SetupDiGetClassDevsExW(nullptr, nullptr, DIGCF_ALLCLASSES, nullptr, nullptr));
  EXPECT_TRUE(ex.Valid());  // the fault names the other call

  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  UniqueDevInfo opened(SetupDiCreateDeviceInfoList(nullptr));
  // The ID is matched without regard to case, and a device that is not present can be opened too.
  EXPECT_TRUE(SetupDiOpenDeviceInfoW(opened.Get(), u"usb\\vid_3e8a&pid_9003\\old", 0, &data));
  EXPECT_EQ(data.DevInst, 50u);
  EXPECT_FALSE(SetupDiOpenDeviceInfoW(opened.Get(), u"USB\\NONE\\1", 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
}

// One property read and its expected outcome. When the read fails for a reason other than a short
// buffer, neither a size nor a type is reported, and both are expected to be 0.
struct PropertyCase {
  const char* name;
  DEVINST devinst;
  DWORD property;
  // In bytes; 0 makes the test pass a null buffer, which is the usual way to ask for the size.
  DWORD buffer_size;
  bool ok;
  DWORD error;
  DWORD required;  // bytes, when the size is reported
  DWORD type;
};

// The sizes count UTF-16 bytes with terminators: "Modem" is 5 + 1 characters, so 12 bytes. Device
// 2 has no compatible_ids and gives ERROR_INVALID_DATA, while device 3 has an empty list, which
// reads as success with just the closing terminator, 2 bytes.
TEST(Devices, PropertyReadRules) {
  OnMachine on(kTree);
  UniqueDevInfo set(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  // HARDWAREID of devinst 2: 30 + 1 + 21 + 1 + 1 characters.
  const PropertyCase cases[] = {
      {"multi-sz fits", 2, SPDRP_HARDWAREID, 200, true, 0, 108, REG_MULTI_SZ},
      {"multi-sz too small", 2, SPDRP_HARDWAREID, 2, false, ERROR_INSUFFICIENT_BUFFER, 108,
       REG_MULTI_SZ},
      {"no buffer", 2, SPDRP_FRIENDLYNAME, 0, false, ERROR_INSUFFICIENT_BUFFER, 12, REG_SZ},
      {"absent", 2, SPDRP_COMPATIBLEIDS, 200, false, ERROR_INVALID_DATA, 0, 0},
      {"absent text", 1, SPDRP_DEVICEDESC, 200, false, ERROR_INVALID_DATA, 0, 0},
      {"fault", 3, SPDRP_HARDWAREID, 200, false, win_codes::ERROR_GEN_FAILURE, 0, 0},
      {"empty list", 3, SPDRP_COMPATIBLEIDS, 200, true, 0, 2, REG_MULTI_SZ},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    data.DevInst = c.devinst;
    uint8_t buffer[200];
    // Reset for each case, so that a size or type left by the case before cannot satisfy the
    // checks.
    DWORD type = 0, required = 0;
    bool ok = SetupDiGetDeviceRegistryPropertyW(set.Get(), &data, c.property, &type,
                                                c.buffer_size ? buffer : nullptr, c.buffer_size,
                                                &required);
    EXPECT_EQ(ok, c.ok);
    // A successful call need not touch the last error, so it is compared only after a failure.
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(required, c.required);
    EXPECT_EQ(type, c.type);
    if (c.ok && c.property == SPDRP_HARDWAREID) {
      // The size is in bytes: 108 / 2 gives 54 characters. Both strings are built with an explicit
      // length because the list has terminators inside it, where a plain conversion would stop.
      std::u16string got(reinterpret_cast<const char16_t*>(buffer), required / 2);
      EXPECT_EQ(got,
                std::u16string(u"USB\\VID_3E8A&PID_90B1&REV_0318\0USB\\VID_3E8A&PID_90B1\0\0", 54));
    }
  }
}

// Only stores the parameters for this device in the set; nothing is removed until
// SetupDiCallClassInstaller runs DIF_REMOVE for the same set and device.
bool SetRemoveParams(HDEVINFO set, SP_DEVINFO_DATA* data) {
  SP_REMOVEDEVICE_PARAMS params{};
  // The size of the header alone, not of the whole structure, which goes in as the last argument
  // of the call below.
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  return SetupDiSetClassInstallParamsW(set, data, &params.ClassInstallHeader, sizeof params);
}

// The failing attempts come first because the successful removal of 2 also takes 3 and 4 out of
// the live tree. After it, the same set is used to show what a stale member can still do.
TEST(Devices, RemovalHonoursParamsAndFaultsAndTakesTheNodeAway) {
  OnMachine on(kTree);
  UniqueDevInfo set(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  data.DevInst = 2;
  SP_REMOVEDEVICE_PARAMS bad{};
  // Not the size of SP_CLASSINSTALL_HEADER, so the parameters are refused before anything is
  // stored for the removal.
  bad.ClassInstallHeader.cbSize = 12;
  EXPECT_FALSE(
      SetupDiSetClassInstallParamsW(set.Get(), &data, &bad.ClassInstallHeader, sizeof bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetRemoveParams(set.Get(), &data));

  // A 32-bit process on 64-bit Windows may not run class installers. The flag is switched on for
  // one call and must go back, or the removals below would fail the same way.
  on.machine().system.wow64 = true;
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &data));
  EXPECT_EQ(GetLastError(), ERROR_IN_WOW64);
  on.machine().system.wow64 = false;

  SP_DEVINFO_DATA child = data;
  child.DevInst = 3;
  ASSERT_TRUE(SetRemoveParams(set.Get(), &child));
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &child));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // faults.remove

  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &data));
  // One entry: the two failed attempts left no trace, and the children that went with their parent
  // are not recorded as removals.
  EXPECT_EQ(on.machine().journal.removed_devices,
            std::vector<std::u16string>{u"USB\\VID_3E8A&PID_90B1\\SN"});
  SP_DEVINSTALL_PARAMS_W install{};
  install.cbSize = sizeof install;
  // The needs_reboot fault does not make the removal fail. It shows up afterwards as a flag in the
  // install parameters, which can still be read for the removed device.
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsW(set.Get(), &data, &install));
  EXPECT_EQ(install.Flags & DI_NEEDREBOOT, DI_NEEDREBOOT);

  // The node is gone; its children left the live tree with it but stay listed.
  char16_t id[200];
  EXPECT_EQ(CM_Get_Device_IDW(2, id, 200, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(Members(set.Get()), (std::vector<DEVINST>{1, 2, 3, 4, 50, 6}));
  DWORD type = 0, required = 0;
  // Being listed in the set is not enough to read a property: the device must still exist on the
  // machine.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set.Get(), &data, SPDRP_HARDWAREID, &type, nullptr,
                                                 0, &required));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  // Devices 3 and 4 stopped being present when 2 went, and 50 never was, so 1 and 6 are left.
  EXPECT_EQ(List(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT), (std::vector<DEVINST>{1, 6}));

  // Without parameters a removal is global, as the default handler does it.
  SP_DEVINFO_DATA old_modem = data;
  old_modem.DevInst = 50;
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &old_modem));
  EXPECT_EQ(on.machine().journal.removed_devices.back(), u"USB\\VID_3E8A&PID_9003\\OLD");
}

// The same request goes to a device without a property_change fault and to one with it. Device 4
// gives back its fault value 1223, which is ERROR_CANCELLED, and the journal then holds the change
// of device 2 alone.
TEST(Devices, EnableRecordsThePropertyChangeOrFails) {
  OnMachine on(kTree);
  UniqueDevInfo set(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  for (DEVINST devinst : {2u, 4u}) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    data.DevInst = devinst;
    SP_PROPCHANGE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = DICS_ENABLE;
    params.Scope = DICS_FLAG_GLOBAL;
    ASSERT_TRUE(
        SetupDiSetClassInstallParamsW(set.Get(), &data, &params.ClassInstallHeader, sizeof params));
    bool ok = SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set.Get(), &data);
    EXPECT_EQ(ok, devinst == 2);
    if (!ok) {
      EXPECT_EQ(GetLastError(), win_codes::ERROR_CANCELLED);  // faults.property_change
    }
  }
  EXPECT_EQ(on.machine().journal.property_changes,
            std::vector<std::u16string>{u"USB\\VID_3E8A&PID_90B1\\SN: enable"});
}

TEST(Devices, ConfigurationManagerWalksTheLiveTree) {
  OnMachine on(kTree);
  DEVINST root = 0, node = 0;
  // A null ID stands for the root of the tree, which is a node above the listed devices.
  EXPECT_EQ(CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(root, sim::kRootDevinst);
  EXPECT_EQ(CM_Get_Child(&node, root, 0), CR_SUCCESS);
  EXPECT_EQ(node, 1u);
  // Running out of siblings gives the same code as an unknown node. Below, 50 (not present), 6 (no
  // children) and 999 (no such device) also share it, so the code alone does not tell these cases
  // apart.
  EXPECT_EQ(CM_Get_Sibling(&node, 1, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Get_Child(&node, 1, 0), CR_SUCCESS);
  EXPECT_EQ(node, 2u);
  EXPECT_EQ(CM_Get_Sibling(&node, 2, 0), CR_SUCCESS);
  EXPECT_EQ(node, 6u);  // devinst 50 is not attached: not in the live tree
  EXPECT_EQ(CM_Get_Child(&node, 50, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Get_Child(&node, 6, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Get_Child(&node, 999, 0), CR_NO_SUCH_DEVNODE);

  char16_t id[32];
  // The ID of a device outside the live tree can still be read, unlike its children.
  EXPECT_EQ(CM_Get_Device_IDW(50, id, 32, 0), CR_SUCCESS);
  EXPECT_EQ(std::u16string(id), u"USB\\VID_3E8A&PID_9003\\OLD");
  EXPECT_EQ(CM_Get_Device_IDW(50, id, 25, 0), CR_BUFFER_SMALL);  // 25 characters need 26
  EXPECT_EQ(CM_Get_Device_ID_ExW(1, id, 32, 0, nullptr), CR_SUCCESS);
  EXPECT_EQ(std::u16string(id), u"USB\\ROOT_HUB30\\1");

  EXPECT_EQ(CM_Reenumerate_DevNode(root, CM_REENUMERATE_NORMAL), CR_SUCCESS);
  // The restart fault of device 4 is returned unchanged as the result. The journal below therefore
  // lists only the restart of device 2.
  EXPECT_EQ(CM_Setup_DevNode(4, CM_SETUP_DEVNODE_READY), 23u);
  EXPECT_EQ(CM_Setup_DevNode(2, CM_SETUP_DEVNODE_READY), CR_SUCCESS);
  EXPECT_EQ(on.machine().journal.reenumerations, std::vector<uint32_t>{sim::kRootDevinst});
  EXPECT_EQ(on.machine().journal.restarts, std::vector<uint32_t>{2});
}

TEST(Devices, TreeCallsStayRightAfterRemovalsAndOnDeepChains) {
  OnMachine on(kTree);
  UniqueDevInfo set(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  data.DevInst = 2;
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &data));
  // The devices after the removed one moved up in the list; every lookup still finds them.
  DEVINST node = 0;
  // With 2 gone and 50 not present, 6 becomes the first child of 1.
  EXPECT_EQ(CM_Get_Child(&node, 1, 0), CR_SUCCESS);
  EXPECT_EQ(node, 6u);
  EXPECT_EQ(CM_Get_Sibling(&node, 6, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, u"usb\\vid_2a7c&pid_0102\\k", 0), CR_SUCCESS);
  EXPECT_EQ(node, 6u);
  // Flag 1 is CM_LOCATE_DEVNODE_PHANTOM, which lets a device that is not present be found by its
  // ID.
  EXPECT_EQ(CM_Locate_DevNodeW(&node, u"USB\\VID_3E8A&PID_9003\\OLD", 1), CR_SUCCESS);
  EXPECT_EQ(node, 50u);
  EXPECT_EQ(CM_Get_Child(&node, 3, 0), CR_NO_SUCH_DEVNODE);  // left the tree with its parent
  // A test may change the machine between calls: the next call sees the change.
  sim::Device added;
  added.instance_id = u"USB\\VID_1111&PID_2222\\N";
  added.parent = u"USB\\ROOT_HUB30\\1";
  added.devinst = 70;
  // Goes straight into the machine's list, past the port calls, so anything remembered about the
  // tree has to notice the change. The new device becomes the sibling after 6.
  on.machine().devices.push_back(added);
  EXPECT_EQ(CM_Get_Sibling(&node, 6, 0), CR_SUCCESS);
  EXPECT_EQ(node, 70u);

  // A chain far deeper than any real tree is taken down without recursion.
  sim::Machine deep;
  constexpr size_t kChainLength = 50000;
  for (size_t i = 0; i < kChainLength; ++i) {
    sim::Device device;
    device.instance_id = u"X\\" + std::u16string(1, u'a') + text::ToUtf16(std::to_string(i));
    if (i > 0) device.parent = deep.devices.back().instance_id;
    deep.devices.push_back(device);
  }
  // From here on the calls act on this machine instead of the one held by on.
  sim::MachineScope scope(deep);
  UniqueDevInfo all(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  data.DevInst = 1;
  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, all.Get(), &data));
  EXPECT_EQ(deep.devices.size(), kChainLength - 1);  // the removed node only
  // The 49999 devices below the removed one keep their records but are no longer present.
  EXPECT_TRUE(std::none_of(deep.devices.begin(), deep.devices.end(),
                           [](const sim::Device& d) { return d.present; }));
}

}  // namespace

// Removed devices leave the list in place until it is read from outside: a read in the middle of
// a removal pass sees the list in machine order, and the calls after it still find every device.
TEST(Devices, RemovalPassKeepsTheOrderWhenTheListIsReadBetweenRemovals) {
  // The eight devices have no parent, so they are children of the root, and they are numbered 1 to
  // 8 by position.
  sim::Machine machine;
  for (uint32_t i = 1; i <= 8; ++i) {
    sim::Device device;
    device.instance_id = u"ROOT\\DEV\\" + text::ToUtf16(std::to_string(i));
    machine.devices.push_back(device);
  }
  sim::MachineScope scope(machine);
  UniqueDevInfo set(SetupDiGetClassDevsW(nullptr, nullptr, DIGCF_ALLCLASSES));
  // A failed ASSERT_TRUE leaves only this lambda, not the test, so the checks that follow still
  // run.
  auto remove = [&](DEVINST devinst) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    data.DevInst = devinst;
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set.Get(), &data));
  };
  // This is the read from outside: it looks at the machine's own list without a port call.
  auto devinsts = [&] {
    std::vector<DEVINST> out;
    for (const sim::Device& device : machine.devices) out.push_back(device.devinst);
    return out;
  };
  auto tree = [] {  // the root's children as the configuration manager walks them
    std::vector<DEVINST> out;
    DEVINST node = 0;
    // The value of node is passed before the call overwrites it, so one variable can step along
    // the siblings. Any code other than CR_SUCCESS ends the walk.
    for (CONFIGRET r = CM_Get_Child(&node, sim::kRootDevinst, 0); r == CR_SUCCESS;
         r = CM_Get_Sibling(&node, node, 0)) {
      out.push_back(node);
    }
    return out;
  };

  remove(2);
  remove(5);
  // The tree is walked first, while the two removals have not yet been followed by a direct read
  // of the list.
  EXPECT_EQ(tree(), (std::vector<DEVINST>{1, 3, 4, 6, 7, 8}));
  EXPECT_EQ(devinsts(), (std::vector<DEVINST>{1, 3, 4, 6, 7, 8}));
  // The list was just read, so 7 and 1 now sit at other positions than at the start and must be
  // found by number, not by old index.
  remove(7);
  remove(1);
  char16_t id[32];
  EXPECT_EQ(CM_Get_Device_IDW(8, id, 32, 0), CR_SUCCESS);
  EXPECT_EQ(std::u16string(id), u"ROOT\\DEV\\8");
  DEVINST node = 0;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, u"root\\dev\\6", 0), CR_SUCCESS);
  EXPECT_EQ(node, 6u);
  EXPECT_EQ(CM_Get_Device_IDW(7, id, 32, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(List(nullptr, DIGCF_ALLCLASSES), (std::vector<DEVINST>{3, 4, 6, 8}));
  EXPECT_EQ(tree(), (std::vector<DEVINST>{3, 4, 6, 8}));
  EXPECT_EQ(devinsts(), (std::vector<DEVINST>{3, 4, 6, 8}));
  // The journal keeps the order of the calls, 2, 5, 7, 1, not the order of the machine.
  EXPECT_EQ(machine.journal.removed_devices,
            (std::vector<std::u16string>{u"ROOT\\DEV\\2", u"ROOT\\DEV\\5", u"ROOT\\DEV\\7",
                                         u"ROOT\\DEV\\1"}));
}
