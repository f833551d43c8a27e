// Device nodes of the simulated machine, shared by the SetupDi and CfgMgr calls.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sim/machine.h"

namespace sim::backend {

Device* FindDevice(uint32_t devinst);
Device* FindDeviceById(std::u16string_view instance_id);
// The devices whose parent is `parent_id` (empty: the root node), in machine order, as slots:
// DeviceAtSlot gives the device of a slot, SlotOf the slot of a device. The list is found by a
// hash of the ID: callers confirm each device's parent. The slot of a device taken off the
// machine may remain; its device is not present.
const std::vector<size_t>& ChildSlotsOf(std::u16string_view parent_id);
Device& DeviceAtSlot(size_t slot);
size_t SlotOf(const Device& device);
// Takes a device off the machine.
void EraseDevice(Device& device);
// The device's parent, or null for a child of the root node (or of a device that is gone).
Device* ParentDevice(const Device& device);
// Removes a device from the machine. Its descendants lose their node as Windows takes the
// subtree down with it: they stay on the machine, no longer present.
void RemoveDeviceAndTakeDownSubtree(Device& device);
// The handle SetupDiGetDeviceInfoListDetailW gives for the local machine.
void* LocalMachineHandle();

}  // namespace sim::backend
